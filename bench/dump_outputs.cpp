// Writes what a driver library delivers, writes and rebuilds for a fixed set
// of dictations and edits, one file per result, so that two builds can be
// compared byte for byte (scripts/compare-outputs.sh runs it for two builds
// and compares the folders).
//
//   dump_outputs LIBRARY WORK_DIR OUT_DIR
//
// Dictations of every compression id (mixed frame sizes for ids 1 and 3),
// with empty blocks inside and before the data, are read in reads of 1, 4
// and 7 slots and of 64 KiB, from the start and after seeks; an id 0
// dictation takes seeded random edits (insert, overwrite, delete, undo, seek)
// and is read, saved as a copy and closed with its rebuild; a protected
// dictation is written, edited, closed, reopened and read. The dates and times
// of header 1 are zeroed in the files written, so that runs at different
// times compare equal; everything else is as stored.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dss_fixture.h"
#include "ffd.h"

namespace {

using fixture::Bytes;

// Set once by main before the first dump. slot() indexes it without a check, so nothing that calls
// the driver may run earlier.
const uintptr_t* g_table = nullptr;
std::string g_out;

// The cast is unchecked: the index and the function type F must name the same entry, since a
// mismatch compiles and then calls through the wrong signature.
template <typename F>
F slot(int index) {
  return reinterpret_cast<F>(g_table[index]);
}

void save(const std::string& name, const Bytes& bytes) { fixture::write_file(g_out + "/" + name, bytes); }

void save_text(const std::string& name, const std::string& text) { save(name, Bytes(text.begin(), text.end())); }

// A stored file with the clock's fields of header 1 zeroed.
Bytes without_times(Bytes file) {
  return fixture::without_stamp(fixture::without_stamp(std::move(file), fixture::kStartStamp), fixture::kEndStamp);
}

FFD_HANDLE open(const std::string& path, uint32_t access, FFD_ERROR* error) {
  FFD_CALLBACK_PARAMS callback{};
  callback.hDriver = 1;
  FFD_OPEN_INFO_EX ex{0};
  return slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(path.c_str(), access, FFD_OPEN_EXISTING, nullptr, callback,
                                                       error, &ex);
}

FFD_HANDLE create(const std::string& path, uint32_t rate, FFD_ERROR* error) {
  FFD_CALLBACK_PARAMS callback{};
  callback.hDriver = 1;
  FFD_OPEN_INFO_EX ex{0};
  FFD_OPEN_INFO info{};
  info.wFormatTag = FFD_WAVE_FORMAT_DSS;
  info.nChannels = 1;
  info.nSamplesPerSec = rate;
  return slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(path.c_str(), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info,
                                                       callback, error, &ex);
}

uint32_t seek(FFD_HANDLE h, uint32_t bytes) {
  uint32_t real = 0;
  const FFD_ERROR error = slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(h, bytes, &real);
  // A failed seek becomes 0xFFFFFFFF, so in the .spread output it appears as "@4294967295" instead
  // of stopping the run.
  return error == FFD_NOERROR ? real : 0xFFFFFFFFu;
}

uint32_t length(FFD_HANDLE h) {
  // The call's status is dropped. Starting from 0 means that a call which stores nothing counts as
  // an empty sound.
  uint32_t value = 0;
  slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h, &value);
  return value;
}

// Reads from the current position to the end in reads of `chunk` bytes; the
// bytes delivered, then a line per failure.
Bytes read_rest(FFD_HANDLE h, uint32_t chunk) {
  Bytes out;
  std::vector<uint8_t> buffer(chunk + 64);
  // The bound ends the loop even if a driver never reports the end of the sound.
  for (int n = 0; n < 10000000; ++n) {
    FFD_READ_INFO* info = nullptr;
    FFD_ERROR error = slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(h, chunk, &info);
    // The end is a size of 0 without an error; it has to be caught before the read, or the loop
    // would go on asking for nothing.
    if (error == FFD_NOERROR && info->RealSizeInBytes == 0) break;
    if (error == FFD_NOERROR) {
      // Refilled before each read, so that bytes the driver counts but does not write come out as
      // 0xEE and not as leftovers of the previous read.
      std::memset(buffer.data(), 0xEE, buffer.size());
      error = slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(h, info, static_cast<uint32_t>(buffer.size()), buffer.data());
      // Only the bytes reported are kept, as the last read can be shorter than `chunk`. The count
      // is taken from `info` after the read call.
      if (error == FFD_NOERROR) out.insert(out.end(), buffer.begin(), buffer.begin() + info->RealSizeInBytes);
    }
    // Reached by a failure of either call. The error text goes after the bytes already delivered,
    // so the output also shows how far the reading got.
    if (error != FFD_NOERROR) {
      const std::string text = "\nread failed: " + std::to_string(error) + "\n";
      out.insert(out.end(), text.begin(), text.end());
      break;
    }
  }
  return out;
}

void dump_reads(const std::string& name, FFD_HANDLE h, uint32_t slot_size) {
  for (uint32_t slots : {1u, 4u, 7u}) {
    // read_rest starts wherever the position is, and the pass before left it at the end, so each
    // pass has to rewind first.
    seek(h, 0);
    save(name + ".read" + std::to_string(slots), read_rest(h, slots * slot_size));
  }
  seek(h, 0);
  save(name + ".read64k", read_rest(h, 65536));
  // Reads from positions spread over the sound, each of 33 slots.
  Bytes spread;
  const uint32_t total = length(h) / slot_size;
  for (uint32_t k = 0; k < 50 && total > 0; ++k) {
    // Multiplying by 7919 scatters the positions instead of walking forward: with 4000 slots, k =
    // 0, 1, 2, 3 gives frames 0, 1520, 3040, 560. The product needs 64 bits: 20000 slots at k = 49
    // make about 7.8 billion before the division.
    const uint32_t frame = static_cast<uint32_t>((static_cast<uint64_t>(total) * k * 7919 / 50) % total);
    const uint32_t real = seek(h, frame * slot_size);
    // Records the position the driver reports, not the one asked for, so a difference in how seeks
    // land shows up even where the bytes agree.
    const std::string at = "@" + std::to_string(real) + "\n";
    spread.insert(spread.end(), at.begin(), at.end());
    FFD_READ_INFO* info = nullptr;
    std::vector<uint8_t> buffer(33 * slot_size, 0xEE);
    FFD_ERROR error = slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(h, 33 * slot_size, &info);
    if (error == FFD_NOERROR) {
      error = slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(h, info, static_cast<uint32_t>(buffer.size()), buffer.data());
    }
    // Unlike read_rest, a failure here is noted and the loop goes on to the next position.
    if (error == FFD_NOERROR) {
      spread.insert(spread.end(), buffer.begin(), buffer.begin() + info->RealSizeInBytes);
    } else {
      const std::string text = "failed " + std::to_string(error) + "\n";
      spread.insert(spread.end(), text.begin(), text.end());
    }
  }
  save(name + ".spread", spread);
}

// Frame n is built from its number, so the content is the same in each run. The last argument of
// make_frame is true for frames 1, 21, 41 and so on of id 1, for frames 1, 4, 7 and so on of id 3,
// and false for the other ids.
std::vector<fixture::Frame> frames_of(uint8_t id, uint32_t count) {
  std::vector<fixture::Frame> frames;
  for (uint32_t n = 0; n < count; ++n)
    frames.push_back(fixture::make_frame(id, n, (id == 1 && n % 20 == 1) || (id == 3 && n % 3 == 1)));
  return frames;
}

std::string write_shape(const std::string& path, uint8_t id, uint32_t count, const fixture::LayoutOptions& options) {
  fixture::Header2 h2;
  h2.byCompressionId = id;
  const fixture::DataBlocks data = fixture::data_blocks(frames_of(id, count), options);
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers({}, h2), data.bytes));
  return path;
}

void read_shapes(const std::string& work) {
  for (const uint8_t id : std::initializer_list<uint8_t>{0, 1, 2, 3, 6}) {
    // Variant 0 keeps the default layout; variant 1 adds the empty blocks and sets the size of the
    // last block.
    for (int variant = 0; variant < 2; ++variant) {
      fixture::LayoutOptions options;
      if (variant == 1) {
        options.leading_empty_blocks = 2;
        options.breaks = {{100, 1}, {101, 3}, {777, 0}, {2000, 2}};
        options.last_block_bytes = 300;
      }
      const std::string name = "id" + std::to_string(id) + "v" + std::to_string(variant);
      const std::string path = write_shape(work + "/" + name + ".dss", id, 4000, options);
      FFD_ERROR error = 0;
      const FFD_HANDLE h = open(path, FFD_ACCESS_READONLY, &error);
      // Written before the handle is tested, so a refused open still leaves its error code, with
      // length 0, as the only result for this shape.
      save_text(name + ".open", std::to_string(error) + " " + std::to_string(h != 0 ? length(h) : 0) + "\n");
      if (h == 0) continue;
      dump_reads(name, h, static_cast<uint32_t>(fixture::slot_size(id)));
      slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h);
    }
  }
}

// The same pseudo-random sequence in every run.
struct Random {
  uint64_t state;
  uint32_t next(uint32_t bound) {
    // Unsigned arithmetic wraps at 64 bits, which serves as the generator's modulus.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the top 31 are used. The
    // result lies in 0 to bound - 1, and a bound of 0 gives 0 but still advances the state.
    return bound == 0 ? 0 : static_cast<uint32_t>((state >> 33) % bound);
  }
};

// Kinds and sizes of the edits depend on the seed alone; only the seek position also depends on
// the length the driver reports. Two builds therefore get the same list of edits, and their
// answers can be compared entry by entry. The frames written are of id 0, so slot_size must be
// that id's.
std::string random_edits(FFD_HANDLE h, uint32_t slot_size, uint32_t edits, uint64_t seed, uint32_t* next_frame) {
  Random random{seed};
  std::string answers;
  for (uint32_t e = 0; e < edits; ++e) {
    const uint32_t frames = length(h) / slot_size;
    // The + 1 lets the position after the last slot be drawn too, so that inserts can append; it
    // also keeps the bound above 0 when the sound is empty.
    seek(h, random.next(frames + 1) * slot_size);
    const uint32_t kind = random.next(10);
    FFD_ERROR error = 0;
    // Out of ten kinds, 0 overwrites, 1 to 3 insert, 4 to 7 delete and 8 and 9 undo.
    if (kind < 4) {
      const uint32_t count = 1 + random.next(40);
      Bytes buffer;
      // Numbering goes on from the previous write, so each write carries frames of its own and a
      // misplaced slot can be told from its neighbours.
      for (const fixture::Frame& f : fixture::make_frames(0, count, *next_frame)) {
        const Bytes s = fixture::host_slot(f);
        buffer.insert(buffer.end(), s.begin(), s.end());
      }
      *next_frame += count;
      error = slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, kind == 0 ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT,
                                                          static_cast<uint32_t>(buffer.size()), buffer.data());
    } else if (kind < 8) {
      // Takes 1 to 60 slots from the position just sought, which may be more than remain; the
      // driver's answer is recorded either way.
      error = slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, (1 + random.next(60)) * slot_size);
    } else {
      error = slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h);
    }
    answers += std::to_string(kind) + ":" + std::to_string(error) + " ";
  }
  return answers + "\n";
}

void edited(const std::string& work) {
  const std::string path = work + "/edited.dss";
  fixture::write_dictation(path, fixture::ordinary_headers(), 0, 20000);
  FFD_ERROR error = 0;
  FFD_HANDLE h = open(path, FFD_ACCESS_READWRITE, &error);
  if (h == 0) {
    save_text("edited.open", std::to_string(error) + "\n");
    return;
  }
  // Far above the 20000 frames the dictation starts with.
  uint32_t next_frame = 1000000;
  save_text("edited.answers", random_edits(h, 42, 400, 12345, &next_frame));
  // Read while the handle is still open, so it shows the state after the edits and before the
  // close.
  save("edited.dir", fixture::read_file(work + "/edited.DIR"));
  dump_reads("edited", h, 42);
  const std::string copy = work + "/edited-copy.dss";
  save_text("edited.saveas", std::to_string(slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h, copy.c_str())) + "\n");
  save("edited-copy.bytes", without_times(fixture::read_file(copy)));
  save_text("edited.close", std::to_string(slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h)) + "\n");
  // Must follow the close, which does the rebuild.
  save("edited.rebuilt", without_times(fixture::read_file(path)));
  h = open(path, FFD_ACCESS_READONLY, &error);
  if (h != 0) {
    seek(h, 0);
    // Uses the same start and read size as edited.read64k, so the sound after the rebuild can be
    // set directly against the sound before it.
    save("edited.reread", read_rest(h, 65536));
    slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h);
  }
}

void protected_dictation(const std::string& work) {
  const std::string path = work + "/locked.dss";
  FFD_ERROR error = 0;
  FFD_HANDLE h = create(path, 12000, &error);
  if (h == 0) {
    save_text("locked.create", std::to_string(error) + "\n");
    return;
  }
  // The password is set on the new, still empty dictation, before any sound is written.
  std::string answers = std::to_string(slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, "Heron-Compass-5", 1));
  Bytes buffer;
  for (const fixture::Frame& f : fixture::make_frames(0, 3000, 0)) {
    const Bytes s = fixture::host_slot(f);
    buffer.insert(buffer.end(), s.begin(), s.end());
  }
  answers += " " + std::to_string(slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(
                       h, FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()), buffer.data()));
  seek(h, 700 * 42);
  // Removes 12600 bytes from byte 29400 on, that is frames 700 to 999; 2700 of the 3000 frames
  // remain if the calls succeed.
  answers += " " + std::to_string(slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 300 * 42));
  answers += " " + std::to_string(slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h));
  h = open(path, FFD_ACCESS_READONLY, &error);
  answers += " " + std::to_string(error) + "\n";
  // Saved before the handle is tested, so a failed reopen is still on record.
  save_text("locked.answers", answers);
  if (h == 0) return;
  // Read before the password is given on this handle; whatever comes back is saved, including the
  // line for a failed read.
  save("locked.refused", read_rest(h, 65536));
  slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, "Heron-Compass-5", 1);
  dump_reads("locked", h, 42);
  slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY WORK_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const fixture::LoadedDriver loaded = fixture::load_driver(argv[1]);
  if (loaded.table == nullptr) {
    std::fprintf(stderr, "%s\n", loaded.reason.c_str());
    return 1;
  }
  // Both globals must be set before the three dumps below, which call and write through them.
  g_table = loaded.table;
  g_out = argv[3];
  read_shapes(argv[2]);
  edited(argv[2]);
  protected_dictation(argv[2]);
  // Driver errors during the dumps do not change the exit code; they are part of the files to be
  // compared. Only wrong arguments (2) and a library that does not load (1) do.
  return 0;
}
