// A recovery file that a close left behind, met at the next open: beside the
// dictation and its .DIR it is unfinished and goes; beside a dictation
// without a .DIR, or in place of a missing one, it is the complete copy and
// takes the dictation's place. And the longest paths that can be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

// A UUID of 36 characters in the 8-4-4-4-12 form that a recovery file's name must carry to be met
// as a copy.
const char kUuid1[] = "0123abcd-0000-4000-8000-0123456789ab";
const char kUuid2[] = "fedc0987-1111-4222-9333-444455556666";

// Asks about the name itself and does not follow a link, so a link counts as present whatever it
// points to.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets the access and the change time alike. The ASSERT leaves only this helper, so a caller runs
// on after a failure, with the failure recorded.
void set_mtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class HostRecovery : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }
  // The copy's name keeps the whole dictation name with its extension, as in
  // memo.dss_<UUID>.recovery, so it lies in the same folder.
  std::string recovery(const char* uuid) const { return dss() + "_" + uuid + ".recovery"; }

  // The sound of a dictation opened read-only, or of a copy.
  Bytes sound_of(const std::string& path) const { return compact::read_sound(path); }

  // The dictation: 120 frames; a copy: frames 200 to 229 of its own.
  Dictation dictation() const { return readtest::write_dictation(dss(), readtest::frames_of(0, 120)); }
  // The copy's frames start at 200 and the dictation's end at 119, so the bytes read tell which of
  // the two files an open used. Both ends of a piece count: 30 frames are {0, 29}. The count must
  // be at least 1, as 0 would wrap count - 1 round to the largest uint32_t.
  Bytes make_copy(const std::string& path, uint32_t count = 30) const {
    std::vector<fixture::Frame> frames;
    for (uint32_t n = 0; n < count; ++n) frames.push_back(fixture::make_frame(0, 200 + n));
    const Dictation c = readtest::write_dictation(path, frames);
    return fixture::expected_host_data(c.frames, {{0, count - 1}});
  }

  // Opens, reads the whole sound and closes again, so what a caller then finds in the folder is
  // the state after the close. A refused open and an empty dictation both give no bytes; the
  // expected error tells them apart.
  Bytes open_and_read(uint32_t access, FFD_ERROR expected = FFD_NOERROR) const {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error, access);
    EXPECT_EQ(error, expected);
    if (h == 0) return {};
    const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 4096);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    return sound;
  }

  fixture::TempDir dir_;
};

TEST_F(HostRecovery, ACopyBesideADictationWithoutItsDirTakesItsPlace) {
  for (uint32_t access : {FFD_ACCESS_READWRITE, FFD_ACCESS_READONLY}) {
    SCOPED_TRACE(access);
    // Clears what the pass before left behind, as its memo.dss now holds the copy's sound.
    for (const std::string& name : compact::folder(dir_.path())) std::remove(dir_.file(name).c_str());
    dictation();
    const Bytes copy = make_copy(recovery(kUuid1));
    // Read before the open, because the recovery name is gone once the copy has taken the
    // dictation's place.
    const Bytes copy_bytes = fixture::read_file(recovery(kUuid1));
    host::LogCapture log;
    EXPECT_TRUE(open_and_read(access) == copy) << "the copy is the sound";
    EXPECT_TRUE(log.has("info", "recovery file of an interrupted close taken up"));
    // Its data blocks as they were; a close for writing renews header fields.
    EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes),
              compact::tail(copy_bytes, compact::kHeaderBytes));
    // One name is left after either kind of open: the copy was moved, not duplicated, and the
    // close left no list or recovery file of its own.
    EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
  }
}

TEST_F(HostRecovery, ACopyBesideTheDictationAndItsDirIsUnfinished) {
  const Dictation d = dictation();
  // The list plays frames 40 to 90 only, so its sound differs both from the whole dictation,
  // frames 0 to 119, and from the copy, frames 200 to 229.
  const std::vector<fixture::DirEntry> list = {fixture::dir_entry_for(d.layout, 40, 90, d.ms())};
  readtest::write_dir(d, list);
  const Bytes listed = fixture::expected_host_data(d.frames, d.layout, list);
  make_copy(recovery(kUuid1));
  // A read-only open reads the dictation in its own order and leaves the
  // files for the next open for writing.
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READONLY) == fixture::expected_host_data(d.frames, {{0, 119}}));
  EXPECT_TRUE(exists(recovery(kUuid1)));

  // The capture starts after the read-only open, so the messages looked for come from the open for
  // writing.
  host::LogCapture log;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  EXPECT_TRUE(log.has("info", "unfinished recovery file removed"));
  EXPECT_TRUE(log.has("info", "DSS-file matches with directory file."));
  // Checked while the dictation is still open: the open removes the copy, not the close.
  EXPECT_FALSE(exists(recovery(kUuid1)));
  EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) == listed);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  // A read-only open goes by the dictation's own order, as seen above, so this shows that the
  // close put the listed frames into the file itself.
  EXPECT_TRUE(sound_of(dss()) == listed);
}

TEST_F(HostRecovery, ACopyInPlaceOfAMissingDictationIsTakenUpAndItsStaleListGoes) {
  const Dictation d = dictation();
  // This list describes the lost dictation's frames 40 to 90. The copy has only 30 frames, so the
  // list must go and not be applied to it.
  readtest::write_dir(d, {fixture::dir_entry_for(d.layout, 40, 90, d.ms())});
  const Bytes copy = make_copy(recovery(kUuid1));
  ASSERT_EQ(std::remove(dss().c_str()), 0);
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READWRITE) == copy);
  EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
}

TEST_F(HostRecovery, OfSeveralCopiesTheNewestIsTakenUpAndTheOthersGo) {
  dictation();
  // Copies of 20 and 25 frames differ in length, so the sound shows which one was taken.
  make_copy(recovery(kUuid1), 20);
  const Bytes newest = make_copy(recovery(kUuid2), 25);
  // The times are set by hand, 100 seconds apart, because two files written in quick succession
  // could carry the same time and leave the newest undecided.
  set_mtime(recovery(kUuid1), 1000000000);
  set_mtime(recovery(kUuid2), 1000000100);
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READWRITE) == newest);
  EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
}

TEST_F(HostRecovery, NamesThatAreNoCopyOfTheDictationAreLeftAlone) {
  const Dictation d = dictation();
  // Each name breaks the pattern in one place: no UUID at all, a last group of 11 digits for 12, a
  // plus sign for the first hyphen, another dictation's extension, and an ending after
  // ".recovery".
  const std::string names[] = {
      dss() + "_not-a-uuid.recovery",
      dss() + "_0123abcd-0000-4000-8000-0123456789a.recovery",
      dss() + "_0123abcd+0000-4000-8000-0123456789ab.recovery",
      dir_.file("memo.ds2_") + kUuid1 + ".recovery",
      dss() + "_" + kUuid1 + ".recovery.old",
  };
  for (const std::string& name : names) make_copy(name);
  // A link and a folder of a copy's name are not taken either.
  const std::string link = recovery(kUuid1);
  // The link leads to a whole dictation under a well-formed name, so only its being a link can
  // keep it from being taken up.
  ASSERT_EQ(symlink(names[0].c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(recovery(kUuid2).c_str(), 0777), 0);
  // No .DIR lies here, so any name wrongly accepted would have replaced these 120 frames.
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READWRITE) == fixture::expected_host_data(d.frames, {{0, 119}}));
  for (const std::string& name : names) EXPECT_TRUE(exists(name)) << name;
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(exists(recovery(kUuid2)));
}

TEST_F(HostRecovery, ANewDictationRemovesTheCopiesOfAFormerOneOfItsName) {
  make_copy(recovery(kUuid1));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  // Were the copy still there, the next open would find it beside a dictation without a .DIR and
  // put the former sound in place of the new dictation.
  EXPECT_FALSE(exists(recovery(kUuid1)));
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READWRITE).empty()) << "the new dictation, empty";
}

TEST_F(HostRecovery, ACopyThatCannotBeTakenUpFailsTheOpen) {
  dictation();
  make_copy(recovery(kUuid1));
  // The copy is found but cannot be moved. The open then fails and does not hand out the older
  // dictation as if it were current.
  win32test_fail("MoveFileExA", 1, ERROR_ACCESS_DENIED);
  host::LogCapture log;
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READWRITE, FFD_FILE_IO_ERROR).empty());
  EXPECT_TRUE(
      log.has_error(ERROR_ACCESS_DENIED, "GetLastError() after MoveFileEx() recovery file -> FFD_FILE_IO_ERROR"));
  // The failed move leaves the copy in place, so a later open can still take it up.
  EXPECT_TRUE(exists(recovery(kUuid1)));
  // Here the search for copies fails, so the open cannot tell whether a newer sound exists.
  win32test_fail("FindFirstFileA", 1, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(open_and_read(FFD_ACCESS_READONLY, FFD_FILE_IO_ERROR).empty()) << "not knowing, the open does not go on";
  // With the failures lifted the same files open, and even a read-only open takes the copy up.
  win32test_reset();
  EXPECT_FALSE(open_and_read(FFD_ACCESS_READONLY).empty());
  EXPECT_FALSE(exists(recovery(kUuid1)));
}

// The close's recovery file is the full path, "_", 36 characters of UUID and
// ".recovery": a path of 213 characters is the longest it can serve. A
// longer one opens for reading only.
TEST_F(HostRecovery, PathsUpTo213CharactersAreWrittenAndClosedLongerOnesOnlyRead) {
  const std::string base = dir_.path() + "/";
  for (size_t length : {213u, 214u, 259u}) {
    SCOPED_TRACE(length);
    // The folder's name pads the path to the wanted length: with a base of 20 characters, 213 - 20
    // - 1 - 8 = 184. A base too long would wrap the unsigned result to a huge number, which the
    // upper check of 255 catches.
    const size_t folder_length = length - base.size() - 1 - std::string("memo.dss").size();
    ASSERT_GT(folder_length, 0u);
    ASSERT_LE(folder_length, 255u);
    const std::string folder = base + std::string(folder_length, 'f');
    mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/memo.dss";
    ASSERT_EQ(path.size(), length);

    FFD_ERROR error = 99;
    host::LogCapture log;
    FFD_HANDLE h = host::create_new(path, &error);
    if (length > 213) {
      EXPECT_EQ(error, FFD_INVALID_PATH);
      EXPECT_EQ(h, 0u);
      EXPECT_TRUE(log.has_error(FFD_INVALID_PATH,
                                "FFD_INVALID_PATH a path longer than 213 characters cannot be opened for writing"));
      EXPECT_TRUE(compact::folder(folder).empty()) << "nothing made";
      // Written by the fixture and not through the host, which has just refused to create a file
      // at this path.
      const Dictation d = readtest::write_dictation(path, readtest::frames_of(0, 50));
      h = host::open_existing(path, &error);
      EXPECT_EQ(error, FFD_INVALID_PATH);
      EXPECT_EQ(h, 0u);
      h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
      EXPECT_EQ(error, FFD_NOERROR);
      EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) ==
                  fixture::expected_host_data(d.frames, {{0, 49}}));
      EXPECT_EQ(host::close(h), FFD_NOERROR);
      EXPECT_EQ(compact::folder(folder), std::vector<std::string>{"memo.dss"});
      continue;
    }
    ASSERT_EQ(error, FFD_NOERROR);
    // Written, then cut, so that the close rebuilds through a recovery file.
    const std::vector<fixture::Frame> frames = readtest::frames_of(0, 60);
    Bytes slots = fixture::host_slots(frames);
    ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()), slots.data()),
              FFD_NOERROR);
    uint32_t real = 0;
    // The delete works from the position on, so it is set to the start to cut the first frames.
    ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
    // Ten slots of 42 bytes: frames 0 to 9 go, and 10 to 59 are what the closed file must hold.
    ASSERT_EQ(host::on(h).delete_data(10 * 42), FFD_NOERROR);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(compact::folder(folder), std::vector<std::string>{"memo.dss"});
    EXPECT_TRUE(compact::read_sound(path) == fixture::expected_host_data(frames, {{10, 59}}));
  }
}

}  // namespace
