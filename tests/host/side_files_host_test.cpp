// Side files in a folder that others can write: a link planted at the name
// of the directory file, the recovery file or a Save As target is never
// followed, whatever the open mode, and at no moment of the work (the
// open, a flush, the close); files get the modes a user expects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

constexpr uint8_t kId = 0;  // 12000 Hz, 41-byte frames

FFD_ERROR write_frames(FFD_HANDLE h, uint32_t count, uint32_t first) {
  Bytes buffer = fixture::host_slots(fixture::make_frames(kId, count, first));
  return host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()), buffer.data());
}

FFD_ERROR save_as(FFD_HANDLE h, const std::string& target) { return host::on(h).save_as(target.c_str()); }

// Deletes `frames` frames from the current position.
FFD_ERROR delete_data(FFD_HANDLE h, uint32_t frames) {
  return host::on(h).delete_data(static_cast<uint32_t>(frames * fixture::slot_size(kId)));
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

enum class Planted { Symlink, DanglingSymlink, HardLink };

const char* name_of(Planted p) {
  switch (p) {
    case Planted::Symlink:
      return "symbolic link";
    case Planted::DanglingSymlink:
      return "dangling symbolic link";
    case Planted::HardLink:
      return "hard link";
  }
  return "";
}

// Another file of the user, which a link planted beside a dictation leads to.
class Victim {
 public:
  explicit Victim(const fixture::TempDir& dir) : path_(dir.file("thesis.txt")) {}
  const std::string& path() const { return path_; }
  const Bytes& content() const { return content_; }

  // Plants `link` as `kind` of link to the victim (created for all but the
  // dangling link).
  void plant(const std::string& link, Planted kind) const {
    if (kind != Planted::DanglingSymlink) fixture::write_file(path_, content_);
    const int result =
        kind == Planted::HardLink ? ::link(path_.c_str(), link.c_str()) : symlink(path_.c_str(), link.c_str());
    ASSERT_EQ(result, 0) << link;
  }
  // Puts a symbolic link to the victim in place of `name`, in one step.
  void replace_by_link(const std::string& name) const {
    fixture::write_file(path_, content_);
    const std::string temporary = name + ".planting";
    ASSERT_EQ(symlink(path_.c_str(), temporary.c_str()), 0);
    ASSERT_EQ(rename(temporary.c_str(), name.c_str()), 0);
  }
  void expect_untouched(Planted kind) const {
    if (kind == Planted::DanglingSymlink) {
      EXPECT_FALSE(exists(path_)) << "nothing was created through the link";
    } else {
      EXPECT_EQ(fixture::read_file(path_), content_) << "the link's target was changed";
    }
  }

 private:
  std::string path_;
  Bytes content_ = Bytes(700, 'v');
};

class SideFiles : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }
  std::string dir_file() const { return dir_.file("memo.DIR"); }

  fixture::TempDir dir_;
  Victim victim_{dir_};
};

TEST_F(SideFiles, ALinkAtTheDirectoryFileNameIsReplacedOrLeftAloneButNeverFollowed) {
  const struct {
    uint32_t creation;
    uint32_t access;
  } modes[] = {
      {FFD_CREATE_NEW, FFD_ACCESS_READWRITE},
      {FFD_OPEN_EXISTING, FFD_ACCESS_READWRITE},
      {FFD_OPEN_EXISTING, FFD_ACCESS_READONLY},
  };
  for (Planted planted : {Planted::Symlink, Planted::DanglingSymlink, Planted::HardLink}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(testing::Message() << name_of(planted) << ", creation " << m.creation << ", access " << m.access);
      unlink(dss().c_str());
      unlink(dir_file().c_str());
      unlink(victim_.path().c_str());
      if (m.creation == FFD_OPEN_EXISTING) readtest::write_dictation(dss(), readtest::frames_of(kId, 30));
      victim_.plant(dir_file(), planted);

      FFD_ERROR error = 99;
      FFD_OPEN_INFO info = host::open_info();
      const FFD_HANDLE h = host::create_file(dss(), m.access, m.creation, &info, &error);
      ASSERT_EQ(error, FFD_NOERROR);
      ASSERT_NE(h, 0u);
      victim_.expect_untouched(planted);
      const bool writable = m.access == FFD_ACCESS_READWRITE;
      if (writable) {
        // The link made way for a directory file of the dictation's own,
        // which every flush writes.
        EXPECT_FALSE(is_symlink(dir_file()));
        ASSERT_EQ(write_frames(h, 20, 100), FFD_NOERROR);
        EXPECT_EQ(fixture::read_file(dir_file()).size(), 65536u);
        victim_.expect_untouched(planted);
      }
      ASSERT_EQ(host::close(h), FFD_NOERROR);
      victim_.expect_untouched(planted);
      if (writable) {
        EXPECT_FALSE(exists(dir_file())) << "the close deletes its own directory file";
      } else {
        // A read-only open touches no side file.
        EXPECT_EQ(exists(dir_file()), true);
        EXPECT_EQ(is_symlink(dir_file()), planted != Planted::HardLink);
      }
      const FFD_HANDLE again = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
      ASSERT_EQ(error, FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(again) / fixture::slot_size(kId),
                (m.creation == FFD_OPEN_EXISTING ? 30u : 0u) + (writable ? 20u : 0u));
      host::close(again);
    }
  }
}

TEST_F(SideFiles, ALinkThatCannotBeRemovedFailsTheOpen) {
  for (uint32_t creation : {FFD_CREATE_NEW, FFD_OPEN_EXISTING}) {
    SCOPED_TRACE(creation);
    unlink(dss().c_str());
    unlink(dir_file().c_str());
    unlink(victim_.path().c_str());
    if (creation == FFD_OPEN_EXISTING) readtest::write_dictation(dss(), readtest::frames_of(kId, 30));
    victim_.plant(dir_file(), Planted::Symlink);
    // As in a folder with the sticky bit, where the link is someone else's.
    win32test_fail("DeleteFileA", 1, ERROR_ACCESS_DENIED);
    FFD_ERROR error = 99;
    FFD_OPEN_INFO info = host::open_info();
    const FFD_HANDLE h = host::create_file(dss(), FFD_ACCESS_READWRITE, creation, &info, &error);
    EXPECT_EQ(error, FFD_FILE_IO_ERROR);
    EXPECT_EQ(h, 0u);
    victim_.expect_untouched(Planted::Symlink);
    EXPECT_TRUE(is_symlink(dir_file()));
    win32test_reset();
  }
}

TEST_F(SideFiles, ALinkPutInPlaceOfTheDirectoryFileWhileOpenIsNotFollowedByTheFlushes) {
  readtest::write_dictation(dss(), readtest::frames_of(kId, 30));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  // The flush closes the directory file and opens it again: another
  // program swaps a link in just before it is opened again.
  struct Context {
    const Victim* victim;
    std::string name;
  } context{&victim_, dir_file()};
  win32test_reset();
  win32test_before(
      "CreateFileA", 1,
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->victim->replace_by_link(ctx->name);
      },
      &context);
  write_frames(h, 20, 100);
  EXPECT_EQ(win32test_calls("CreateFileA"), 1u) << "the flush opened the directory file again";
  victim_.expect_untouched(Planted::Symlink);
  // The next flush finds no file of its own to write to: the edit is refused.
  EXPECT_EQ(write_frames(h, 20, 200), FFD_FILE_IO_ERROR);
  victim_.expect_untouched(Planted::Symlink);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  victim_.expect_untouched(Planted::Symlink);
  EXPECT_FALSE(exists(dir_file())) << "the close removes the link, not what it leads to";
  const FFD_HANDLE again = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
  ASSERT_EQ(error, FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(again) / fixture::slot_size(kId), 50u);
  host::close(again);
}

TEST_F(SideFiles, ALinkAtTheRecoveryFileNameFailsTheRebuildAndIsNotFollowed) {
  readtest::write_dictation(dss(), readtest::frames_of(kId, 30));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(delete_data(h, 10), FFD_NOERROR);
  const Bytes dictation = fixture::read_file(dss());
  // The recovery file's name is known once it is logged, just before the
  // rebuild creates the file.
  host::LogCapture log;
  struct Context {
    host::LogCapture* log;
    const Victim* victim;
    std::string planted;
  } context{&log, &victim_, ""};
  win32test_before(
      "CreateFileA", 1,
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        for (const xzunlog_record& r : ctx->log->records()) {
          if (std::string("value") == r.kind && std::string("szTempFilePath") == r.name) ctx->planted = r.text;
        }
        if (!ctx->planted.empty()) ctx->victim->plant(ctx->planted, Planted::Symlink);
      },
      &context);
  EXPECT_EQ(host::close(h), FFD_FILE_IO_ERROR);
  ASSERT_FALSE(context.planted.empty()) << "the rebuild named its recovery file";
  EXPECT_TRUE(is_symlink(context.planted));
  victim_.expect_untouched(Planted::Symlink);
  EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes),
            compact::tail(dictation, compact::kHeaderBytes))
      << "the dictation keeps its audio";
  EXPECT_TRUE(exists(dir_file())) << "and its list, for the next open";
}

TEST_F(SideFiles, SaveAsCreatesItsCopyExclusivelyEvenWhenANameAppearsAfterTheChecks) {
  readtest::write_dictation(dss(), readtest::frames_of(kId, 30));
  const std::string target = dir_.file("copy.dss");
  struct Case {
    const char* what;
    Planted planted;
    bool link;  // else a file of someone else's
  } cases[] = {
      {"symbolic link", Planted::Symlink, true},
      {"dangling symbolic link", Planted::DanglingSymlink, true},
      {"file", Planted::Symlink, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(target.c_str());
    unlink(victim_.path().c_str());
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    // The name is free when Save As looks at it; between its checks and the
    // creation another program takes it.
    struct Context {
      const Case* c;
      const Victim* victim;
      std::string target;
    } context{&c, &victim_, target};
    win32test_before(
        "GetDiskFreeSpaceExA", 1,
        [](void* p) {
          auto* ctx = static_cast<Context*>(p);
          if (ctx->c->link) {
            ctx->victim->plant(ctx->target, ctx->c->planted);
          } else {
            fixture::write_file(ctx->target, Bytes(10, 'o'));
          }
        },
        &context);
    EXPECT_EQ(save_as(h, target), FFD_FILE_ALREADY_EXISTS);
    EXPECT_EQ(win32test_calls("GetDiskFreeSpaceExA"), 1u);
    if (c.link) {
      victim_.expect_untouched(c.planted);
      EXPECT_TRUE(is_symlink(target));
    } else {
      EXPECT_EQ(fixture::read_file(target), Bytes(10, 'o'));
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    win32test_reset();
  }
}

TEST_F(SideFiles, DocumentsFollowTheUmaskAndTheSnapshotIsTheOwnersAlone) {
  host::TemporaryFolder tmp;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    for (const std::string& name : compact::folder(dir_.path())) unlink(dir_.file(name).c_str());
    const mode_t old = umask(mask);
    const mode_t document = 0666 & ~mask;
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::create_new(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    EXPECT_EQ(mode_of(dss()), document);
    ASSERT_EQ(write_frames(h, 30, 0), FFD_NOERROR);
    EXPECT_EQ(mode_of(dir_file()), document);
    ASSERT_EQ(host::on(h).store_actual_file_status(), FFD_NOERROR);
    const std::vector<std::string> snapshots = compact::folder(tmp.path());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(mode_of(tmp.file(snapshots[0])), 0600u & ~mask) << "never readable by others";
    ASSERT_EQ(save_as(h, "copy.dss"), FFD_NOERROR);
    EXPECT_EQ(mode_of(dir_.file("copy.dss")), document);
    // A delete makes the close rebuild: the recovery file becomes the dictation.
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
    ASSERT_EQ(delete_data(h, 5), FFD_NOERROR);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    umask(old);
    EXPECT_EQ(mode_of(dss()), document);
  }
}

}  // namespace
