/*
 * Exercises finding, reading, writing and deleting a saved login token, and choosing between
 * tokens given by flag, environment and file. The fixture gives the tests a temporary home and an
 * environment object naming it; the functions under test take that object as an argument. Tests
 * arrange files, modes or owners under the home, call one of these functions, then compare the
 * token or the exact error text, and often the directory's contents and modes as well. The
 * POSIX-only parts also change process-wide state, the file-creation mask and the file-size limit,
 * and must restore it before later checks run.
 */
#include "cmd/config.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/text.h"
#include "lib/os/file.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace brindlecove {
namespace {

namespace fs = std::filesystem;

// Parse errors end with this text, while read, write and directory errors are expected without it.
constexpr std::string_view kHint = " (run 'brindlecove logout' to remove it)";

using testsupport::kHasFileModes;
using testsupport::kHomeVariable;
using testsupport::modeOf;
using testsupport::setMode;

// Binary mode keeps line endings as stored, so a comparison with "\n" holds on Windows too. A file
// that cannot be opened gives an empty string, not an error.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home directory of its own for every test, and an environment that points at it.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override { env_.set(kHomeVariable, home_.string()); }

  fs::path loginDir() const { return home_ / ".config" / "brindlecove"; }
  fs::path file() const { return loginDir() / "config.json"; }

  // The file in a login directory of the owner's only, as login makes it.
  void writeFile(std::string_view content) const {
    // Creates missing parents as well and accepts a directory that already exists, so a test may
    // call this repeatedly; each call then replaces the file's content.
    fs::create_directories(loginDir());
    // Loading refuses a directory that group or others may write. Under a mask of 0002 a new
    // directory would get 0775 and the load would fail for a reason the test did not intend.
    setMode(loginDir(), 0700);
    std::ofstream(file(), std::ios::binary) << content;
  }
  // Lets a test show that a save leaves nothing beside config.json, such as a partly written file.
  // Directory order is unspecified, so comparing the result directly is sound only while one name
  // is expected.
  std::vector<std::string> loginDirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(loginDir()))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Turns either outcome into text, so a load that wrongly succeeds shows up as a readable
  // mismatch instead of an access to an error that is not there. Some tests also use the success
  // text to check the token.
  std::string errorOf(const base::Result<std::string>& result) const {
    return result ? "(no error, token " + *result + ")" : result.error().message();
  }

  // Must stay above home_, which refers to the path inside this object; members are initialized in
  // the order they are declared.
  testsupport::TempDir tempHome_{"config_test"};
  const fs::path& home_ = tempHome_.path();
  os::Environment env_;
};

// Member names match without regard to case, and a later match overrides an earlier one: "first"
// under token, then "second" under Token, gives "second". A later null changes nothing, so "abc"
// survives it. Unicode white space around the value is trimmed, and a value of white space alone
// gives an empty token, which is a success and not an error.
TEST_F(ConfigTest, ReadsTheTokenFromTheFirstMatchingMembersInTurn) {
  const struct {
    std::string_view content;
    std::string_view token;
  } cases[] = {
      {R"({"token":"abc"})", "abc"},
      {R"({"Token":"abc"})", "abc"},
      {R"({"TOKEN":"abc"})", "abc"},
      {"{\"to\u212Aen\":\"abc\"}", "abc"},  // Kelvin sign folds to K
      {R"({"to\u212aen":"abc"})", "abc"},
      {R"({"token":"abc","token":null})", "abc"},
      {R"({"token":"first","Token":"second"})", "second"},
      {R"({"TOKEN":"first","token":"second"})", "second"},
      {R"({"token":" \t abc\u00a0\u3000 "})", "abc"},
      {R"({"token":"a<b>&c"})", "a<b>&c"},
      {" \r\n\t{\"token\":\"abc\"} \r\n\t", "abc"},
      {R"({"token":" \u0085 "})", ""},
      {R"({"tokens":1,"other":[{}],"":true})", ""},
      {"{}", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    writeFile(c.content);
    const auto token = loadConfigToken(env_);
    // Stops at the first failed load, because the next line dereferences the result.
    ASSERT_TRUE(token) << c.content << ": " << token.error().message();
    EXPECT_EQ(*token, c.token) << c.content;
  }
}

TEST_F(ConfigTest, ContentThatHoldsNoLoginIsAParseError) {
  // An empty reason stands for whatever the JSON reader says about malformed input.
  const struct {
    std::string_view content;
    std::string_view reason;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {R"("abc")", "found a string instead of an object"},
      {"12", "found a number instead of an object"},
      {"true", "found a boolean instead of an object"},
      {R"([{"token":"abc"}])", "found an array instead of an object"},
      {R"({"token":1})", R"(member "token" is a number, not a string)"},
      {R"({"Token":false})", R"(member "Token" is a boolean, not a string)"},
      {R"({"token":{}})", R"(member "token" is an object, not a string)"},
      {R"({"TOKEN":["abc"]})", R"(member "TOKEN" is an array, not a string)"},
      {R"({"token":"abc","token":2})", R"(member "token" is a number, not a string)"},
      {"\xEF\xBB\xBF{\"token\":\"abc\"}", ""},
      {R"({"token":"abc"}{})", ""},
      {R"({"token":"abc"} x)", ""},
      {R"({"token":"abc")", ""},
      {"{'token':'abc'}", ""},
  };
  // The file path is the same for all cases, so the prefix can be built once.
  const std::string prefix = "parse " + file().string() + ": ";
  for (const auto& c : cases) {
    writeFile(c.content);
    const std::string message = errorOf(loadConfigToken(env_));
    if (c.reason.empty()) {
      // The size check requires some reason between prefix and hint without fixing the JSON
      // reader's wording; the two other checks alone would accept a message with nothing in
      // between.
      EXPECT_TRUE(message.starts_with(prefix) && message.ends_with(kHint) &&
                  message.size() > prefix.size() + kHint.size())
          << c.content << ": " << message;
    } else {
      EXPECT_EQ(message, prefix + std::string(c.reason) + std::string(kHint)) << c.content;
    }
  }
}

TEST_F(ConfigTest, MissingFileOrDirectoryMeansNoLogin) {
  const auto expectNoToken = [&](std::string_view situation) {
    const auto token = loadConfigToken(env_);
    ASSERT_TRUE(token) << situation << ": " << token.error().message();
    EXPECT_EQ(*token, "") << situation;
  };
  // The temporary home starts out empty, so this first call meets a missing parent directory, not
  // just a missing file.
  expectNoToken("no .config");
  fs::create_directories(loginDir());
  expectNoToken("no config.json");
  // The directory has to go first, since the next step creates a plain file under the same name.
  // Looking up a path below a plain file is a different system error from a missing entry, yet it
  // must count as no login too.
  fs::remove_all(home_ / ".config");
  std::ofstream(home_ / ".config") << "a file where a directory belongs";
  expectNoToken(".config is a file");
}

TEST_F(ConfigTest, OtherReadFailuresAreReported) {
  // Makes config.json itself a directory, so something exists at the path but cannot be read as a
  // file. Unlike absence, this has to be an error.
  fs::create_directories(file());
  EXPECT_EQ(errorOf(loadConfigToken(env_)),
            "read " + file().string() + ": " + std::string(testsupport::kReadDirectoryText));

  // The directory from the first half must be removed, or writeFile could not open a file of that
  // name.
  fs::remove(file());
  // The JSON is well formed, so only its size can cause the refusal: 10 bytes before the value,
  // 1048576 of 'x' and 2 after make 1048588, which is 12 over the limit.
  writeFile(R"({"token":")" + std::string(1 << 20, 'x') + R"("})");
  EXPECT_EQ(errorOf(loadConfigToken(env_)),
            "read " + file().string() + ": larger than 1048576 bytes");
}

TEST_F(ConfigTest, PathIsCleanedLexically) {
#ifdef _WIN32
  // Forward slashes become backslashes, and the doubled separator survives only at the start of a
  // network path. In the third case the doubled separator collapses, the single dot drops out and
  // y is cancelled by the dots after it, leaving C:\Users\x.
  const struct {
    std::string_view home;
    std::string_view path;
  } cases[] = {
      {R"(C:\Users\x)", R"(C:\Users\x\.config\brindlecove\config.json)"},
      {"C:/Users/x/", R"(C:\Users\x\.config\brindlecove\config.json)"},
      {R"(C:\Users\\x\.\y\..)", R"(C:\Users\x\.config\brindlecove\config.json)"},
      {R"(\\server\share\x)", R"(\\server\share\x\.config\brindlecove\config.json)"},
      {"rel", R"(rel\.config\brindlecove\config.json)"},
      {" spaced ", R"( spaced \.config\brindlecove\config.json)"},
  };
#else
  // Cleaning works on the text alone, so these homes need not exist. "//h//u/./v/../" becomes
  // /h/u: repeated slashes collapse, the single dot drops out and v is cancelled by the dots after
  // it. A relative home stays relative, and spaces in it are kept.
  const struct {
    std::string_view home;
    std::string_view path;
  } cases[] = {
      {"/h", "/h/.config/brindlecove/config.json"},
      {"/h/", "/h/.config/brindlecove/config.json"},
      {"//h//u/./v/../", "/h/u/.config/brindlecove/config.json"},
      {"/", "/.config/brindlecove/config.json"},
      {"rel", "rel/.config/brindlecove/config.json"},
      {" spaced ", " spaced /.config/brindlecove/config.json"},
  };
#endif
  for (const auto& c : cases) {
    env_.set(kHomeVariable, std::string(c.home));
    EXPECT_EQ(configPath(env_).value(), c.path) << c.home;
  }
}

TEST_F(ConfigTest, EveryOperationNeedsAHome) {
  const std::string want = "locate home directory: " + std::string(testsupport::kNoHomeText);
  // Covers the variable being unset and being set to an empty string; both must give the same
  // error.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional(std::string())}) {
    // A fresh environment rather than env_, which SetUp has already given a home.
    os::Environment env;
    if (home) env.set(kHomeVariable, *home);
    EXPECT_EQ(configPath(env).error().message(), want);
    EXPECT_EQ(loadConfigToken(env).error().message(), want);
    EXPECT_EQ(saveConfigToken(env, "tok").error().message(), want);
    EXPECT_EQ(deleteConfig(env).error().message(), want);
    // With no flag and no token variable, resolving falls through to the file, and so needs the
    // home as well.
    EXPECT_EQ(resolveToken(env, "").error().message(), want);
  }
}

TEST_F(ConfigTest, SaveWritesCompactJsonOwnerOnly) {
  // Gives the home a known mode that differs from 0700, so the later check can tell that saving
  // restricts only the directories it creates.
  setMode(home_, 0755);
  const auto path = saveConfigToken(env_, "tok");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, file().string());
  EXPECT_EQ(contentOf(file()), "{\"token\":\"tok\"}\n");
  if (kHasFileModes) {
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(home_ / ".config"), 0700u);
    EXPECT_EQ(modeOf(loginDir()), 0700u);
    EXPECT_EQ(modeOf(home_), 0755u);
  }
  EXPECT_EQ(loginDirEntries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, SaveEscapesAndReadsBack) {
  // Saved content and the token read back are listed separately because they can differ: the
  // invalid byte 0xFF is stored as an escaped U+FFFD and comes back as that character. The other
  // tokens survive the round trip unchanged, while é and the dash are stored unescaped.
  const struct {
    std::string_view token;
    std::string_view content;
    std::string_view readBack;
  } cases[] = {
      {"<&>", R"({"token":"\u003c\u0026\u003e"})", "<&>"},
      {"a\"b\\c\td\x01", R"({"token":"a\"b\\c\td\u0001"})", "a\"b\\c\td\x01"},
      {"x\u2028y\u2029é—", "{\"token\":\"x\\u2028y\\u2029é—\"}", "x\u2028y\u2029é—"},
      {"bad\xff", R"({"token":"bad\ufffd"})", "bad\uFFFD"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(saveConfigToken(env_, c.token));
    EXPECT_EQ(contentOf(file()), std::string(c.content) + "\n");
    EXPECT_EQ(loadConfigToken(env_).value(), c.readBack);
  }
}

// Windows' file functions refuse a path of more than 260 characters in its usual form, so
// a deep profile directory would otherwise lose the login.
TEST_F(ConfigTest, SaveReadAndDeleteUnderAHomeLongerThanMaxPath) {
  fs::path home = home_;
  // Five parts of 60 characters, each with a separator, add 305 to the home's length. Each part
  // alone stays well below the usual limit of 255 for one name.
  for (const char part : {'a', 'b', 'c', 'd', 'e'}) home /= std::string(60, part);
  env_.set(kHomeVariable, home.string());
  const fs::path loginDir = home / ".config" / "brindlecove";
  ASSERT_GT((loginDir / "config.json").string().size(), 300u);

  ASSERT_TRUE(saveConfigToken(env_, "bc_deep"));
  EXPECT_EQ(loadConfigToken(env_).value(), "bc_deep");
  ASSERT_TRUE(saveConfigToken(env_, "bc_deeper"));  // replaces the file
  EXPECT_EQ(loadConfigToken(env_).value(), "bc_deeper");
  const auto deleted = deleteConfig(env_);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->removed);
  EXPECT_EQ(loadConfigToken(env_).value(), "");

  // The C++ library's own removal may not reach that deep, so the test's home is emptied
  // with the same functions, from the bottom up.
  for (fs::path dir = loginDir; dir != home_; dir = dir.parent_path()) {
    EXPECT_TRUE(os::removePath(dir.string())) << dir.string();
  }
}

TEST_F(ConfigTest, SaveResetsTheFileModeAndKeepsTheDirectoryMode) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-creation mask or directory modes";
#else
  // Content that would not parse shows that saving does not depend on reading the earlier login.
  writeFile("not json at all");
  setMode(file(), 0644);
  // Differs from the 0700 of a newly made directory but gives the group no write permission, so
  // saving accepts it and must leave it alone.
  setMode(loginDir(), 0750);
  // Even a mask that would strip the owner's write bit leaves the file at 0600.
  const mode_t oldMask = ::umask(0277);
  const auto path = saveConfigToken(env_, "tok");
  ::umask(oldMask);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(loginDir()), 0750u);
  EXPECT_EQ(loadConfigToken(env_).value(), "tok");
#endif
}

// A second login replaces the first, also when the file was made read-only meanwhile
// (the one part of 0600 that Windows has).
TEST_F(ConfigTest, SaveReplacesAnEarlierReadOnlyLogin) {
  ASSERT_TRUE(saveConfigToken(env_, "first"));
  setMode(file(), 0444);
  const auto path = saveConfigToken(env_, "second");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(loadConfigToken(env_).value(), "second");
  // Checks the owner's write bit alone, since the exact mode 0600 cannot be compared on Windows.
  EXPECT_NE(fs::status(file()).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(loginDirEntries(), std::vector<std::string>{"config.json"});
}

#ifndef _WIN32
// Limits the size of files this process may write, so that a write fails with EFBIG
// even for root, and restores the limit on the way out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write returns an error instead.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Lifts the limit before giving the signal its old handler back, so the default action is never
  // in force while the small limit still applies.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  // Holds both the soft and the hard limit as found, since setrlimit sets the two together.
  rlimit saved_{};
  sighandler_t oldHandler_;
};

#endif

// Windows has no per-process file-size limit with which to make a write fail.
TEST_F(ConfigTest, FailedSaveKeepsTheEarlierLogin) {
#ifdef _WIN32
  GTEST_SKIP() << "needs RLIMIT_FSIZE to make a write fail";
#else
  // Has to come before the limit: even this short login takes 20 bytes in the file, more than the
  // 16 allowed below.
  ASSERT_TRUE(saveConfigToken(env_, "earlier"));
  // Declared outside the block so that the result outlives the limit. The checks then run with
  // normal limits, and test output written to a file is not cut off.
  base::Result<std::string> failed;
  {
    FileSizeLimit limit(16);
    // The file would need 113 bytes: 100 for the token and 13 for the JSON around it and the
    // newline.
    failed = saveConfigToken(env_, std::string(100, 'n'));
  }
  EXPECT_EQ(errorOf(failed), "write " + file().string() + ": File too large");
  EXPECT_EQ(loadConfigToken(env_).value(), "earlier");
  EXPECT_EQ(modeOf(file()), 0600u);
  // The failed attempt must also clean up after itself, leaving no partial file beside the earlier
  // login.
  EXPECT_EQ(loginDirEntries(), std::vector<std::string>{"config.json"});
#endif
}

TEST_F(ConfigTest, SaveFailuresNameWhatFailed) {
  std::ofstream(home_ / ".config") << "a file where a directory belongs";
  EXPECT_EQ(
      errorOf(saveConfigToken(env_, "tok")),
      "create " + loginDir().string() + ": " + std::string(testsupport::kCreateBelowFileText));

  fs::remove(home_ / ".config");
  // A directory where the file belongs lets the login directory be prepared normally, so the
  // failure comes at the later step of putting the new file in place.
  fs::create_directories(file());
  EXPECT_EQ(errorOf(saveConfigToken(env_, "tok")),
            "write " + file().string() + ": " + std::string(testsupport::kReplaceDirectoryText));
  // The single entry here is the directory made above; the failed save must not leave its own file
  // next to it.
  EXPECT_EQ(loginDirEntries(), std::vector<std::string>{"config.json"});
}

#ifndef _WIN32
// Whose hand a saved login may have passed through. Tests run as root, and root is refused
// another user's file just the same, as ssh refuses it; that user is nobody.
constexpr uid_t kNobody = 65534;

// A group of -1 leaves the group unchanged. A failed assertion returns from this helper only, so
// the calling test carries on with the failure recorded.
void giveTo(const fs::path& path, uid_t owner) {
  ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

TEST_F(ConfigTest, RefusesALoginThatAnotherUserCouldHaveWritten) {
  const std::string path = file().string();
  const std::string dir = loginDir().string();
  const fs::path elsewhere = home_ / "elsewhere.json";
  // Reading by others is tolerated and writing is not, whether through the group or through
  // everyone. The sticky bit does not excuse a directory: 1777 is refused like 0777. Ownership is
  // judged separately from the mode and has its own advice. When file and directory are both at
  // fault, the directory is the one reported.
  const struct {
    std::string situation;
    std::function<void()> arrange;
    bool needsRoot;
    std::string problem;  // after "read <path>: "; empty when the token is taken
  } cases[] = {
      {"others may read the file", [&] { setMode(file(), 0644); }, false, ""},
      {"everyone may write the file", [&] { setMode(file(), 0666); }, false,
       "writable by other users (mode 0666): run 'chmod 600 " + path + "' or log in again"},
      {"its group may write the file", [&] { setMode(file(), 0620); }, false,
       "writable by other users (mode 0620): run 'chmod 600 " + path + "' or log in again"},
      {"the file is a link to one everyone may write",
       [&] {
         // Moves the real file out of the login directory and leaves a link in its place. The
         // expected mode 0666 is that of the target, so the check must follow the link, while the
         // message still names the link's path.
         fs::rename(file(), elsewhere);
         setMode(elsewhere, 0666);
         fs::create_symlink(elsewhere, file());
       },
       false, "writable by other users (mode 0666): run 'chmod 600 " + path + "' or log in again"},
      {"the file is another user's", [&] { giveTo(file(), kNobody); }, true,
       "owned by another user (uid 65534): run 'brindlecove logout' and log in again"},
      {"everyone may write the directory", [&] { setMode(loginDir(), 0777); }, false,
       "its directory " + dir + " is writable by other users (mode 0777): run 'chmod 700 " + dir +
           "'"},
      {"the directory is /tmp-like", [&] { setMode(loginDir(), 01777); }, false,
       "its directory " + dir + " is writable by other users (mode 1777): run 'chmod 700 " + dir +
           "'"},
      {"its group may write the directory", [&] { setMode(loginDir(), 0770); }, false,
       "its directory " + dir + " is writable by other users (mode 0770): run 'chmod 700 " + dir +
           "'"},
      {"the directory is another user's", [&] { giveTo(loginDir(), kNobody); }, true,
       "its directory " + dir +
           " is owned by another user (uid 65534): move the directory away and log in again"},
      {"both are open to everyone, the directory is named",
       [&] {
         setMode(file(), 0666);
         setMode(loginDir(), 0777);
       },
       false,
       "its directory " + dir + " is writable by other users (mode 0777): run 'chmod 700 " + dir +
           "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    // Giving a file to another user takes root, so without it those cases are passed over and the
    // others still run.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Each case starts afresh, because the one before may have left a link, an open mode or
    // another owner. The link's target lies outside .config and needs its own removal.
    fs::remove_all(home_ / ".config");
    fs::remove(elsewhere);
    writeFile(R"({"token":"tok"})");
    // Set explicitly, since writeFile leaves the file's mode to the process's mask, and a loose
    // mask would add a second reason for refusal.
    setMode(file(), 0600);
    c.arrange();
    const auto token = loadConfigToken(env_);
    if (c.problem.empty()) {
      EXPECT_EQ(errorOf(token), "(no error, token tok)");
    } else {
      EXPECT_EQ(errorOf(token), "read " + path + ": " + c.problem);
    }
  }
}

// login does not save where others may write, and leaves the earlier login as it was; a
// file that another user planted is simply replaced, or removed by logout.
TEST_F(ConfigTest, LoginAndLogoutWithAnotherUsersHand) {
  ASSERT_TRUE(saveConfigToken(env_, "earlier"));
  setMode(loginDir(), 0777);
  EXPECT_EQ(errorOf(saveConfigToken(env_, "later")),
            "write " + file().string() + ": its directory " + loginDir().string() +
                " is writable by other users (mode 0777): run 'chmod 700 " + loginDir().string() +
                "'");
  // Loading refuses an open directory just as saving does, so the mode must be repaired before the
  // earlier token can be read back.
  setMode(loginDir(), 0700);
  EXPECT_EQ(loadConfigToken(env_).value(), "earlier");

  if (::geteuid() != 0) GTEST_SKIP() << "making a file another user's needs root";
  giveTo(file(), kNobody);
  setMode(file(), 0666);
  ASSERT_TRUE(saveConfigToken(env_, "later"));
  // Loading refuses a file owned by someone else, so success here also shows that the new file
  // belongs to the current user and did not inherit the planted one's owner.
  EXPECT_EQ(loadConfigToken(env_).value(), "later");
  EXPECT_EQ(modeOf(file()), 0600u);

  // Loading would refuse this file, but deleting must still work, as logging out is the remedy
  // that the ownership error recommends.
  giveTo(file(), kNobody);
  const auto removal = deleteConfig(env_);
  ASSERT_TRUE(removal) << removal.error().message();
  EXPECT_TRUE(removal->removed);
}
#endif

TEST_F(ConfigTest, DeleteRemovesOnceAndThenFindsNothing) {
  const std::string path = file().string();
  // Nothing has been created yet, so even the login directory is missing. That counts as success
  // with removed false, and the path is still reported.
  const auto absentDir = deleteConfig(env_);
  ASSERT_TRUE(absentDir);
  EXPECT_EQ(absentDir->path, path);
  EXPECT_FALSE(absentDir->removed);

  // Deleting must not depend on the content, or a broken login could not be cleared by the command
  // that parse errors suggest.
  writeFile("not json at all");
  const auto first = deleteConfig(env_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, path);
  EXPECT_TRUE(first->removed);
  EXPECT_FALSE(fs::exists(file()));
  // Only the file goes; the login directory stays, so the second call below meets a missing file
  // rather than a missing directory.
  EXPECT_TRUE(fs::is_directory(loginDir()));

  const auto second = deleteConfig(env_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->removed);
}

TEST_F(ConfigTest, DeleteReportsOtherFailures) {
  // The inner directory keeps config.json from being empty, which is what the expected error text
  // depends on.
  fs::create_directories(file() / "inside");
  const auto removal = deleteConfig(env_);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().message(),
            "remove " + file().string() + ": " + std::string(testsupport::kDirectoryNotEmptyText));
}

TEST_F(ConfigTest, TokenComesFromFlagThenEnvironmentThenFile) {
  writeFile(R"({"token":"from-file"})");
  EXPECT_EQ(resolveToken(env_, "").value(), "from-file");
  // A variable holding only white space, Unicode spaces included, counts as not set and lets the
  // file's token through.
  for (const char* blank : {"", " \t\n", "\u00a0\u3000"}) {
    env_.set("BRINDLECOVE_TOKEN", blank);
    EXPECT_EQ(resolveToken(env_, "").value(), "from-file") << base::quote(blank);
  }
  env_.set("BRINDLECOVE_TOKEN", " from-env\n");
  EXPECT_EQ(resolveToken(env_, "").value(), "from-env");
  EXPECT_EQ(resolveToken(env_, "from-flag").value(), "from-flag");

  fs::remove(file());
  // The variable still holds from-env and would win, so it must go along with the file to show
  // that no source at all gives an empty token and no error.
  env_.unset("BRINDLECOVE_TOKEN");
  EXPECT_EQ(resolveToken(env_, "").value(), "");
}

TEST_F(ConfigTest, FlagOrEnvironmentTokenSkipsABrokenFile) {
  // The file is a tripwire: any call that reads it fails with a parse error, so a success below
  // shows that the file was not consulted.
  writeFile("{broken");
  EXPECT_TRUE(errorOf(resolveToken(env_, "")).starts_with("parse "));
  // A blank variable must not hide the broken file either, because resolving moves on to the file.
  env_.set("BRINDLECOVE_TOKEN", "  ");
  EXPECT_TRUE(errorOf(resolveToken(env_, "")).starts_with("parse "));
  env_.set("BRINDLECOVE_TOKEN", "from-env");
  EXPECT_EQ(resolveToken(env_, "").value(), "from-env");

  // With no home even the file's path cannot be worked out, so success shows that the flag is
  // taken before the home is needed.
  os::Environment noHome;
  EXPECT_EQ(resolveToken(noHome, "from-flag").value(), "from-flag");
  EXPECT_EQ(resolveToken(env_, "from-flag").value(), "from-flag");
}

}  // namespace
}  // namespace brindlecove
