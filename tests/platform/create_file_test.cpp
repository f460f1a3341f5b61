// CreateFileA dispositions, file modes, the read-only attribute and
// FILE_FLAG_DELETE_ON_CLOSE.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_test.h"

namespace platform_test {
namespace {

using CreateFile = PlatformTest;

// Drives a Windows-style CreateFileA on a POSIX system and checks each outcome twice over: through
// the returned handle and last error, and through what stat, the umask and the file's bytes show.
// The table-driven tests rebuild their files for each row, so rows don't depend on their order.
// Calls that change process-wide state, such as umask, chdir and the descriptor limit, are undone
// straight after the open or confined to a forked child. The last error is read right after the
// call under test, because a later call into the layer may replace it.
TEST_F(CreateFile, DispositionsBehaveAsOnWindows) {
  const struct {
    DWORD disposition;
    bool existing;
    bool opens;
    DWORD error;  // the failure's, or the last error after success
    // A null content means that no file may exist afterwards, while an empty string means that an
    // empty file must.
    const char* content;
  } cases[] = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, true, NO_ERROR, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, true, NO_ERROR, ""},
      {OPEN_EXISTING, true, true, NO_ERROR, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_ALWAYS, false, true, NO_ERROR, ""},
      {TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.existing ? " on a file" : " on nothing"));
    // The result is ignored, since there may be nothing to delete, as on the first row.
    DeleteFileA(path("f").c_str());
    if (c.existing) make_file("f", "old");
    // With a nonzero code planted first, a row that expects NO_ERROR passes only if the successful
    // open itself resets the last error.
    SetLastError(12345);
    HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content == nullptr) {
      EXPECT_FALSE(exists("f"));
    } else {
      EXPECT_EQ(read_whole("f"), c.content);
    }
  }
}

TEST_F(CreateFile, InvalidDispositionIsRefused) {
  // The valid dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 and 6 are the
  // nearest values outside.
  for (DWORD disposition : {0u, 6u}) {
    EXPECT_EQ(open("f", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(exists("f"));
}

TEST_F(CreateFile, NewFilesGet0666LessTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    const mode_t old = umask(mask);
    // The mask is printed in decimal, so 022 gives "f18". Each mask thus gets its own name, which
    // CREATE_NEW needs.
    const std::string name = "f" + std::to_string(mask);
    HANDLE h = open(name, GENERIC_WRITE, 0, CREATE_NEW);
    // The umask belongs to the whole process. It is restored before the assertion, because a
    // failing ASSERT leaves the test at once.
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(path(name).c_str(), &st), 0);
    // For example, 0666 less 022 is 0644, and less 077 it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
  }
}

// A template hands its permission bits to a file the call creates, whatever
// the umask, for every disposition that may create; an existing file keeps
// its own.
TEST_F(CreateFile, ATemplateGivesANewFileItsPermissionBits) {
  // The modes are picked so that a umask wrongly applied would show: 0640 under 077 would shrink
  // to 0600, and 0664 under 022 to 0644.
  const struct {
    mode_t template_mode;
    mode_t mask;
    DWORD disposition;
    bool existing;
    mode_t expected;
  } cases[] = {
      {0600, 022, CREATE_NEW, false, 0600},    {0640, 077, CREATE_NEW, false, 0640},
      {0664, 022, CREATE_ALWAYS, false, 0664}, {0604, 0, OPEN_ALWAYS, false, 0604},
      {0600, 022, CREATE_ALWAYS, true, 0644},  {0600, 022, OPEN_ALWAYS, true, 0644},
      {0600, 022, OPEN_EXISTING, true, 0644},  {0600, 022, TRUNCATE_EXISTING, true, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "template " << c.template_mode << ", umask " << c.mask
                                    << ", disposition " << c.disposition << (c.existing ? " on a file" : ""));
    DeleteFileA(path("t").c_str());
    DeleteFileA(path("f").c_str());
    make_file("t", "template");
    // chmod sets the exact bits, which the umask does not touch.
    ASSERT_EQ(chmod(path("t").c_str(), c.template_mode), 0);
    if (c.existing) {
      make_file("f", "old");
      // 0644 differs from the template's 0600 in these rows, so bits copied onto an existing file
      // would be noticed.
      ASSERT_EQ(chmod(path("f").c_str(), 0644), 0);
    }
    HANDLE tmpl = open("t", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(tmpl, INVALID_HANDLE_VALUE);
    const mode_t old = umask(c.mask);
    HANDLE h = CreateFileA(path("f").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, tmpl);
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct stat st;
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    // The mask 07777 also covers the set-ID and sticky bits, so none of those may appear either.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << "while the handle is open";
    CloseHandle(h);
    CloseHandle(tmpl);
  }
}

// The template's owner and group go with its bits where they can (root may
// give a file any owner); a group that the file cannot take gets no access.
TEST_F(CreateFile, ATemplateGivesItsOwnerAndGroupOrNoGroupAccess) {
  make_file("t", "template");
  ASSERT_EQ(chmod(path("t").c_str(), 0660), 0);
  const bool privileged = geteuid() == 0;
  // Root's own ids are normally 0, so 4321 can only have come from the template. Without root, the
  // expected owner and group are simply the caller's own.
  const uid_t owner = privileged ? 4321 : geteuid();
  const gid_t group = privileged ? 4321 : getegid();
  if (privileged) {
    ASSERT_EQ(chown(path("t").c_str(), owner, group), 0);
  }
  HANDLE tmpl = open("t", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(tmpl, INVALID_HANDLE_VALUE);
  HANDLE h = CreateFileA(path("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, tmpl);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // A group the caller is no member of, unless it is root: without it the
  // new file keeps the caller's group and loses the group's bits.
  if (!privileged) {
    struct stat tst;
    ASSERT_EQ(stat("/", &tst), 0);
    if (tst.st_gid != getegid() && chown(path("t").c_str(), static_cast<uid_t>(-1), tst.st_gid) == 0) {
      HANDLE h2 = CreateFileA(path("g").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, tmpl);
      ASSERT_NE(h2, INVALID_HANDLE_VALUE);
      CloseHandle(h2);
      ASSERT_EQ(stat(path("g").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0070, 0u);
    }
  }
  CloseHandle(tmpl);
}

TEST_F(CreateFile, ATemplateMustBeAFileHandleThatReads) {
  make_file("t", "template");
  HANDLE writer = open("t", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The first two values name no open handle. The third is a live handle without read access,
  // which must be told apart by its error code.
  const struct {
    HANDLE tmpl;
    DWORD error;
  } cases[] = {{INVALID_HANDLE_VALUE, ERROR_INVALID_HANDLE},
               {reinterpret_cast<HANDLE>(0x7654321), ERROR_INVALID_HANDLE},
               {writer, ERROR_ACCESS_DENIED}};
  for (const auto& c : cases) {
    EXPECT_EQ(CreateFileA(path("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, c.tmpl), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    // The template has to be checked before the file is created, or a refused call would leave an
    // empty "f" behind and the next CREATE_NEW would meet it.
    EXPECT_FALSE(exists("f")) << "nothing is created";
  }
  CloseHandle(writer);
}

TEST_F(CreateFile, ReadOnlyAttributeRefusesWritingAndDeleting) {
  HANDLE h = open("ro", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle that creates the file may still fill it.
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(path("ro").c_str()), FILE_ATTRIBUTE_READONLY);

  // These are the dispositions that can open an existing file. Two of them would empty it, so the
  // content check below proves that the refusal comes before any truncation.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(open("ro", GENERIC_WRITE, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
  }
  EXPECT_FALSE(DeleteFileA(path("ro").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_whole("ro"), "abc");

  // The attribute bars writing only; a plain reader still gets in.
  h = open("ro", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(CreateFile, DeleteOnCloseRemovesTheFileWhenItsHandleCloses) {
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING}) {
    // The creating dispositions start from nothing, because the round before has removed the file.
    // OPEN_EXISTING needs one made for it.
    if (disposition == OPEN_EXISTING) make_file("tmp", "data");
    HANDLE h = open("tmp", GENERIC_READ | GENERIC_WRITE, 0, disposition, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << disposition;
    EXPECT_TRUE(exists("tmp"));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(exists("tmp")) << disposition;
  }
}

TEST_F(CreateFile, DeleteOnCloseSparesAFileThatTookTheName) {
  HANDLE h = open("tmp", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name is freed while the handle is still open, so another file can take it before the
  // close.
  ASSERT_TRUE(DeleteFileA(path("tmp").c_str()));
  make_file("tmp", "someone else's");
  // The close must recognise that the name now belongs to a different file; deleting by path alone
  // would remove the newcomer.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(read_whole("tmp"), "someone else's");
}

TEST_F(CreateFile, RelativePathsAndDeleteOnCloseAfterChdir) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir().c_str()), 0);
  HANDLE h = CreateFileA("rel", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // Going back before the close means that "rel" no longer resolves to the file from the current
  // directory. The deletion works only if the layer keeps hold of the place where the file was
  // opened.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(exists("rel"));
  CloseHandle(h);
  EXPECT_FALSE(exists("rel"));
}

TEST_F(CreateFile, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  make_file("f");
  const std::string name = path("f");
  // The lowered limit would hamper the rest of the test run, so it is set in a child.
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit limit = {32, 32};
    setrlimit(RLIMIT_NOFILE, &limit);
    // The handles are kept open on purpose. With a limit of 32 descriptors, 64 opens are certain
    // to run out.
    for (int i = 0; i < 64; ++i) {
      HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      // The exit status carries the error back to the parent. It keeps only 8 bits, which is
      // enough for ERROR_TOO_MANY_OPEN_FILES (4).
      if (h == INVALID_HANDLE_VALUE) _exit(static_cast<int>(GetLastError()));
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_TOO_MANY_OPEN_FILES));
}

}  // namespace
}  // namespace platform_test
