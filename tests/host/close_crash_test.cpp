// Crash safety of the close: a helper process is killed just before each
// disk-changing call of a close (its rebuild included), and the next open
// must take up the sound that the host had before the close, whole, with
// no side file left once that open has closed again.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "crash_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

bool write(FFD_HANDLE h, const std::vector<fixture::Frame>& frames, uint32_t method = FFD_METHOD_INSERT) {
  Bytes buffer = fixture::host_slots(frames);
  return host::on(h).write_data(method, static_cast<uint32_t>(buffer.size()), buffer.data()) == FFD_NOERROR;
}

class HostCloseCrash : public ::testing::Test {
 protected:
  std::string dss() const { return temp_.file("memo.dss"); }

  // After a crash at or after step `from` (the close), the next open for
  // writing holds `sound`, and after its close nothing but the dictation is
  // left, holding the sound too. Before the close's commit (the .DIR is
  // still there) the next open meets what a crash just before the close
  // leaves: the list of the last flush, taken up when it matches the file,
  // else reset to the file in its own order (`unmatched`, when not empty).
  std::function<void(const crash::Run&)> expect_sound_from(int from, const std::function<Bytes()>& sound,
                                                           const std::function<Bytes()>& unmatched = nullptr) {
    return [this, from, sound, unmatched](const crash::Run& run) {
      if (run.acknowledged < from) return;
      const bool committed = !std::ifstream(temp_.file("memo.DIR")).good();
      const Bytes expected = committed || !unmatched ? sound() : unmatched();
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(dss(), &error);
      ASSERT_EQ(error, FFD_NOERROR);
      EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 64 * 1024) == expected)
          << "the sound at the next open";
      ASSERT_EQ(host::close(h), FFD_NOERROR);
      EXPECT_TRUE(compact::read_sound(dss()) == expected) << "the sound after its close";
      // A snapshot of a process that died stays in the temporary folder.
      std::vector<std::string> left;
      for (const std::string& name : compact::folder(temp_.path())) {
        if (!(run.crashed && name.size() > 4 && name.compare(name.size() - 4, 4, ".csf") == 0)) left.push_back(name);
      }
      EXPECT_EQ(left, std::vector<std::string>{"memo.dss"}) << "no side file left";
      closes_checked_ += run.crashed ? 1 : 0;
    };
  }

  host::TemporaryFolder temp_;  // the dictation's folder and the snapshots'
  unsigned closes_checked_ = 0;
};

TEST_F(HostCloseCrash, ARebuildOfAListTakenOverKeepsTheSoundAtEveryCrashPoint) {
  Dictation d;
  std::vector<fixture::DirEntry> list;
  const unsigned runs = crash::every_crash_point(
      [&] {
        compact::empty_folder(temp_.path());
        d = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
        list = compact::entries_for(d, {{d.frame(5, 0), 119}, {0, d.frame(5, 0) - 1}});
        readtest::write_dir(d, list);
      },
      [&] {
        FFD_ERROR error = 99;
        const FFD_HANDLE h = host::open_existing(dss(), &error);
        if (error != FFD_NOERROR) return false;
        crash::acknowledge(1);
        return host::close(h) == FFD_NOERROR;
      },
      expect_sound_from(1, [&] { return fixture::expected_host_data(d.frames, d.layout, list); }));
  // The header writes, the copy's create, writes and flush, the .DIR's
  // deletion and the rename.
  EXPECT_GE(closes_checked_, 7u);
  EXPECT_GT(runs, closes_checked_);
}

TEST_F(HostCloseCrash, EditSessionsClosedAtEveryCrashPointKeepEveryAcknowledgedFrame) {
  const std::vector<fixture::Frame> frames = readtest::frames_of(0, 200);
  auto part = [&](uint32_t first, uint32_t count) {
    return std::vector<fixture::Frame>(frames.begin() + first, frames.begin() + first + count);
  };
  const struct {
    const char* what;
    std::function<bool(FFD_HANDLE)> edits;   // a new dictation's session before its close
    std::vector<fixture::FrameRange> sound;  // by frame numbers as written
    std::vector<fixture::FrameRange> unmatched;
  } sessions[] = {
      {"recorded in one go: closed in place", [&](FFD_HANDLE h) { return write(h, part(0, 60)); }, {{0, 59}}, {}},
      {"a second piece put in front: rebuilt",
       [&](FFD_HANDLE h) {
         uint32_t real = 0;
         return write(h, part(0, 50)) && readtest::seek(h, 0, &real) == FFD_NOERROR && write(h, part(50, 25));
       },
       {{50, 74}, {0, 49}},
       {}},
      {"a range deleted and a snapshot stored: rebuilt, the snapshot deleted",
       [&](FFD_HANDLE h) {
         uint32_t real = 0;
         return write(h, part(0, 70)) && readtest::seek(h, 20 * 42, &real) == FFD_NOERROR &&
                host::on(h).delete_data(30 * 42) == FFD_NOERROR &&
                host::on(h).store_actual_file_status() == FFD_NOERROR;
       },
       // The split pieces share blocks with the deleted one; the list still
       // holds every block of the file and is taken up.
       {{0, 19}, {50, 69}},
       {}},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.what);
    closes_checked_ = 0;
    crash::every_crash_point([&] { compact::empty_folder(temp_.path()); },
                             [&] {
                               FFD_ERROR error = 99;
                               const FFD_HANDLE h = host::create_new(dss(), &error);
                               if (error != FFD_NOERROR || !session.edits(h)) return false;
                               crash::acknowledge(1);
                               return host::close(h) == FFD_NOERROR;
                             },
                             expect_sound_from(
                                 1, [&] { return fixture::expected_host_data(frames, session.sound); },
                                 session.unmatched.empty() ? std::function<Bytes()>() : std::function<Bytes()>([&] {
                                   return fixture::expected_host_data(frames, session.unmatched);
                                 })));
    EXPECT_GE(closes_checked_, 2u);
  }
}

}  // namespace
