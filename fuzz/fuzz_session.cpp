// One host session on a fuzzed dictation: open, query, seek, read, close.
#include "fuzz_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "zundss.h"

namespace fuzz {
namespace {

std::string g_dir;

void remove_dir_content(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unlink((dir + "/" + name).c_str());
  }
  closedir(d);
}

void remove_scratch_dir() {
  if (g_dir.empty()) return;
  remove_dir_content(g_dir);
  rmdir(g_dir.c_str());
}

// Reads ffdLength host bytes at the current position with a fresh read
// handle, into a buffer of exactly the size the handle names, so that a
// delivery past its end is caught.
void read_bytes(CZundss& z, DWORD ffdLength) {
  FFD_READ_INFO* pHandle = nullptr;
  if (z.FFDGetSizeOfData(ffdLength, &pHandle) != FFD_NOERROR || pHandle == nullptr) return;
  const DWORD dwSize = pHandle->RealSizeInBytes;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[dwSize != 0 ? dwSize : 1]);
  z.FFDReadData(pHandle, dwSize, buffer.get());
}

void seek_slot(CZundss& z, DWORD dwSlot, DWORD dwAt) {
  DWORD dwReal = 0;
  z.FFDAudioSeek(dwAt * dwSlot, &dwReal);
}

void exercise(CZundss& z, const Script& script) {
  FFD_BOOL bEncrypted = FALSE;
  DWORD dwValue = 0;
  z.FFDGetDSSEncrypted(&bEncrypted);
  z.FFDGetDictationFileSize(&dwValue);
  z.FFDGetCurrentPos(&dwValue);
  FFD_AUDIO_INFO info{};
  z.FFDGetAudioInfo(&info, sizeof info);
  DWORD dwLength = 0;
  if (z.FFDGetSoundDataLength(&dwLength) != FFD_NOERROR) return;
  // An encrypted seed opens with its password, so that deciphered blocks are
  // fuzzed too; any other file refuses it.
  if (bEncrypted) z.FFDSetDSSPassword(kSeedPassword, FALSE);

  const DWORD dwSlot = info.wBlockAlign;
  if (dwSlot == 0) return;
  const DWORD dwSlots = dwLength / dwSlot;
  const DWORD positions[] = {0, 1, dwSlots / 3, dwSlots / 2, dwSlots > 0 ? dwSlots - 1 : 0, dwSlots, dwSlots + 1};
  for (DWORD dwAt : positions) {
    seek_slot(z, dwSlot, dwAt);
    // Whole slots, a part of a slot, and nothing at all.
    for (DWORD ffdLength : {dwSlot, 3 * dwSlot + 5, 13 * dwSlot, 64 * dwSlot, dwSlot - 1, 0u}) read_bytes(z, ffdLength);
  }
  // The places the input asks for.
  for (const Step& step : script) {
    seek_slot(z, dwSlot, step.at);
    read_bytes(z, step.slots * dwSlot);
  }
  // The whole sound in one read; a 64 KiB file holds no more than a few
  // thousand frames.
  seek_slot(z, dwSlot, 0);
  read_bytes(z, (dwSlots < 8192 ? dwSlots : 8192) * dwSlot);
}

}  // namespace

const std::string& scratch_dir() {
  if (g_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/zundss_fuzz.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_dir = name.data();
    std::atexit(remove_scratch_dir);
  }
  return g_dir;
}

void clear_scratch_dir() { remove_dir_content(scratch_dir()); }

void write_input(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

Script script_of(const uint8_t* data, size_t size) {
  Script script;
  // Bytes 0x0C to 0x1F of header 1 are never read by the driver, so they can
  // steer the session without changing what the driver sees.
  constexpr size_t kFirst = 0x0C;
  constexpr size_t kLast = 0x20;
  for (size_t i = kFirst; i + 4 <= kLast && i + 4 <= size; i += 4) {
    const DWORD dwAt = data[i] | static_cast<DWORD>(data[i + 1]) << 8;
    const DWORD dwSlots = (data[i + 2] | static_cast<DWORD>(data[i + 3]) << 8) & 0x0FFF;
    script.push_back({dwAt, dwSlots});
  }
  return script;
}

void run_session(const std::string& path, uint32_t ffdDesiredAccess, const Script& script) {
  FFD_CALLBACK_PARAMS params{};
  params.hDriver = 1;
  FFD_OPEN_INFO_EX ex{};
  FFD_ERROR ffdError = FFD_NOERROR;
  // Destroyed as the entry layer destroys it: after the close, or at once
  // when the open failed.
  std::unique_ptr<CZundss> z(new CZundss);
  z->FFDCreateFile(path.c_str(), ffdDesiredAccess, FFD_OPEN_EXISTING, nullptr, params, &ffdError, &ex);
  if (ffdError != FFD_NOERROR && ffdError != FFD_ERROR_READ_ONLY) return;
  exercise(*z, script);
  z->FFDClose();
}

}  // namespace fuzz
