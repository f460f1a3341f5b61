// The edit path through the exported table: a dictation (made new, or taken
// from the input with its directory file) goes through a sequence of
// operations decoded from the input, is closed, reopened read-only and read
// whole. Any answer the interface does not list for the operation aborts, as
// does a sound after the close that differs from the sound before it.
//
// Layout of an input:
//   byte 0      mode: bit 0 a new dictation (else the one in the input),
//               bits 1-2 the rate of a new one (12000, 8000, 16000, 16000),
//               bit 3 open the input's dictation read-only,
//               bit 4 a disk-space callback that tries to close the handle,
//               bit 5 report too little free space, so that it is called
//   bytes 1-2   length d of the dictation (little-endian, cut to what follows)
//   bytes 3-4   length n of its directory file (cut likewise)
//   d bytes     the ".dss" file, n bytes the ".DIR" file
//   the rest    operations, one opcode byte and its arguments each
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ffd.h"
#include "fuzz_session.h"
#include "win32_test.h"

extern "C" uintptr_t FFD_Function_Table[FFD_TABLE_SLOTS];

namespace {

template <typename F>
F slot(int index) {
  return reinterpret_cast<F>(FFD_Function_Table[index]);
}

// The bytes of the input, read front to back; zeros once they run out.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  const uint8_t* take(size_t n) {
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what, FFD_ERROR answer) {
  std::fprintf(stderr, "fuzz_edit: %s answered %u, which it does not list\n", what, answer);
  std::abort();
}

void expect(const char* what, FFD_ERROR answer, std::initializer_list<FFD_ERROR> listed) {
  for (FFD_ERROR e : listed) {
    if (e == answer) return;
  }
  fail(what, answer);
}

struct Session {
  std::string dss;
  std::string folder;
  FFD_HANDLE h = 0;
  bool clean = true;  // the driver wrote every byte: a damaged block is its fault
  bool read_only = false;
  uint32_t slot_size = 0;
  bool password_set = false;
  bool password_256 = false;
  bool faulted = false;  // a platform call was made to fail
};

Session* g_session = nullptr;

// A host that closes or edits its dictation from the disk-space message:
// the dictation is inside FFDWriteData, so each call is refused.
void closing_callback(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  if (g_session == nullptr || g_session->h == 0) return;
  const FFD_HANDLE h = g_session->h;
  expect("FFDClose from the callback", slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h), {FFD_ERROR_ACCESS_DENIED});
  expect("FFDDeleteData from the callback", slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 42),
         {FFD_ERROR_ACCESS_DENIED});
  uint32_t u = 0;
  expect("FFDGetCurrentPos from the callback", slot<PFN_FFDGetCurrentPos>(FFD_SLOT_GET_CURRENT_POS)(h, &u),
         {FFD_NOERROR});
}

FFD_CALLBACK_PARAMS callback_params(bool closing) {
  FFD_CALLBACK_PARAMS p{};
  p.hDriver = 1;
  p.dwCallback = closing ? reinterpret_cast<uintptr_t>(&closing_callback) : 0;
  return p;
}

// Position and length agree with each other after every operation.
void check_position(const Session& s) {
  uint32_t pos = 0;
  uint32_t length = 0;
  expect("FFDGetCurrentPos", slot<PFN_FFDGetCurrentPos>(FFD_SLOT_GET_CURRENT_POS)(s.h, &pos), {FFD_NOERROR});
  expect("FFDGetSoundDataLength", slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(s.h, &length),
         {FFD_NOERROR});
  if (pos > length) fail("the position past the length", pos);
  // Host bytes saturate at 32 bits: a damaged list may claim more sound than that.
  const bool bSaturated = !s.clean && length == UINT32_MAX;
  if (s.slot_size != 0 && !bSaturated && (pos % s.slot_size != 0 || length % s.slot_size != 0)) {
    std::fprintf(stderr, "fuzz_edit: position %u, length %u, slot %u\n", pos, length, s.slot_size);
    fail("a position or length of no whole slots", pos);
  }
}

// One read of `bytes` at the position into a buffer of exactly the handle's
// size, or of `short_by` bytes less (which must be refused).
FFD_ERROR read(Session& s, uint32_t bytes, uint32_t short_by, std::vector<uint8_t>* out) {
  FFD_READ_INFO* info = nullptr;
  const FFD_ERROR sized = slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(s.h, bytes, &info);
  expect("FFDGetSizeOfData", sized, {FFD_NOERROR, FFD_GRANULARITY_ERROR, FFD_INTERNAL_ERROR});
  if (sized != FFD_NOERROR) return sized;
  const uint32_t size = info->RealSizeInBytes;
  if (short_by > size) short_by = size;
  std::vector<uint8_t> buffer(size - short_by + 1);
  const FFD_ERROR r = slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(s.h, info, size - short_by, buffer.data());
  if (short_by > 0 && size > 0) {
    expect("FFDReadData into a short buffer", r, {FFD_BUFFER_OVERFLOW});
    return r;
  }
  if (s.clean) {
    expect("FFDReadData", r, {FFD_NOERROR, FFD_INVALID_PARAMETER, FFD_ERROR_WRONG_PASSWORD, FFD_FILE_IO_ERROR});
  } else {
    expect("FFDReadData", r,
           {FFD_NOERROR, FFD_INVALID_PARAMETER, FFD_ERROR_WRONG_PASSWORD, FFD_INVALID_FORMAT, FFD_INVALID_FORMATTAG,
            FFD_FILE_IO_ERROR, FFD_INTERNAL_ERROR});
  }
  if (r == FFD_NOERROR && out != nullptr) out->insert(out->end(), buffer.begin(), buffer.begin() + size);
  return r;
}

// The whole sound from position 0, in reads of at most 1 MiB; false when a
// read fails, or when a damaged list claims more sound than 8 MiB (no input
// of 64 KiB holds that much).
bool whole_sound(Session& s, std::vector<uint8_t>* out) {
  uint32_t real = 0;
  expect("FFDAudioSeek", slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(s.h, 0, &real), {FFD_NOERROR});
  uint32_t length = 0;
  slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(s.h, &length);
  if (length > (8u << 20)) return false;
  while (out->size() < length) {
    const size_t before = out->size();
    if (read(s, std::min<uint32_t>(length - static_cast<uint32_t>(before), 1u << 20), 0, out) != FFD_NOERROR) {
      return false;
    }
    if (out->size() == before) return false;
  }
  return true;
}

// Slots of `count` frames for the compression of the session, their bytes
// drawn from the input: the driver takes whatever the host hands it.
std::vector<uint8_t> slots_of(const Session& s, uint32_t count, uint8_t seed) {
  std::vector<uint8_t> slots(static_cast<size_t>(count) * s.slot_size);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint8_t>(seed + i * 7 + i / s.slot_size);
  return slots;
}

// What the write, delete and undo may answer; a damaged block of a file the
// driver did not write may also be FFD_INVALID_FORMAT.
void expect_edit(const Session& s, const char* what, FFD_ERROR r) {
  if (!s.clean && r == FFD_INVALID_FORMAT) return;
  expect(what, r,
         {FFD_NOERROR, FFD_ERROR_READ_ONLY, FFD_GRANULARITY_ERROR, FFD_INTERNAL_ERROR, FFD_FILE_IO_ERROR,
          FFD_ERROR_OUTOFMEMORY, FFD_ERROR_WRONG_PASSWORD, FFD_INVALID_PARAMETER, FFD_NOTHING_TO_UNDO, FFD_NOT_UNDOABLE,
          FFD_INVALID_POSITION, FFD_INVALID_FORMATTAG});
}

bool open(Session& s, uint32_t access, uint32_t creation, uint32_t rate, bool closing) {
  FFD_OPEN_INFO info{};
  info.wFormatTag = 0x20;
  info.nChannels = 1;
  info.nSamplesPerSec = rate;
  FFD_OPEN_INFO_EX ex{};
  FFD_ERROR error = 99;
  s.h = slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(s.dss.c_str(), access, creation, &info, callback_params(closing),
                                                      &error, &ex);
  expect("FFDCreateFile", error,
         {FFD_NOERROR, FFD_ERROR_READ_ONLY, FFD_INVALID_FORMAT, FFD_INVALID_FORMATTAG, FFD_FILE_IO_ERROR,
          FFD_ERROR_OUTOFMEMORY, FFD_INVALID_PARAMETER});
  if ((s.h != 0) != (error == FFD_NOERROR || error == FFD_ERROR_READ_ONLY)) fail("FFDCreateFile's handle", error);
  if (s.h == 0) return false;
  s.read_only = access == FFD_ACCESS_READONLY || error == FFD_ERROR_READ_ONLY;
  FFD_AUDIO_INFO audio{};
  expect("FFDGetAudioInfo", slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(s.h, &audio, sizeof audio),
         {FFD_NOERROR});
  s.slot_size = audio.wBlockAlign;
  if (s.slot_size == 0) fail("a slot size of 0", 0);
  return true;
}

void set_password(Session& s, bool b256) {
  const FFD_ERROR r = slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(s.h, fuzz::kSeedPassword, b256);
  expect("FFDSetDSSPassword", r,
         {FFD_NOERROR, FFD_ERROR_READ_ONLY, FFD_ERROR_WRONG_PASSWORD, FFD_FILE_IO_ERROR, FFD_INVALID_PARAMETER});
  if (r == FFD_NOERROR) {
    s.password_set = true;
    s.password_256 = b256;
  }
}

FFD_ERROR close(Session& s) {
  const FFD_ERROR r = slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(s.h);
  expect("FFDClose", r, {FFD_NOERROR, FFD_FILE_IO_ERROR, FFD_ERROR_OUTOFMEMORY});
  s.h = 0;
  return r;
}

// ZUNDSS_FUZZ_FAULTS=1 adds a step that makes a later platform call fail,
// for runs by hand: the failure paths answer as listed, and a dictation the
// driver wrote still reopens with the sound it had. test.sh runs without it.
bool faults_on() {
  static const bool bFaults = std::getenv("ZUNDSS_FUZZ_FAULTS") != nullptr;
  return bFaults;
}

void inject_fault(Reader& in) {
  static const char* const kCalls[] = {"WriteFile",      "ReadFile",     "CreateFileA",     "CloseHandle",
                                       "SetFilePointer", "DeleteFileA",  "MoveFileExA",     "HeapAlloc",
                                       "GetFileSize",    "SetEndOfFile", "FlushFileBuffers"};
  const char* call = kCalls[in.u8() % (sizeof kCalls / sizeof kCalls[0])];
  const unsigned nth = 1 + in.u8() % 6;
  const uint8_t how = in.u8();
  if (std::strcmp(call, "WriteFile") == 0 && (how & 2) != 0) {
    win32test_short_write(nth, how >> 2, ERROR_DISK_FULL);
  } else {
    win32test_fail(call, nth, (how & 1) ? ERROR_ACCESS_DENIED : ERROR_DISK_FULL);
  }
}

// One operation; false once the dictation is gone.
bool step(Session& s, Reader& in, bool closing) {
  const uint8_t op = in.u8() % (faults_on() ? 15 : 14);
  uint32_t u = 0;
  // ZUNDSS_FUZZ_TRACE=1 tells what a crashing input does.
  static const bool bTrace = std::getenv("ZUNDSS_FUZZ_TRACE") != nullptr;
  if (bTrace) {
    uint32_t pos = 0;
    uint32_t length = 0;
    slot<PFN_FFDGetCurrentPos>(FFD_SLOT_GET_CURRENT_POS)(s.h, &pos);
    slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(s.h, &length);
    std::fprintf(stderr, "op %u at slot %u of %u\n", op, pos / s.slot_size, length / s.slot_size);
  }
  switch (op) {
    case 0:
    case 1: {  // insert or overwrite whole frames
      const uint32_t count = 1 + in.u8() % 40;
      std::vector<uint8_t> slots = slots_of(s, count, in.u8());
      const uint32_t method = op == 0 ? FFD_METHOD_INSERT : FFD_METHOD_OVERWRITE;
      expect_edit(
          s, "FFDWriteData",
          slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(s.h, method, static_cast<uint32_t>(slots.size()), slots.data()));
      break;
    }
    case 2: {  // a write of no whole slots
      std::vector<uint8_t> bytes(1 + in.u8());
      expect_edit(s, "FFDWriteData of part of a slot",
                  slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(s.h, FFD_METHOD_INSERT,
                                                              static_cast<uint32_t>(bytes.size()), bytes.data()));
      break;
    }
    case 3: {  // delete, in slots or any byte count
      const uint16_t n = in.u16();
      const uint32_t bytes = (n & 0x8000) ? (n & 0x7FFF) : (n & 0x7FFF) * s.slot_size;
      expect_edit(s, "FFDDeleteData", slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(s.h, bytes));
      break;
    }
    case 4:
      expect_edit(s, "FFDUndoLast", slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(s.h));
      break;
    case 5: {  // seek to a slot, a byte between slots, or far past the end
      const uint16_t n = in.u16();
      const uint32_t to = (n & 0x8000) ? (n & 0x7FFF) * s.slot_size + in.u8() % s.slot_size : n * 97u;
      expect("FFDAudioSeek", slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(s.h, to, &u), {FFD_NOERROR});
      break;
    }
    case 6: {
      const FFD_ERROR r = slot<PFN_FFDStoreActualFileStatus>(FFD_SLOT_STORE_ACTUAL_FILE_STATUS)(s.h);
      expect("FFDStoreActualFileStatus", r,
             {FFD_NOERROR, FFD_ERROR_READ_ONLY, FFD_FILE_IO_ERROR, FFD_ERROR_OUTOFMEMORY});
      break;
    }
    case 7: {
      const FFD_ERROR r = slot<PFN_FFDRestoreFileStatus>(FFD_SLOT_RESTORE_FILE_STATUS)(s.h);
      expect("FFDRestoreFileStatus", r,
             {FFD_NOERROR, FFD_ERROR_READ_ONLY, FFD_FILE_IO_ERROR, FFD_NO_STORED_FILE_STATUS, FFD_ERROR_OUTOFMEMORY,
              FFD_INTERNAL_ERROR});
      break;
    }
    case 8: {  // reads of odd sizes, and into too short a buffer
      const uint16_t n = in.u16();
      read(s, n, (n & 1) ? 1 + in.u8() % 8 : 0, nullptr);
      break;
    }
    case 9: {  // Save As under a new name, an existing one, or none at all
      static const char* const kNames[] = {"copy.dss", "copy.ds2", "copy", "f.dss", "sub/copy.dss", ""};
      const char* name = kNames[in.u8() % 6];
      const std::string target = (in.u8() & 1) ? s.folder + "/" + name : name;
      expect("FFDSaveAs", slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(s.h, target.c_str()),
             {FFD_NOERROR, FFD_FILE_ALREADY_EXISTS, FFD_INVALID_PATH, FFD_FILE_IO_ERROR, FFD_ERROR_ACCESS_DENIED,
              FFD_ERROR_OUTOFMEMORY, FFD_ERR_NOT_ENOUGH_DSPACE, FFD_INVALID_PARAMETER, FFD_ERROR_WRITE_PROTECT,
              FFD_FILE_NOT_FOUND, FFD_INVALID_FORMAT, FFD_ERROR_WRONG_PASSWORD, FFD_INTERNAL_ERROR});
      break;
    }
    case 10:
      set_password(s, in.u8() & 1);
      break;
    case 11: {  // close and open again for writing
      close(s);
      if (!open(s, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING, 0, closing)) {
        if (s.clean && !s.faulted) fail("reopening a dictation the driver wrote", 0);
        return false;
      }
      if (s.password_set) set_password(s, s.password_256);
      break;
    }
    case 12: {  // queries with small buffers
      char text[300];
      const uint32_t size = in.u8() % 40;
      FFD_AUDIO_INFO audio{};
      expect("FFDGetAudioInfo", slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(s.h, &audio, size % 30),
             {FFD_NOERROR, FFD_BUFFER_OVERFLOW});
      expect("FFDGetFileName", slot<PFN_FFDGetFileName>(FFD_SLOT_GET_FILE_NAME)(s.h, text, size),
             {FFD_NOERROR, FFD_BUFFER_OVERFLOW});
      expect("FFDGetFilePath", slot<PFN_FFDGetFilePath>(FFD_SLOT_GET_FILE_PATH)(s.h, text, sizeof text), {FFD_NOERROR});
      FFD_BOOL b = 0;
      expect("FFDGetDSSEncrypted", slot<PFN_FFDGetDSSEncrypted>(FFD_SLOT_GET_DSS_ENCRYPTED)(s.h, &b), {FFD_NOERROR});
      expect("FFDGetDictationFileSize", slot<PFN_FFDGetDictationFileSize>(FFD_SLOT_GET_DICTATION_FILE_SIZE)(s.h, &u),
             {FFD_NOERROR});
      break;
    }
    case 13:  // a warning margin, so that the callback may be called
      expect("FFDSetDiskspaceWarningTime",
             slot<PFN_FFDSetDiskspaceWarningTime>(FFD_SLOT_SET_DISKSPACE_WARNING_TIME)(s.h, in.u16() * 4096u),
             {FFD_NOERROR});
      break;
    case 14:
      inject_fault(in);
      s.faulted = true;
      break;
  }
  check_position(s);
  return true;
}

void run(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t mode = in.u8();
  size_t dss_size = in.u16();
  size_t dir_size = in.u16();
  if (dss_size > in.left()) dss_size = in.left();
  const uint8_t* dss_bytes = in.take(dss_size);
  if (dir_size > in.left()) dir_size = in.left();
  const uint8_t* dir_bytes = in.take(dir_size);

  fuzz::clear_scratch_dir();
  Session s;
  s.folder = fuzz::scratch_dir();
  s.dss = s.folder + "/f.dss";
  const bool create = mode & 1;
  const bool closing = mode & 0x10;
  static const uint32_t kRates[] = {12000, 8000, 16000, 16000};
  if (create) {
    // A 16 kHz dictation must be a DS2.
    if (((mode >> 1) & 3) >= 2) s.dss = s.folder + "/f.ds2";
  } else {
    fuzz::write_input(s.dss, dss_bytes, dss_size);
    s.clean = false;
  }
  if (dir_size > 0) fuzz::write_input(s.folder + "/f.DIR", dir_bytes, dir_size);
  if (mode & 0x20) win32test_set_free_space(1u << 20);

  g_session = &s;
  const uint32_t access = (!create && (mode & 8)) ? FFD_ACCESS_READONLY : FFD_ACCESS_READWRITE;
  if (open(s, access, create ? FFD_CREATE_NEW : FFD_OPEN_EXISTING, kRates[(mode >> 1) & 3], closing)) {
    bool open_still = true;
    for (int n = 0; n < 64 && !in.done() && open_still; ++n) open_still = step(s, in, closing);
    if (open_still) {
      // What a read delivers before the close is what the close keeps.
      win32test_reset();
      std::vector<uint8_t> before;
      const bool read_before = whole_sound(s, &before);
      const FFD_ERROR closed = close(s);
      FFD_ERROR error = 99;
      Session after = s;
      if (open(after, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, 0, false)) {
        if (s.password_set) set_password(after, s.password_256);
        std::vector<uint8_t> sound;
        const bool read_after = whole_sound(after, &sound);
        if (s.clean && read_before && closed == FFD_NOERROR && (!read_after || sound != before)) {
          fail("the sound after the close", error);
        }
        close(after);
      } else if (s.clean) {
        fail("reopening a dictation the driver wrote", error);
      }
    }
  }
  g_session = nullptr;
  win32test_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > fuzz::kMaxInput) return 0;
  run(data, size);
  return 0;
}
