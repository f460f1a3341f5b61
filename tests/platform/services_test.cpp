// UUIDs, the host callback, the C runtime's generator, folders, the module
// name and the error mode.
#include <dlfcn.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "platform_test.h"

namespace platform_test {
namespace {

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable for the object's lifetime. The name is kept as a pointer, so
  // it must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied before the change below, since setenv and unsetenv may invalidate the pointer that
    // getenv gave.
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // had_ tells a variable that was unset from one that was set but empty; old_ is empty in both
    // cases.
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(Uuid, StringHasWin32FieldOrderInLowerCase) {
  // The first three fields print as numbers, highest digit first, and Data4 byte by byte: FE and
  // DC form the fourth group, "fedc", and the other six bytes the last.
  const UUID uuid = {0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  RPC_CSTR text = nullptr;
  ASSERT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);  // freeing NULL is fine
}

TEST(Uuid, CreatedUuidsAreRandomVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    UUID uuid;
    ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
    RPC_CSTR text = nullptr;
    ASSERT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
    const std::string s(reinterpret_cast<char*>(text));
    RpcStringFreeA(&text);
    ASSERT_EQ(s.size(), 36u);
    for (size_t k = 0; k < s.size(); ++k) {
      // The groups have 8, 4, 4, 4 and 12 digits; with four dashes that makes 36 characters.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(s[k], '-') << s;
      } else {
        // isxdigit accepts capitals too, hence the second check. The casts keep a negative char
        // from reaching these functions, where it would be undefined behaviour.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(s[k])) && !std::isupper(static_cast<unsigned char>(s[k])))
            << s;
      }
    }
    // The version sits in the top nibble of Data3, the variant in Data4[0].
    EXPECT_EQ(uuid.Data3 >> 12, 4) << s;
    // The top two bits must be 1 and 0, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(uuid.Data4[0] & 0xC0, 0x80) << s;
    // Index 14 is the first digit of the third group, which is the top nibble of Data3 in text.
    EXPECT_EQ(s[14], '4') << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// A string that UuidToStringA did not hand out gives an error, and the caller's pointer is left as
// it was, not set to null.
TEST(Uuid, FreeRefusesForeignStrings) {
  char foreign[] = "not ours";
  RPC_CSTR text = reinterpret_cast<RPC_CSTR>(foreign);
  EXPECT_NE(RpcStringFreeA(&text), RPC_S_OK);
  EXPECT_EQ(text, reinterpret_cast<RPC_CSTR>(foreign));
}

struct CallbackRecord {
  int calls = 0;
  HDRVR device = nullptr;
  UINT message = 0;
  DWORD_PTR user = 0, p1 = 0, p2 = 0;
};
// The callback is a plain function without captures, so it reports through this global. Each test
// that uses it resets it first.
CallbackRecord g_record;

void record_callback(HDRVR device, UINT message, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2) {
  ++g_record.calls;
  // Replaces the whole record, so the count raised above is passed back in to survive.
  g_record = {g_record.calls, device, message, user, p1, p2};
}

TEST(DriverCallback, CallsAFunctionSynchronouslyWithItsArguments) {
  g_record = {};
  int device = 0;
  const DWORD_PTR address = reinterpret_cast<DWORD_PTR>(&record_callback);
  EXPECT_TRUE(DriverCallback(address, DCB_FUNCTION, &device, 1021, 0xABCD, 12345, 0));
  EXPECT_EQ(g_record.calls, 1);
  EXPECT_EQ(g_record.device, &device);
  EXPECT_EQ(g_record.message, 1021u);
  EXPECT_EQ(g_record.user, 0xABCDu);
  EXPECT_EQ(g_record.p1, 12345u);
  EXPECT_EQ(g_record.p2, 0u);
  // Flags above the type bits do not change the type.
  EXPECT_TRUE(DriverCallback(address, DCB_FUNCTION | 0x00020000, &device, 1020, 1, 2, 3));
  // The record was not reset between the two calls, so the count goes on from 1.
  EXPECT_EQ(g_record.calls, 2);
  EXPECT_EQ(g_record.p2, 3u);
}

TEST(DriverCallback, NullAddressOrOtherTypesCallNothing) {
  g_record = {};
  const DWORD_PTR address = reinterpret_cast<DWORD_PTR>(&record_callback);
  // Here the type is right and the address is null; in the loop below the address is right and the
  // type is not. Each refusal thus has one cause.
  EXPECT_FALSE(DriverCallback(0, DCB_FUNCTION, nullptr, 1020, 0, 0, 0));
  for (DWORD type : {DCB_NULL, DCB_WINDOW, DCB_TASK, 4u}) {
    EXPECT_FALSE(DriverCallback(address, type, nullptr, 1020, 0, 0, 0)) << type;
  }
  EXPECT_EQ(g_record.calls, 0);
}

TEST(MsRand, MatchesTheMicrosoftRuntime) {
  ms_srand(1);
  EXPECT_EQ(ms_rand(), 41);
  EXPECT_EQ(ms_rand(), 18467);
  EXPECT_EQ(ms_rand(), 6334);
  ms_srand(1);
  EXPECT_EQ(ms_rand(), 41);  // reseeding starts over
  // A 32-bit seed is used whole, and every draw is 15 bits.
  ms_srand(0xDEADBEEF);
  // Repeats the generator beside the real one, with uint32_t wrapping modulo 2^32. For seed 1 the
  // first state is 214013 + 2531011 = 2745024, and shifted right by 16 that gives the 41 expected
  // above.
  uint32_t state = 0xDEADBEEF;
  for (int i = 0; i < 1000; ++i) {
    state = state * 214013u + 2531011u;
    const int value = ms_rand();
    ASSERT_EQ(value, static_cast<int>((state >> 16) & 0x7FFF));
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
  }
}

TEST(LstrcmpiA, ComparesLettersWithoutTheirCase) {
  EXPECT_EQ(lstrcmpiA(".ds2", ".DS2"), 0);
  EXPECT_EQ(lstrcmpiA(".Dss", ".DSS"), 0);
  // '2' sorts before 'S'. In the next line the longer string is the greater, as the shorter is its
  // prefix.
  EXPECT_LT(lstrcmpiA(".DS2", ".DSS"), 0);
  EXPECT_GT(lstrcmpiA(".DSS", ".DS"), 0);
  EXPECT_LT(lstrcmpiA("", ".DSS"), 0);
  EXPECT_EQ(lstrcmpiA(nullptr, ""), 0);
  // These two bytes differ by 0x20, just as ASCII letter pairs do, so folding by that bit alone
  // would wrongly make them equal.
  EXPECT_NE(lstrcmpiA(".DS\xE4", ".DS\xC4"), 0);  // no case folding beyond ASCII
}

TEST(MsLocaltimeS, AnswersTheLocalTimeOrEinval) {
  // 365 days after the epoch. The expected fields come from localtime_r, so the test holds in any
  // time zone.
  const time_t t = 86400 * 365;
  struct tm expected = {};
  ASSERT_NE(localtime_r(&t, &expected), nullptr);
  struct tm local = {};
  EXPECT_EQ(ms_localtime_s(&local, &t), 0);
  EXPECT_EQ(local.tm_year, expected.tm_year);
  EXPECT_EQ(local.tm_yday, expected.tm_yday);
  EXPECT_EQ(local.tm_hour, expected.tm_hour);
  EXPECT_EQ(ms_localtime_s(nullptr, &t), EINVAL);
  EXPECT_EQ(ms_localtime_s(&local, nullptr), EINVAL);
  // A null time also overwrites the result: the fields filled by the successful call above now
  // read -1.
  EXPECT_EQ(local.tm_year, -1);
  EXPECT_EQ(local.tm_mday, -1);
}

TEST(Folders, TempPathEndsInASeparatorAndFollowsWin32SizeRules) {
  const struct {
    const char* tmpdir;
    const char* expected;
  } cases[] = {{"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {nullptr, "/tmp/"}, {"", "/tmp/"}};
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the variable is back to its old value before the next
    // case.
    ScopedEnv env("TMPDIR", c.tmpdir);
    const DWORD length = static_cast<DWORD>(strlen(c.expected));
    char buffer[MAX_PATH];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), length);
    EXPECT_STREQ(buffer, c.expected);
    // Too small by one: the size needed, with the NUL, and nothing written.
    std::memset(buffer, '#', sizeof buffer);
    // The length leaves out the NUL: "/var/tmp/" has 9 characters, so a buffer of 9 is too small
    // and the answer is 10.
    EXPECT_EQ(GetTempPathA(length, buffer), length + 1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetTempPathA(0, nullptr), length + 1);
  }
}

TEST(Folders, SystemDirectoryComesFromTheEnvironment) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"/opt/zundss/etc", "/opt/zundss/etc"},
               {"/opt/zundss/etc//", "/opt/zundss/etc"},
               {nullptr, "/etc/zundss"},
               {"", "/etc/zundss"},
               {"/", "/"}};
  // Trailing slashes are dropped, except that the root stays "/". Unset and empty both give the
  // default folder.
  for (const auto& c : cases) {
    ScopedEnv env("ZUNDSS_SYSTEM_DIR", c.value);
    const UINT length = static_cast<UINT>(strlen(c.expected));
    char buffer[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), length);
    EXPECT_STREQ(buffer, c.expected);
    std::memset(buffer, '#', sizeof buffer);
    // "/opt/zundss/etc" has 15 characters; a size of 15 leaves no room for the NUL, so 16 is
    // answered and the buffer stays untouched.
    EXPECT_EQ(GetSystemDirectoryA(buffer, length), length + 1);
    EXPECT_EQ(buffer[0], '#');
  }
}

TEST(ModuleFileName, NamesTheLibraryOrTheProgram) {
  char buffer[MAX_PATH * 4];
  // Any address inside the platform library names the library.
  const DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(&CreateFileA), buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, strlen(buffer));
  EXPECT_EQ(buffer[0], '/');
  EXPECT_NE(std::strstr(buffer, "libwin32compat.so"), nullptr) << buffer;

  // NULL names the program, as does an address inside it.
  char program[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  EXPECT_NE(std::strstr(program, "platform_tests"), nullptr) << program;
  // Static, so that its address lies in the program's own image; a local would lie on the stack.
  static int in_program = 0;
  ASSERT_GT(GetModuleFileNameA(&in_program, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, program);

  // Too small: truncated, terminated, the size answered.
  char small[8];
  // Eight bytes hold seven characters and the NUL. The answer is 8, not 7, which tells a cut name
  // from one that just fits.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(program, 7));
}

TEST(ErrorMode, KeepsAndAnswersThePreviousMode) {
  const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Checks the mode set above and restores the original in the same call, so later tests do not
  // inherit the change.
  EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS);
}

TEST(LastError, IsPerThread) {
  SetLastError(77);
  std::thread other([] {
    // A new thread starts at 0, not at the 77 of the thread that made it.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(5);
  });
  // Joined before the check, so the other thread's 5 has been set by then and would show if the
  // value were shared.
  other.join();
  EXPECT_EQ(GetLastError(), 77u);
}

}  // namespace
}  // namespace platform_test
