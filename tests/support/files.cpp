// Whole dictations in memory and on disk.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "dss_fixture.h"

namespace fixture {
namespace {

// Moves whole files between memory and disk through stdio, turning failures of opening, reading,
// writing and closing into exceptions that carry the path. A File closes itself when an exception
// unwinds; on success the writers call close() instead, which checks the result. write_dictation
// sends BlockLayout's output straight to the stream, so the data blocks are never all in memory.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it must be called directly after the call that failed.
[[noreturn]] void fail(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

File open_for_writing(const std::string& path) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) fail("cannot create", path);
  return f;
}

void put(std::FILE* f, const uint8_t* bytes, size_t size, const std::string& path) {
  // An empty vector may hand over a null pointer, so size 0 skips the write.
  if (size > 0 && std::fwrite(bytes, 1, size, f) != size) fail("cannot write", path);
}

void close(File f, const std::string& path) {
  // Buffered bytes may reach the disk only here, so a full disk can first show up in this result.
  // release() gives up ownership first, which prevents a second fclose.
  if (std::fclose(f.release()) != 0) fail("cannot close", path);
}

}  // namespace

Bytes dss_file(const std::vector<Block>& headers, const Bytes& data) {
  Bytes file;
  file.reserve(headers.size() * kBlockSize + data.size());
  for (const Block& h : headers) file.insert(file.end(), h.begin(), h.end());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

void write_file(const std::string& path, const Bytes& bytes) {
  File f = open_for_writing(path);
  put(f.get(), bytes.data(), bytes.size(), path);
  close(std::move(f), path);
}

long file_size(const std::string& path) {
  struct stat st;
  // Any failure of stat gives -1, not only a missing file.
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

Bytes read_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) fail("cannot open", path);
  Bytes bytes;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) fail("cannot read", path);
  return bytes;
}

DataBlocks write_dictation(const std::string& path, const std::vector<Block>& headers, uint8_t id, uint32_t frame_count,
                           const LayoutOptions& options) {
  File f = open_for_writing(path);
  // A large stdio buffer turns the many 512-byte blocks into few writes.
  std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
  for (const Block& h : headers) put(f.get(), h.data(), h.size(), path);
  std::FILE* out = f.get();
  BlockLayout layout(options, [out, &path](const uint8_t* stored, size_t size) { put(out, stored, size, path); });
  for (uint32_t n = 0; n < frame_count; ++n) layout.add(make_frame(id, n));
  // The layout still holds its last block until now, so finish() has to run while the stream is
  // open.
  layout.finish();
  close(std::move(f), path);

  DataBlocks result;
  result.frames = layout.frames();
  result.block_count = layout.block_count();
  return result;
}

}  // namespace fixture
