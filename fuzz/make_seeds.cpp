// Writes the seed corpora of the fuzz targets: small valid dictations of
// every compression id and layout, built byte by byte, a few that the
// driver itself wrote (encrypted ones, an edited one with its directory
// file), and directory files that match, need a repair or are reset.
//
//   zundss_fuzz_seeds OPEN_READ_DIR OPEN_DIR_DIR [EDIT_DIR]
#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "fuzz_session.h"
#include "zundss.h"

namespace {

using fixture::Bytes;

// A DSS file image together with where its frames lie, because dir_entry_for needs the frame
// positions of these very bytes to build directory entries that fit them.
struct Dictation {
  Bytes bytes;
  std::vector<fixture::FrameInfo> frames;
};

// With mixed set, frames 1, 4, 7 and so on are made with make_frame's last argument true. Callers
// ask for it only with ids 1 and 3, the ids whose frames come in two sizes.
std::vector<fixture::Frame> frames_of(uint8_t id, uint32_t count, bool mixed) {
  std::vector<fixture::Frame> frames;
  for (uint32_t n = 0; n < count; ++n) frames.push_back(fixture::make_frame(id, n, mixed && n % 3 == 1));
  return frames;
}

Dictation dictation(uint8_t id, uint32_t count, bool mixed = false, const fixture::LayoutOptions& options = {},
                    fixture::Header1 h1 = {}) {
  fixture::Header2 h2;
  // The id goes into the second header as well as into the frames; the two must agree, as slot and
  // frame sizes follow from the id.
  h2.byCompressionId = id;
  const fixture::DataBlocks blocks = fixture::data_blocks(frames_of(id, count, mixed), options);
  return {fixture::dss_file(fixture::ordinary_headers(h1, h2), blocks.bytes), blocks.frames};
}

// Puts the directory file's length in front as two bytes, low byte first, then the directory file,
// then the dictation. A 4096-byte directory gives 00 10. The prefix holds 16 bits, so dir must
// stay below 65536 bytes; the dictation has no length and runs to the end.
Bytes with_dir(const Bytes& dir, const Bytes& dss) {
  Bytes input = {static_cast<uint8_t>(dir.size() & 0xFF), static_cast<uint8_t>(dir.size() >> 8)};
  input.insert(input.end(), dir.begin(), dir.end());
  input.insert(input.end(), dss.begin(), dss.end());
  return input;
}

// The records and one end record: a directory file taken over keeps its
// size, and the zeros behind the list carry nothing to fuzz.
Bytes short_dir(const std::vector<fixture::DirEntry>& entries) {
  return fixture::dir_image(entries, (entries.size() + 1) * fixture::kDirEntrySize);
}

// Cuts a directory file down to its used records and one zero record behind them. The last used
// record may itself end in zeros, so the size is rounded up to whole records: if the last nonzero
// byte lies in the third record, four records stay. An image of zeros keeps one record.
Bytes trimmed(Bytes image) {
  size_t end = image.size();
  while (end > 0 && image[end - 1] == 0) --end;
  const size_t records = (end + fixture::kDirEntrySize - 1) / fixture::kDirEntrySize + 1;
  // The minimum keeps resize from growing an image that has no room for a further zero record; an
  // empty image stays empty.
  image.resize(std::min(image.size(), records * fixture::kDirEntrySize));
  return image;
}

// A dictation that the driver writes: 12000 Hz, frames of 41 bytes in 42-byte
// slots. The directory file is taken while the dictation is still open, as an
// interrupted run leaves it.
struct Written {
  Bytes dss;
  // Filled only for an edited dictation, otherwise empty.
  Bytes dir;
};

// Creates folder/name.dss through the driver, writes 60 slots, edits them if asked, and returns
// the file's bytes. The name must be new in the folder, since FFD_CREATE_NEW refuses an existing
// file. A failed create, password or write throws.
Written written_by_driver(const std::string& folder, const std::string& name, const char* password, BOOL b256,
                          bool edit) {
  const std::string path = folder + "/" + name + ".dss";
  FFD_CALLBACK_PARAMS params{};
  // The driver refuses an hDriver of 0. dwCallback stays 0, so no disk-space messages are sent.
  params.hDriver = 1;
  FFD_OPEN_INFO info{};
  info.wFormatTag = 0x20;
  info.nChannels = 1;
  // This rate gives compression id 0 and 42-byte slots; the frames made for id 0 and the factors
  // of 42 below depend on it.
  info.nSamplesPerSec = 12000;
  FFD_OPEN_INFO_EX ex{};
  FFD_ERROR error = FFD_NOERROR;
  std::unique_ptr<CZundss> z(new CZundss);
  z->FFDCreateFile(path.c_str(), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, params, &error, &ex);
  if (error != FFD_NOERROR) throw std::runtime_error("cannot create " + path);
  // The password has to come before the first write: once a new dictation has audio, the driver
  // refuses it.
  if (password != nullptr && z->FFDSetDSSPassword(password, b256) != FFD_NOERROR) {
    throw std::runtime_error("password refused for " + path);
  }
  // Writes count slots in a single call at the current position, which then moves behind them.
  // first selects the frame numbers, so that inserted and overwritten frames (from 100 and 200)
  // can be told from the original 0 to 59.
  auto write_slots = [&](uint32_t first, uint32_t count, DWORD method) {
    Bytes slots;
    for (uint32_t n = first; n < first + count; ++n) {
      const Bytes slot = fixture::host_slot(fixture::make_frame(0, n));
      slots.insert(slots.end(), slot.begin(), slot.end());
    }
    if (z->FFDWriteData(method, static_cast<DWORD>(slots.size()), slots.data()) != FFD_NOERROR) {
      throw std::runtime_error("cannot write " + path);
    }
  };
  // Any method but FFD_METHOD_OVERWRITE inserts, so 0 does. The 60 slots make 2520 host bytes.
  write_slots(0, 60, 0);
  Written out;
  if (edit) {
    // The edits, in slots: deleting 10 at slot 20 leaves 50 (frames 0-19 and 30-59); inserting 7
    // at slot 5 makes 57; overwriting 4 at slot 30 replaces frames 33-36 and keeps the length at
    // 57.
    DWORD real = 0;
    z->FFDAudioSeek(20 * 42, &real);
    z->FFDDeleteData(10 * 42);
    z->FFDAudioSeek(5 * 42, &real);
    write_slots(100, 7, 0);
    z->FFDAudioSeek(30 * 42, &real);
    write_slots(200, 4, FFD_METHOD_OVERWRITE);
    // Both files must be read before FFDClose, which rebuilds a file whose pieces are out of order
    // and removes the .DIR.
    out.dss = fixture::read_file(path);
    out.dir = trimmed(fixture::read_file(folder + "/" + name + ".DIR"));
  }
  z->FFDClose();
  // An unedited dictation is read after the close, because the close finalises the length and end
  // time in the header.
  if (!edit) out.dss = fixture::read_file(path);
  return out;
}

// Writes named seeds into one folder and counts the calls to add, so names within a corpus must
// differ for the count to equal the number of files.
class Corpus {
 public:
  explicit Corpus(std::string folder) : folder_(std::move(folder)) {}
  void add(const std::string& name, const Bytes& bytes) {
    fixture::write_file(folder_ + "/" + name, bytes);
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::string folder_;
  int count_ = 0;
};

void open_read_seeds(Corpus& c, const std::string& scratch) {
  // Id 5 is left out because the driver refuses it with FFD_INVALID_FORMATTAG.
  for (uint8_t id : {0, 1, 2, 3, 4, 6}) {
    c.add("id" + std::to_string(id) + ".dss", dictation(id, 40).bytes);
  }
  c.add("id1_mixed.dss", dictation(1, 60, true).bytes);
  c.add("id3_mixed.dss", dictation(3, 80, true).bytes);

  fixture::LayoutOptions gaps;
  gaps.leading_empty_blocks = 1;
  gaps.breaks = {{5, 1}, {20, 0}};
  c.add("gaps.dss", dictation(0, 40, false, gaps).bytes);

  fixture::LayoutOptions cut;
  cut.last_block_bytes = 0;
  c.add("cut_parted_frame.dss", dictation(4, 13, false, cut).bytes);
  fixture::LayoutOptions short_last;
  short_last.last_block_bytes = 100;
  c.add("short_last_block.dss", dictation(6, 30, false, short_last).bytes);

  c.add("headers_only.dss", fixture::dss_file(fixture::ordinary_headers(), {}));

  fixture::Header1 instruction;
  // An instruction has a single header block, so only header1 is passed to dss_file below; there
  // is no second header to carry a compression id.
  instruction.byNrOfHeaders = 1;
  instruction.wInstructionMark = 0xFFFD;
  const fixture::DataBlocks blocks = fixture::data_blocks(frames_of(0, 20, false));
  c.add("instruction.dss", fixture::dss_file({fixture::header1(instruction)}, blocks.bytes));

  fixture::Header1 other_licensee;
  other_licensee.dwLicenseeId = 5;
  c.add("licensee5.dss", dictation(2, 30, false, {}, other_licensee).bytes);
  fixture::Header1 licensee1;
  // When a licensee 1 file is not whole 512-byte blocks, the driver opens it for reading only even
  // if writing was asked for. The byte appended below is there to reach that case.
  licensee1.dwLicenseeId = 1;
  Bytes odd = dictation(0, 20, false, {}, licensee1).bytes;
  odd.push_back(0);
  c.add("licensee1_odd_size.dss", odd);

  // The two encrypted seeds differ in the key size only: FALSE selects AES-128, TRUE AES-256.
  c.add("enc128.dss", written_by_driver(scratch, "enc128", fuzz::kSeedPassword, FALSE, false).dss);
  c.add("enc256.dss", written_by_driver(scratch, "enc256", fuzz::kSeedPassword, TRUE, false).dss);
}

void open_dir_seeds(Corpus& c, const std::string& scratch) {
  const uint32_t g = fixture::granularity_ms(0);
  const Dictation d = dictation(0, 40);
  // dir_entry_for takes the first and the last frame of a piece, both included, hence the 1 taken
  // off.
  const uint32_t last = static_cast<uint32_t>(d.frames.size()) - 1;

  c.add("no_dir", with_dir({}, d.bytes));
  c.add("matching", with_dir(short_dir({fixture::dir_entry_for(d.frames, 0, last, g)}), d.bytes));
  // The live pieces are frames 10-19 and then 5-9, so the sound is 15 frames long and out of file
  // order. The deleted pieces 0-4 and 20 to the last stay listed, so every frame is still covered
  // once.
  c.add("pieces",
        with_dir(
            short_dir({fixture::dir_entry_for(d.frames, 10, 19, g),
                       fixture::dir_entry_for(d.frames, 0, 4, g, fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED),
                       fixture::dir_entry_for(d.frames, 5, 9, g),
                       fixture::dir_entry_for(
                           d.frames, 20, last, g,
                           fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED | fixture::DIR_ENTRY_UNDOABLE)}),
            d.bytes));
  // A list flushed before the last blocks were appended: repaired.
  c.add("repair", with_dir(short_dir({fixture::dir_entry_for(d.frames, 0, 25, g)}), d.bytes));
  c.add("too_short", with_dir(Bytes(7, 1), d.bytes));
  // Here the list keeps the long run of zeros that short_dir leaves out.
  c.add("full_image_tail", with_dir(fixture::dir_image({fixture::dir_entry_for(d.frames, 0, last, g)}, 4096), d.bytes));

  const Written edited = written_by_driver(scratch, "edited", nullptr, FALSE, true);
  c.add("edited", with_dir(edited.dir, edited.dss));
  // This dictation has the default layout; what is special is the list, which plays its second
  // part before its first. The granularity must be that of id 6, not g.
  const Dictation gaps = dictation(6, 50);
  c.add("id6_pieces", with_dir(short_dir({fixture::dir_entry_for(gaps.frames, 30, 49, fixture::granularity_ms(6)),
                                          fixture::dir_entry_for(gaps.frames, 0, 29, fixture::granularity_ms(6))}),
                               gaps.bytes));
}

// An input of the edit target: mode, the two lengths, the files, the steps.
Bytes edit_input(uint8_t mode, const Bytes& dss, const Bytes& dir, const Bytes& steps) {
  // Five bytes come first: the mode, then each file's length in two bytes, low byte first. Both
  // files must therefore stay below 65536 bytes. The steps have no length and take up the rest.
  Bytes input = {mode, static_cast<uint8_t>(dss.size() & 0xFF), static_cast<uint8_t>(dss.size() >> 8),
                 static_cast<uint8_t>(dir.size() & 0xFF), static_cast<uint8_t>(dir.size() >> 8)};
  input.insert(input.end(), dss.begin(), dss.end());
  input.insert(input.end(), dir.begin(), dir.end());
  input.insert(input.end(), steps.begin(), steps.end());
  return input;
}

// Opcodes of fuzz_edit.cpp.
enum : uint8_t {
  // These values are written into the seeds as raw bytes, so they must stay equal to the ones the
  // edit target reads.
  kInsert = 0,
  kOverwrite = 1,
  kPartSlot = 2,
  kDelete = 3,
  kUndo = 4,
  kSeek = 5,
  kStore = 6,
  kRestore = 7,
  kRead = 8,
  kSaveAs = 9,
  kPassword = 10,
  kReopen = 11,
  kQueries = 12,
  kWarning = 13,
};

// A seek to slot n, a delete of n slots.
Bytes seek_to(uint16_t slot) {
  // The shift binds before the OR, so the third byte is 0x80 plus the slot's high bits: slot 300
  // gives 2C 81 after the opcode. That leaves 15 bits, so slots must be below 32768.
  return {kSeek, static_cast<uint8_t>(slot & 0xFF), static_cast<uint8_t>(0x80 | slot >> 8), 0};
}
// Unlike seek_to, the count uses all 16 bits: 12 slots give 0C 00 after the opcode.
Bytes delete_slots(uint16_t n) { return {kDelete, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)}; }

// Lays the steps end to end with nothing between them, so each step needs exactly the operands its
// opcode takes.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void edit_seeds(Corpus& c, const std::string& scratch) {
  // Uses every opcode except kPassword and kWarning. The order matters: the undo directly follows
  // its delete, and kStore comes before kRestore, with both ahead of kReopen, as closing a
  // dictation drops the stored status.
  const Bytes session = joined({{kInsert, 30, 1}, seek_to(10),
                                delete_slots(5),  {kUndo},
                                seek_to(3),       {kInsert, 7, 2},
                                seek_to(20),      {kOverwrite, 4, 3},
                                {kStore},         seek_to(0),
                                delete_slots(12), {kRestore},
                                {kRead, 101, 0},  {kRead, 0x55, 0x01, 3},
                                {kQueries, 7},    {kSaveAs, 0, 1},
                                {kReopen},        seek_to(40),
                                {kInsert, 13, 4}, {kPartSlot, 20}});
  // kPassword stands first because a new dictation accepts a password only while it has no audio.
  const Bytes protect =
      joined({{kPassword, 0}, {kInsert, 25, 9}, seek_to(5), delete_slots(3), {kReopen}, {kRead, 200, 0}});
  c.add("new_12000", edit_input(0x01, {}, {}, session));
  c.add("new_8000", edit_input(0x03, {}, {}, session));
  c.add("new_16000_ds2", edit_input(0x05, {}, {}, session));
  c.add("new_protected", edit_input(0x01, {}, {}, protect));
  c.add("new_protected_256", edit_input(0x05, {}, {}, joined({{kPassword, 1}, {kInsert, 25, 9}, {kReopen}})));
  // kWarning comes before the writes, since the driver checks disk space and calls back only
  // inside FFDWriteData.
  c.add("callback_closes", edit_input(0x31, {}, {}, joined({{kWarning, 0, 1}, {kInsert, 20, 5}, {kOverwrite, 3, 6}})));

  // A name of its own is needed: open_dir_seeds has already created "edited" in the same scratch
  // folder.
  const Written edited = written_by_driver(scratch, "edited_for_edit", nullptr, FALSE, true);
  c.add("existing_with_dir", edit_input(0x00, edited.dss, edited.dir, session));
  c.add("existing_read_only", edit_input(0x08, edited.dss, {}, session));
  const Dictation d = dictation(0, 40);
  c.add("existing_fixture", edit_input(0x00, d.bytes, {}, session));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s OPEN_READ_DIR OPEN_DIR_DIR [EDIT_DIR]\n", argv[0]);
    return 2;
  }
  try {
    // One scratch folder serves all the corpora, so the names given to written_by_driver must
    // differ across them.
    fixture::TempDir scratch;
    Corpus open_read(argv[1]);
    Corpus open_dir(argv[2]);
    open_read_seeds(open_read, scratch.path());
    open_dir_seeds(open_dir, scratch.path());
    std::printf("%d seeds in %s, %d in %s\n", open_read.count(), argv[1], open_dir.count(), argv[2]);
    if (argc == 4) {
      Corpus edit(argv[3]);
      edit_seeds(edit, scratch.path());
      std::printf("%d seeds in %s\n", edit.count(), argv[3]);
    }
  } catch (const std::exception& e) {
    // Seeds written before the failure stay in their folders, so exit code 1 can leave a partly
    // filled corpus.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
