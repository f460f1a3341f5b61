// Benchmarks of the driver through its function table, each goal a ratio to
// a plain read, write or copy of the same file measured in the same run:
//
//   open + read all in 64 KiB + close (10 h)  <= 3 x a read() loop of the file
//   the open alone (10 h)                     <= 1.5 x a read() loop of the file
//   100 ms reads over the file                linear (10 h / 1 h <= 11), <= 1.5 x the 64 KiB reads
//   a delete, an undo (1 h, with its flush)   <= 3 x open + write 64 KiB + close
//   an insert of 100 frames (1 h)             <= 6 x open + write 64 KiB + close
//   the rebuild after 1,000 edits (10 h)      <= 1.5 x copying the file and fsync
//   tracing configured off                    <= 1.03 x a build with the log calls compiled out
//
// Dictations of 12000 Hz (id 0 frames, 24 ms, 42-byte slots) laid out as the
// driver's writer lays them, in a temporary folder. Tracing is off (no
// configuration file can be found). Each benchmark runs a few times and the
// median counts; the goals are printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

  explicit Library(const char* path) {
    // No configuration file can be found here, so no module traces.
    static fixture::TempDir no_config;
    setenv("ZUNDSS_SYSTEM_DIR", no_config.path().c_str(), 1);
    const fixture::LoadedDriver loaded = fixture::load_driver(path);
    if (loaded.table == nullptr) {
      std::fprintf(stderr, "%s\n", loaded.reason.c_str());
      std::abort();
    }
    table = loaded.table;
  }
  template <typename F>
  F slot(int index) const {
    return reinterpret_cast<F>(table[index]);
  }
};

const Library& driver() {
  static const Library library(ZUNDSS_LIBRARY_PATH);
  return library;
}

// The same driver built with its log calls compiled out.
const Library& driver_without_log_calls() {
  static const Library library(ZUNDSS_NOLOG_LIBRARY_PATH);
  return library;
}

fixture::TempDir& folder() {
  static fixture::TempDir dir;
  return dir;
}

// The dictations, made once.
const std::string& dictation(int hours) {
  static std::map<int, std::string> paths;
  std::string& path = paths[hours];
  if (path.empty()) {
    path = folder().file(std::to_string(hours) + "h.dss");
    fixture::write_dictation(path, fixture::ordinary_headers(), 0, hours * kFramesPerHour);
  }
  return path;
}

std::string copy_of(const std::string& from, const std::string& name) {
  const std::string to = folder().file(name);
  fixture::write_file(to, fixture::read_file(from));
  return to;
}

FFD_HANDLE open_dictation(const Library& lib, const std::string& path, uint32_t access = FFD_ACCESS_READONLY) {
  FFD_CALLBACK_PARAMS callback{};
  callback.hDriver = 1;
  FFD_OPEN_INFO_EX ex{0};
  FFD_ERROR error = 0;
  const FFD_HANDLE h = lib.slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(path.c_str(), access, FFD_OPEN_EXISTING,
                                                                         nullptr, callback, &error, &ex);
  if (h == 0) {
    std::fprintf(stderr, "cannot open %s: %u\n", path.c_str(), error);
    std::abort();
  }
  return h;
}

void close_dictation(const Library& lib, FFD_HANDLE h) {
  if (lib.slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h) != FFD_NOERROR) std::abort();
}

void seek(const Library& lib, FFD_HANDLE h, uint32_t bytes) {
  uint32_t real = 0;
  if (lib.slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(h, bytes, &real) != FFD_NOERROR) std::abort();
}

// Reads the whole sound from its start in reads of `bytes`; the bytes read.
uint64_t read_all(const Library& lib, FFD_HANDLE h, uint32_t bytes, std::vector<uint8_t>& buffer) {
  seek(lib, h, 0);
  const auto get_size = lib.slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA);
  const auto read = lib.slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA);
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

void check_total(benchmark::State& state, int hours, uint64_t total) {
  if (total != static_cast<uint64_t>(hours) * kFramesPerHour * kSlot) state.SkipWithError("not every frame read");
}

// ------------------------------------------------------------ plain calls

// open, read() the whole file in 64 KiB, close.
void BM_PlainRead(benchmark::State& state) {
  const std::string& path = dictation(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) benchmark::DoNotOptimize(n);
    ::close(fd);
  }
}

// open, write 64 KiB, close, over an existing file.
void BM_PlainWrite64KiB(benchmark::State& state) {
  const std::string path = folder().file("plain-write");
  std::vector<uint8_t> buffer(65536, 0x5A);
  fixture::write_file(path, buffer);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) std::abort();
    ::close(fd);
  }
}

// A durable copy: read the file, write a new one, fsync it, close.
void BM_DurableCopy(benchmark::State& state) {
  const std::string& path = dictation(static_cast<int>(state.range(0)));
  const std::string target = folder().file("durable-copy");
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) std::abort();
    }
    if (::fsync(out) != 0) std::abort();
    ::close(out);
    ::close(in);
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------- reading

void open_read_close(benchmark::State& state, const Library& lib) {
  const int hours = static_cast<int>(state.range(0));
  const std::string& path = dictation(hours);
  std::vector<uint8_t> buffer(65536);
  uint64_t total = 0;
  for (auto _ : state) {
    const FFD_HANDLE h = open_dictation(lib, path);
    total = read_all(lib, h, 65536, buffer);
    close_dictation(lib, h);
  }
  check_total(state, hours, total);
}

void BM_OpenReadClose64KiB(benchmark::State& state) { open_read_close(state, driver()); }
void BM_OpenReadClose64KiBNoLogCalls(benchmark::State& state) { open_read_close(state, driver_without_log_calls()); }

void BM_Open(benchmark::State& state) {
  const std::string& path = dictation(static_cast<int>(state.range(0)));
  for (auto _ : state) close_dictation(driver(), open_dictation(driver(), path));
}

void read_in_reads_of(benchmark::State& state, uint32_t bytes) {
  const int hours = static_cast<int>(state.range(0));
  const FFD_HANDLE h = open_dictation(driver(), dictation(hours));
  std::vector<uint8_t> buffer(65536);
  uint64_t total = 0;
  for (auto _ : state) {
    total = read_all(driver(), h, bytes, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  close_dictation(driver(), h);
  check_total(state, hours, total);
}

void BM_Read64KiB(benchmark::State& state) { read_in_reads_of(state, 65536); }
// 100 ms of sound: 4 slots (96 ms), as a player asks for it.
void BM_Read100ms(benchmark::State& state) { read_in_reads_of(state, 4 * kSlot); }

// ---------------------------------------------------------------- editing

// An open 1-hour copy for editing, made afresh every `kFresh` edits so that
// the piece list never fills up.
class EditedCopy {
 public:
  static constexpr int kFresh = 200;

  FFD_HANDLE handle(benchmark::State& state) {
    if (h_ == 0 || ++edits_ > kFresh) {
      state.PauseTiming();
      reopen();
      state.ResumeTiming();
    }
    return h_;
  }
  ~EditedCopy() {
    if (h_ != 0) close_dictation(driver(), h_);
  }
  void seek_middle() { seek(driver(), h_, kFramesPerHour / 2 * kSlot); }

 private:
  void reopen() {
    if (h_ != 0) close_dictation(driver(), h_);
    const std::string path = copy_of(dictation(1), "edited.dss");
    std::remove(folder().file("edited.DIR").c_str());
    h_ = open_dictation(driver(), path, FFD_ACCESS_READWRITE);
    edits_ = 1;
  }
  FFD_HANDLE h_ = 0;
  int edits_ = 0;
};

void BM_Delete(benchmark::State& state) {
  EditedCopy copy;
  for (auto _ : state) {
    const FFD_HANDLE h = copy.handle(state);
    state.PauseTiming();
    copy.seek_middle();
    state.ResumeTiming();
    if (driver().slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 100 * kSlot) != FFD_NOERROR) std::abort();
    state.PauseTiming();
    if (driver().slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h) != FFD_NOERROR) std::abort();
    state.ResumeTiming();
  }
}

void BM_Undo(benchmark::State& state) {
  EditedCopy copy;
  for (auto _ : state) {
    const FFD_HANDLE h = copy.handle(state);
    state.PauseTiming();
    copy.seek_middle();
    if (driver().slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 100 * kSlot) != FFD_NOERROR) std::abort();
    state.ResumeTiming();
    if (driver().slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h) != FFD_NOERROR) std::abort();
  }
}

fixture::Bytes slots_of(uint32_t count, uint32_t first) {
  fixture::Bytes out;
  for (const fixture::Frame& f : fixture::make_frames(0, count, first)) {
    const fixture::Bytes s = fixture::host_slot(f);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

void BM_Insert100Frames(benchmark::State& state) {
  EditedCopy copy;
  fixture::Bytes buffer = slots_of(100, 7000000);
  for (auto _ : state) {
    const FFD_HANDLE h = copy.handle(state);
    state.PauseTiming();
    copy.seek_middle();
    state.ResumeTiming();
    if (driver().slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()),
                                                             buffer.data()) != FFD_NOERROR) {
      std::abort();
    }
  }
}

// The same pseudo-random sequence in every run.
struct Random {
  uint64_t state;
  uint32_t next(uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return bound == 0 ? 0 : static_cast<uint32_t>((state >> 33) % bound);
  }
};

// The close of a 10-hour dictation after 1,000 random inserts, deletes and
// undos: the rebuild into the recovery copy that replaces the dictation.
void BM_RebuildAfter1000Edits(benchmark::State& state) {
  const fixture::Bytes insert = slots_of(20, 9000000);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = copy_of(dictation(static_cast<int>(state.range(0))), "rebuilt.dss");
    std::remove(folder().file("rebuilt.DIR").c_str());
    const FFD_HANDLE h = open_dictation(driver(), path, FFD_ACCESS_READWRITE);
    Random random{42};
    for (int e = 0; e < 1000; ++e) {
      uint32_t length = 0;
      driver().slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h, &length);
      seek(driver(), h, random.next(length / kSlot) * kSlot);
      const uint32_t kind = random.next(4);
      if (kind == 0) {
        driver().slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, FFD_METHOD_INSERT, static_cast<uint32_t>(insert.size()),
                                                             const_cast<uint8_t*>(insert.data()));
      } else if (kind < 3) {
        driver().slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, (1 + random.next(100)) * kSlot);
      } else {
        driver().slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h);
      }
    }
    state.ResumeTiming();
    close_dictation(driver(), h);
  }
}

BENCHMARK(BM_PlainRead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReadClose64KiB)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReadClose64KiBNoLogCalls)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read64KiB)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100ms)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Delete)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert100Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableCopy)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAfter1000Edits)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps the median real time of every benchmark for the goals.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[run.run_name.str()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  bool has(const std::string& name) const { return seconds_.count(name) != 0; }
  double seconds(const std::string& name) const { return seconds_.at(name); }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, &aggregates[0]);
  args.insert(args.begin() + 1, &repetitions[0]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  struct Goal {
    const char* what;
    const char* measured;
    const char* against;
    double most;
  } goals[] = {
      {"open + read 64 KiB + close, 10 h / plain read", "BM_OpenReadClose64KiB/10", "BM_PlainRead/10", 3.0},
      {"open, 10 h / plain read", "BM_Open/10", "BM_PlainRead/10", 1.5},
      {"100 ms reads, 10 h / 1 h", "BM_Read100ms/10", "BM_Read100ms/1", 11.0},
      {"100 ms reads / 64 KiB reads, 10 h", "BM_Read100ms/10", "BM_Read64KiB/10", 1.5},
      {"delete / open + write 64 KiB + close", "BM_Delete", "BM_PlainWrite64KiB", 3.0},
      {"undo / open + write 64 KiB + close", "BM_Undo", "BM_PlainWrite64KiB", 3.0},
      {"insert of 100 frames / open + write 64 KiB + close", "BM_Insert100Frames", "BM_PlainWrite64KiB", 6.0},
      {"rebuild after 1,000 edits, 10 h / durable copy", "BM_RebuildAfter1000Edits/10/iterations:3",
       "BM_DurableCopy/10", 1.5},
      {"tracing off / log calls compiled out", "BM_OpenReadClose64KiB/10", "BM_OpenReadClose64KiBNoLogCalls/10", 1.03},
  };
  std::printf("\n%-56s %9s %6s  %s\n", "goal", "ratio", "most", "");
  int missed = 0;
  for (const Goal& g : goals) {
    if (!reporter.has(g.measured) || !reporter.has(g.against)) continue;
    const double ratio = reporter.seconds(g.measured) / reporter.seconds(g.against);
    const bool met = ratio <= g.most;
    missed += met ? 0 : 1;
    std::printf("%-56s %9.2f %6.2f  %s\n", g.what, ratio, g.most, met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
