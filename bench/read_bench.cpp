// Reading 1-hour and 10-hour 12000 Hz dictations through the function table:
// the open, reads of 64 KiB, reads of 100 ms (4 slots of 42 bytes), and plain
// read calls over the same file for comparison. Tracing is off.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "ffd.h"

namespace {

constexpr uint32_t kFramesPerHour = 3600 * 1000 / 24;
constexpr uint32_t kSlot = 42;

struct Library {
  const uintptr_t* table = nullptr;

  Library() {
    // No configuration file can be found here, so no module traces.
    static fixture::TempDir no_config;
    setenv("ZUNDSS_SYSTEM_DIR", no_config.path().c_str(), 1);
    void* library = dlopen(ZUNDSS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", ZUNDSS_LIBRARY_PATH, dlerror());
      std::abort();
    }
    table = static_cast<const uintptr_t*>(dlsym(library, "FFD_Function_Table"));
    if (table == nullptr) std::abort();
  }
  template <typename F>
  F slot(int index) const {
    return reinterpret_cast<F>(table[index]);
  }
};

const Library& lib() {
  static const Library library;
  return library;
}

// The dictations, made once: id 0 frames laid out as the writer lays them.
const std::string& dictation(int hours) {
  static fixture::TempDir dir;
  static std::string paths[11];
  std::string& path = paths[hours];
  if (path.empty()) {
    path = dir.file(std::to_string(hours) + "h.dss");
    fixture::write_dictation(path, fixture::ordinary_headers(), 0, hours * kFramesPerHour);
  }
  return path;
}

FFD_HANDLE open_dictation(const std::string& path) {
  FFD_CALLBACK_PARAMS callback{};
  callback.hDriver = 1;
  FFD_OPEN_INFO_EX ex{0};
  FFD_ERROR error = 0;
  const FFD_HANDLE h = lib().slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(
      path.c_str(), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, callback, &error, &ex);
  if (h == 0) {
    std::fprintf(stderr, "cannot open %s: %u\n", path.c_str(), error);
    std::abort();
  }
  return h;
}

void close_dictation(FFD_HANDLE h) { lib().slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h); }

// Reads the whole sound from its start in reads of `bytes`; the bytes read.
uint64_t read_all(FFD_HANDLE h, uint32_t bytes, std::vector<uint8_t>& buffer) {
  uint32_t real = 0;
  lib().slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(h, 0, &real);
  const auto get_size = lib().slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA);
  const auto read = lib().slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA);
  uint64_t total = 0;
  for (;;) {
    FFD_READ_INFO* info = nullptr;
    if (get_size(h, bytes, &info) != FFD_NOERROR || info->RealSizeInBytes == 0) break;
    if (read(h, info, static_cast<uint32_t>(buffer.size()), buffer.data()) != FFD_NOERROR) {
      std::fprintf(stderr, "read failed at byte %llu\n", static_cast<unsigned long long>(total));
      std::abort();
    }
    total += info->RealSizeInBytes;
  }
  return total;
}

void BM_Open(benchmark::State& state) {
  const std::string& path = dictation(static_cast<int>(state.range(0)));
  for (auto _ : state) close_dictation(open_dictation(path));
}

void read_in_reads_of(benchmark::State& state, uint32_t bytes) {
  const int hours = static_cast<int>(state.range(0));
  const FFD_HANDLE h = open_dictation(dictation(hours));
  std::vector<uint8_t> buffer(65536);
  uint64_t total = 0;
  for (auto _ : state) {
    total = read_all(h, bytes, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  close_dictation(h);
  if (total != static_cast<uint64_t>(hours) * kFramesPerHour * kSlot) state.SkipWithError("not every frame read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["reads"] = static_cast<double>((total + bytes - 1) / bytes);
}

void BM_Read64KiB(benchmark::State& state) { read_in_reads_of(state, 65536); }
// 100 ms of sound: 4 slots (96 ms), as a player asks for it.
void BM_Read100ms(benchmark::State& state) { read_in_reads_of(state, 4 * kSlot); }

// The same file with plain read calls of 64 KiB, for comparison.
void BM_PlainRead64KiB(benchmark::State& state) {
  const std::string& path = dictation(static_cast<int>(state.range(0)));
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<uint8_t> buffer(65536);
  uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

BENCHMARK(BM_Open)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read64KiB)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100ms)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead64KiB)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
