// Crash safety of editing and closing: a helper process is killed just
// before each disk-changing call of a session, and the dictation left behind
// must open, read whole and hold every frame the host was told was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "crash_support.h"
#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

class HostCrash : public ::testing::Test {
 protected:
  host::TemporaryFolder temp_;
};

// Opens read-only and reads the whole sound in the 64 KiB chunks of a host.
Bytes read_whole_sound(const std::string& path, FFD_ERROR* open_error) {
  FFD_HANDLE h = host::open_existing(path, open_error, FFD_ACCESS_READONLY);
  if (h == 0) return {};
  const uint32_t length = readtest::sound_length(h);
  FFD_READ_INFO* info = nullptr;
  uint32_t total = 0;
  if (readtest::get_size_of_data(h, length, &info) == FFD_NOERROR) total = info->RealSizeInBytes;
  Bytes sound = readtest::read_bytes(h, total, 64 * 1024);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  return sound;
}

TEST_F(HostCrash, AnOpenAndCloseWithoutEditsLeavesTheDictationAsItWas) {
  const std::string path = temp_.file("a.dss");
  Dictation d;
  Bytes original;
  const Bytes expected = fixture::expected_host_data(readtest::frames_of(2, 60), {{0, 59}});
  const unsigned runs = crash::every_crash_point(
      [&] {
        d = readtest::write_dictation(path, readtest::frames_of(2, 60));
        std::remove(d.dir_path().c_str());
        original = fixture::read_file(path);
      },
      [&] {
        FFD_ERROR error = 99;
        FFD_HANDLE h = host::open_existing(path, &error);
        if (h == 0 || error != FFD_NOERROR) return false;
        crash::acknowledge(1);
        return host::close(h) == FFD_NOERROR;
      },
      [&](const crash::Run&) {
        FFD_ERROR error = 99;
        EXPECT_EQ(read_whole_sound(path, &error), expected);
        EXPECT_EQ(error, FFD_NOERROR);
      });
  EXPECT_GT(runs, 1u);  // the session changes the disk at least once
}

// ---------------------------------------------------------------- sessions

constexpr uint32_t kSlot = 42;  // id 0, 12000 Hz
constexpr uint32_t kExistingFrames = 60;
constexpr uint32_t kNewFrames = 1000;  // numbers of frames written in the session

Bytes slot_of(uint32_t number) { return fixture::host_slot(fixture::make_frame(0, number)); }

// One edit of a session and what it does to the model of the list.
struct Step {
  enum Kind { kSeek, kWrite, kOverwrite, kDelete, kUndo } kind;
  uint32_t n;  // position in frames, or frames written or deleted
};

const std::vector<Step> kSession = {
    {Step::kSeek, 60}, {Step::kWrite, 20},  // write at the end
    {Step::kSeek, 10}, {Step::kWrite, 8},   // insert inside
    {Step::kSeek, 30}, {Step::kOverwrite, 6}, {Step::kSeek, 3},   {Step::kDelete, 5},
    {Step::kUndo, 0},  {Step::kSeek, 40},     {Step::kDelete, 7}, {Step::kWrite, 30},  // a write of several blocks
    {Step::kSeek, 15}, {Step::kWrite, 400},  // 33 blocks: untraced, two runs of blocks, killed between them
};

struct Session {
  FFD_HANDLE h = 0;
  uint32_t next = kNewFrames;

  // Runs one step through the table; true when it was answered FFD_NOERROR.
  bool run(const Step& step, uint32_t length) {
    uint32_t real = 0;
    switch (step.kind) {
      case Step::kSeek:
        return readtest::seek(h, std::min(step.n, length) * kSlot, &real) == FFD_NOERROR;
      case Step::kWrite:
      case Step::kOverwrite: {
        Bytes buffer;
        for (uint32_t i = 0; i < step.n; ++i) {
          const Bytes s = slot_of(next + i);
          buffer.insert(buffer.end(), s.begin(), s.end());
        }
        next += step.n;
        return host::on(h).write_data(step.kind == Step::kOverwrite ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT,
                                      static_cast<uint32_t>(buffer.size()), buffer.data()) == FFD_NOERROR;
      }
      case Step::kDelete:
        return host::on(h).delete_data(step.n * kSlot) == FFD_NOERROR;
      case Step::kUndo:
        return host::on(h).undo_last() == FFD_NOERROR;
    }
    return false;
  }
};

// The models of the list after 0, 1, ... steps, and the frames they hold.
std::vector<edittest::Model> models_of(uint32_t initial, const std::vector<Step>& steps) {
  edittest::Model model;
  for (uint32_t n = 0; n < initial; ++n) model.list.push_back({n, edittest::kLive});
  std::vector<edittest::Model> models{model};
  uint32_t next = kNewFrames;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kSeek:
        model.pos = std::min(step.n, model.length());
        break;
      case Step::kWrite:
      case Step::kOverwrite:
        model.write(next, step.n, step.kind == Step::kOverwrite);
        next += step.n;
        break;
      case Step::kDelete:
        model.erase(step.n);
        break;
      case Step::kUndo:
        model.undo();
        break;
    }
    models.push_back(model);
  }
  return models;
}

std::vector<uint32_t> live_frames(const edittest::Model& model) {
  std::vector<uint32_t> out;
  for (const edittest::ModelFrame& f : model.list) {
    if (edittest::Model::live(f)) out.push_back(f.number);
  }
  return out;
}

Bytes sound_of(const std::vector<uint32_t>& frames) {
  Bytes out;
  for (const uint32_t n : frames) {
    const Bytes s = slot_of(n);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// The frame numbers of a sound read back; false when a slot is no frame the
// sessions ever wrote.
bool frames_in(const Bytes& sound, uint32_t last_number, std::vector<uint32_t>* frames) {
  if (sound.size() % kSlot != 0) return false;
  for (size_t at = 0; at < sound.size(); at += kSlot) {
    const uint32_t n = sound[at] | (sound[at + 1] << 8) | (sound[at + 2] << 16) | (uint32_t{sound[at + 3]} << 24);
    if (n > last_number ||
        Bytes(sound.begin() + static_cast<long>(at), sound.begin() + static_cast<long>(at + kSlot)) != slot_of(n)) {
      return false;
    }
    frames->push_back(n);
  }
  return true;
}

enum class Start { kExisting, kNewAfterItsCreate };

struct CrashRow {
  const char* name;
  Start start;
  uint32_t leading;  // empty blocks before the first with frames
  bool close;        // the session ends with FFDClose
  bool traced;       // a log capture is on: every new block has a WriteFile of its own
};

void PrintTo(const CrashRow& row, std::ostream* out) { *out << row.name; }

class HostCrashSession : public ::testing::TestWithParam<CrashRow> {
 protected:
  host::TemporaryFolder temp_;
};

// Killed at every disk-changing call of a session of edits (and its close,
// rebuild included):
// the dictation opens for writing, reads whole, holds every frame that the
// last answered step left in the sound and the step under way did not take
// out, holds no frame that was never written, and closes; a list taken up
// is exactly the one of the last answered step or of the step under way.
TEST_P(HostCrashSession, TheDictationReopensWithEveryAcknowledgedFrame) {
  const CrashRow& row = GetParam();
  const std::string path = temp_.file("memo.dss");
  const std::string dir_path = temp_.file("memo.DIR");
  const uint32_t initial = row.start == Start::kExisting ? kExistingFrames : 0;
  const std::vector<edittest::Model> models = models_of(initial, kSession);
  const uint32_t last_number = kNewFrames + 1000;
  Session session;
  unsigned matched = 0;
  unsigned reset = 0;

  const unsigned runs = crash::every_crash_point(
      [&] {
        std::remove(path.c_str());
        std::remove(dir_path.c_str());
        if (row.start == Start::kExisting) {
          fixture::LayoutOptions options;
          options.leading_empty_blocks = row.leading;
          readtest::write_dictation(path, readtest::frames_of(0, kExistingFrames), options);
        }
      },
      [&] {
        FFD_ERROR error = 99;
        session = Session{};
        session.h = row.start == Start::kExisting ? host::open_existing(path, &error) : host::create_new(path, &error);
        return error == FFD_NOERROR && session.h != 0;
      },
      [&] {
        std::unique_ptr<host::LogCapture> log;
        if (row.traced) log = std::make_unique<host::LogCapture>();
        for (size_t i = 0; i < kSession.size(); ++i) {
          if (!session.run(kSession[i], models[i].length())) {
            std::fprintf(stderr, "step %zu answered an error\n", i);
            return false;
          }
          crash::acknowledge(static_cast<int>(i + 1));
        }
        if (row.close && host::close(session.h) != FFD_NOERROR) return false;
        return true;
      },
      [&](const crash::Run& run) {
        const size_t done = static_cast<size_t>(run.acknowledged);
        const edittest::Model& answered = models[done];
        const edittest::Model& under_way = models[std::min(done + (run.crashed ? 1 : 0), models.size() - 1)];
        host::LogCapture log;
        FFD_ERROR error = 99;
        const FFD_HANDLE h = host::open_existing(path, &error);
        ASSERT_EQ(error, FFD_NOERROR) << "the dictation must open";
        const bool taken_up = log.has("info", "DSS-file matches with directory file.");
        const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 64 * 1024);
        EXPECT_EQ(host::close(h), FFD_NOERROR);
        std::vector<uint32_t> frames;
        ASSERT_TRUE(frames_in(sound, last_number, &frames)) << "a slot holds no frame ever written";
        if (taken_up) {
          ++matched;
          EXPECT_TRUE(sound == sound_of(live_frames(answered)) || sound == sound_of(live_frames(under_way)))
              << "a list taken up is that of a step";
        } else {
          ++reset;
        }
        const std::set<uint32_t> held(frames.begin(), frames.end());
        const std::vector<uint32_t> after = live_frames(under_way);
        const std::set<uint32_t> still(after.begin(), after.end());
        for (const uint32_t n : live_frames(answered)) {
          if (still.count(n) != 0) {
            ASSERT_EQ(held.count(n), 1u) << "acknowledged frame " << n << " is lost";
          }
        }
        // Closed and opened again, the dictation still holds what it held.
        EXPECT_EQ(compact::read_sound(path), sound) << "after the close";
        if (!run.crashed && row.close) {
          EXPECT_EQ(sound, sound_of(live_frames(models.back()))) << "the closed session";
        }
      });
  EXPECT_GT(runs, 10u);
  RecordProperty("crash_points", static_cast<int>(runs - 1));
  RecordProperty("lists_taken_up", static_cast<int>(matched));
  RecordProperty("lists_reset", static_cast<int>(reset));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostCrashSession,
    ::testing::Values(CrashRow{"Existing", Start::kExisting, 0, false, false},
                      CrashRow{"ExistingOneLeadingEmptyBlock", Start::kExisting, 1, false, false},
                      CrashRow{"ExistingTwoLeadingEmptyBlocks", Start::kExisting, 2, false, false},
                      CrashRow{"NewAfterItsCreate", Start::kNewAfterItsCreate, 0, false, false},
                      CrashRow{"ExistingAndItsClose", Start::kExisting, 0, true, false},
                      CrashRow{"ExistingOneLeadingEmptyBlockAndItsClose", Start::kExisting, 1, true, false},
                      CrashRow{"NewAfterItsCreateAndItsClose", Start::kNewAfterItsCreate, 0, true, false},
                      CrashRow{"ExistingTraced", Start::kExisting, 0, false, true},
                      CrashRow{"NewAfterItsCreateTraced", Start::kNewAfterItsCreate, 0, false, true}),
    [](const ::testing::TestParamInfo<CrashRow>& row_info) { return std::string(row_info.param.name); });

}  // namespace
