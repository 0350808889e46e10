// halvora.conf: reading, retries, decoding, file order and the value reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Enums.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Enums.h"
#include "LogCapture.h"
#include "QTK.Exception.h"
#include "QTK.Json.h"
#include "QTK.Log.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace halvora;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

// Each test points the configuration file name at halvora.conf in a fresh temporary folder and
// installs a fake clock, so the waits between read attempts show up as monotonic time instead of
// passing for real.
class ConfigFile : public ::testing::Test {
 protected:
  // The override must be in place before any Write, since Write and ReadConfigFile both go through
  // ConfigFileName().
  void SetUp() override { OverrideConfigFileName(FFolder / "halvora.conf"); }
  // An empty name drops the override, so ConfigFileNameTest, which runs without this fixture, sees
  // the default name again.
  void TearDown() override { OverrideConfigFileName(""); }
  // Writes to whatever ConfigFileName() returns, which in this fixture is the file in FFolder.
  void Write(const std::string& ABytes) { WriteFileBytes(ConfigFileName(), ABytes); }

  TTempFolder FFolder;
  // The fake clock's monotonic time stays at zero until the reader waits, which the tests below
  // use to count retries.
  std::shared_ptr<halvora::test::TFakeClock> FClock = std::make_shared<halvora::test::TFakeClock>(45000.0);
  // FScoped is declared after FClock, so the clock exists when FScoped takes it, and FScoped is
  // destroyed first.
  qtk::TScopedClock FScoped{FClock};
};

}  // namespace

TEST(ConfigFileNameTest, LiesBesideTheProgram) {
  // The default is the program's folder and the file name joined with no separator added, so
  // ApplicationFolder() must already end in one.
  EXPECT_EQ(ConfigFileName(), qtk::ApplicationFolder() + "halvora.conf");
}

TEST_F(ConfigFile, MissingFileReadsAsEmptyAtOnce) {
  const TJsonObject tree = ReadConfigFile();
  EXPECT_TRUE(tree.is_object());
  EXPECT_TRUE(tree.empty());
  // A missing file returns at once, while every unreadable file in
  // UnreadableFileFailsAfterThreeTries costs 1500 ms of waits.
  EXPECT_EQ(FClock->MonotonicMilliSeconds(), 0) << "no retry for a missing file";
  // Lookups into an absent section do not throw: a missing key reads as an empty object, so the
  // chain can go one level deeper still.
  EXPECT_EQ(ConfigObject(ConfigObject(tree, "Sources"), "S1").size(), 0u);
  // A missing "Active" reads as false.
  EXPECT_FALSE(ConfigBoolean(ConfigObject(ConfigObject(tree, "Sources"), "S1"), "Active"));
}

namespace {

// A source S1 in a file nested ALevels deep, the outermost object counted.
std::string NestedConfig(int ALevels) {
  // The outermost object is one level, so the arrays under "x" add ALevels - 1 more. For example,
  // ALevels = 3 gives inner = 2 and "x": [[]], which is three levels counting the object. ALevels
  // must be at least 1.
  const auto inner = static_cast<size_t>(ALevels - 1);
  // The nested arrays come after "Sources", so a rejected file is rejected for its depth alone,
  // while its source entry is well formed.
  return R"({"Sources": {"S1": {"Active": true}}, "x": )" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

}  // namespace

TEST_F(ConfigFile, NestingUpToTheLimitIsRead) {
  // Exactly qtk::JsonMaxDepth levels is still accepted, and with no retry, since the clock stays
  // at 0.
  Write(NestedConfig(qtk::JsonMaxDepth));
  EXPECT_TRUE(ConfigBoolean(ConfigObject(ConfigObject(ReadConfigFile(), "Sources"), "S1"), "Active"));
  EXPECT_EQ(FClock->MonotonicMilliSeconds(), 0);
}

TEST_F(ConfigFile, UnreadableFileFailsAfterThreeTries) {
  // Nested one level too deep, and 50,000 levels deep, after a source that
  // would otherwise be read.
  const std::string bad[] = {"{ \"Sources\": ", "[1, 2]", "", "\"text\"", NestedConfig(qtk::JsonMaxDepth + 1),
                             NestedConfig(50000)};
  // The cases are a cut-off object, a top-level array, an empty file, a top-level string, one
  // level past the limit, and far past it. Each must throw the same message after the same waits.
  for (const std::string& text : bad) {
    // Only the first 40 characters are traced, so the 50,000-level case does not flood the output.
    SCOPED_TRACE(text.substr(0, 40));
    Write(text);
    // The clock keeps running across iterations, so each case measures from its own start.
    const int64_t before = FClock->MonotonicMilliSeconds();
    try {
      ReadConfigFile();
      // FAIL() returns from the test body, so a read that succeeds ends the test here.
      FAIL();
    } catch (const qtk::Exception& e) {
      EXPECT_EQ(e.Message(), "Misslyckades hämta inställningarna");
    }
    // The three attempts are spaced by 1500 ms of fake-clock waits in all, whatever made the text
    // unreadable.
    EXPECT_EQ(FClock->MonotonicMilliSeconds() - before, 1500);
  }
  std::filesystem::remove(ConfigFileName());
  // A folder under the file's name is not treated as a missing file: the read throws instead of
  // returning an empty tree.
  std::filesystem::create_directory(ConfigFileName());
  EXPECT_THROW(ReadConfigFile(), qtk::Exception) << "a folder in the file's place";
}

TEST_F(ConfigFile, AsRootOnlyAFileThatNoOneElseMayChangeIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "hands the file to another user, which needs root";
  // The file names the sources; a user who could change it could name any
  // books folder.
  const std::string folder = FFolder.Path().string();
  const std::string file = ConfigFileName();
  // Change returns the result of chown or chmod, which is 0 on success.
  struct TCase {
    const char* Name;
    std::function<int()> Change;
    std::string Reason;
  };
  const TCase cases[] = {
      {"file of user 65534", [&] { return ::chown(file.c_str(), 65534, 65534); },
       "the file " + file + " belongs to user 65534, not to root"},
      {"file 0666", [&] { return ::chmod(file.c_str(), 0666); }, "users other than root may write the file " + file},
      {"folder 0775 of group 65534",
       [&] { return ::chown(folder.c_str(), 0, 65534) | ::chmod(folder.c_str(), 0775); },
       "users other than root may write the folder " + folder},
      {"folder of user 65534", [&] { return ::chown(folder.c_str(), 65534, 65534); },
       "the folder " + folder + " belongs to user 65534, not to root"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh capture in each case, so the Count below sees only this case's lines.
    halvora::test::TScopedLogCapture log;
    Write(R"({"Sources": {"S1": {"Active": true}}})");
    // Resets the baseline: file 0644 and root-owned (it was just written as root), folder owned by
    // root at 0755. The read on the next line then succeeds, so the refusal that follows comes
    // from c.Change alone.
    ASSERT_EQ(::chmod(file.c_str(), 0644) | ::chown(folder.c_str(), 0, 0) | ::chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(ConfigBoolean(ConfigObject(ConfigObject(ReadConfigFile(), "Sources"), "S1"), "Active"));
    ASSERT_EQ(c.Change(), 0);
    const int64_t before = FClock->MonotonicMilliSeconds();
    try {
      ReadConfigFile();
      ADD_FAILURE() << "read";
    } catch (const qtk::Exception& e) {
      EXPECT_EQ(e.Message(), "Misslyckades hämta inställningarna");
    }
    // A refused file is retried like any other unreadable file: three tries, 1500 ms of waits.
    EXPECT_EQ(FClock->MonotonicMilliSeconds() - before, 1500) << "tried three times, as a file that cannot be read";
    // The reason is logged exactly once for the whole read, even though it is tried three times.
    EXPECT_EQ(log.Target().Count(qtk::TLogLevel::Error, "Refusing the configuration file " + file +
                                                            ", so no settings are read: " + c.Reason),
              1);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0) | ::chown(file.c_str(), 0, 0), 0);
  }
}

TEST_F(ConfigFile, EntriesAreVisitedInFileOrder) {
  Write(R"({"Sources": {"zeta": {"Active": true}, "alpha": {}, "mid": {"Active": false}}, "halvora": {}})");
  const TJsonObject tree = ReadConfigFile();
  std::vector<std::string> ids;
  for (const auto& [id, entry] : ConfigObject(tree, "Sources").items()) ids.push_back(id);
  // Keys come back in the order they appear in the file, not sorted: "zeta" comes before "alpha".
  EXPECT_EQ(ids, (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

TEST_F(ConfigFile, TextIsDecodedByMarkThenUtf8ThenWindows1252) {
  const std::string utf8 = "{\"halvora\": {\"Library Name\": \"\xC3\x85sa\"}}";
  std::string utf16le = "\xFF\xFE";
  // Each ASCII character followed by a zero byte is its UTF-16LE code unit. The FF FE mark in
  // front selects this decoding.
  for (char c : std::string("{\"halvora\": {\"Library Name\": \"")) utf16le += std::string{c, '\0'};
  // The explicit length 2 keeps the embedded zero byte, which a plain literal would end at.
  utf16le += std::string("\xC5\x00", 2);
  for (char c : std::string("sa\"}}")) utf16le += std::string{c, '\0'};
  // The four cases are plain UTF-8, UTF-8 behind its byte-order mark, the single byte 0xC5 (not
  // valid UTF-8 on its own, so the Windows-1252 fallback applies), and UTF-16LE with its mark.
  const std::string cases[] = {utf8, "\xEF\xBB\xBF" + utf8, "{\"halvora\": {\"Library Name\": \"\xC5sa\"}}", utf16le};
  for (const auto& bytes : cases) {
    Write(bytes);
    // Every encoding yields the same UTF-8 value, so callers never see the file's encoding.
    EXPECT_EQ(ConfigString(ConfigObject(ReadConfigFile(), "halvora"), "Library Name"), "\xC3\x85sa");
  }
}

TEST(ConfigReader, MissingAndOtherKindsRead) {
  const TJsonObject e = TJsonObject::parse(R"({
    "s": "text", "n": 45, "neg": -3, "big": 18446744073709551615, "r": 2.9, "t": true, "f": false,
    "null": null, "o": {"x": 1}, "sn": "45", "st": "TRUE", "bad": "45x"})");
  struct Case {
    const char* name;
    std::string text;
    int64_t integer;
    bool boolean;
    bool present;
  };
  // How each kind reads. Numbers read as text in their JSON form. An unsigned value too big for
  // int64 clamps to INT64_MAX. 2.9 truncates to 2. Any nonzero number is true. The string "45"
  // reads as integer 45 but as false, while "TRUE" reads as true but as integer 0. "45x" gives 0,
  // with no partial parse. A null reads exactly like a missing key, and an object is present but
  // reads as "" and 0.
  const Case cases[] = {
      {"s", "text", 0, false, true},     {"n", "45", 45, true, true},
      {"neg", "-3", -3, true, true},     {"big", "18446744073709551615", INT64_MAX, true, true},
      {"r", "2.9", 2, true, true},       {"t", "true", 1, true, true},
      {"f", "false", 0, false, true},    {"null", "", 0, false, false},
      {"o", "", 0, false, true},         {"sn", "45", 45, false, true},
      {"st", "TRUE", 0, true, true},     {"bad", "45x", 0, false, true},
      {"missing", "", 0, false, false},
  };
  // Every key is read by all four readers, so no reader is tested on one kind alone.
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigString(e, c.name), c.text) << c.name;
    EXPECT_EQ(ConfigInteger(e, c.name), c.integer) << c.name;
    EXPECT_EQ(ConfigBoolean(e, c.name), c.boolean) << c.name;
    EXPECT_EQ(ConfigHas(e, c.name), c.present) << c.name;
  }
  // A null takes the default just like a missing key.
  EXPECT_EQ(ConfigStringOr(e, "null", "C:\\KVBBooks"), "C:\\KVBBooks");
  EXPECT_EQ(ConfigStringOr(e, "s", "x"), "text");
  EXPECT_TRUE(ConfigBooleanOr(e, "missing", true));
  // The default applies only when the key is absent: an explicit false wins over a default of
  // true.
  EXPECT_FALSE(ConfigBooleanOr(e, "f", true));
  EXPECT_TRUE(ConfigObject(e, "s").empty()) << "a non-object reads as an empty section";
  // A nested section reads with the same readers.
  EXPECT_EQ(ConfigInteger(ConfigObject(e, "o"), "x"), 1);
}

TEST(ConfigReader, PathsGoThroughTheDriveMapping) {
  halvora::test::TScopedEnv env;
  env.Set("HALVORA_DRIVE_ROOT", "/tmp/drives");
  const TJsonObject e = TJsonObject::parse(R"({"Books Folder": "D:\\KVB\\Books\\", "Native": "/srv/books"})");
  // A drive path is mapped under HALVORA_DRIVE_ROOT: the drive letter becomes a lower-case folder,
  // backslashes become slashes, and the trailing separator is kept. "D:\KVB\Books\" becomes
  // "/tmp/drives/d/KVB/Books/".
  EXPECT_EQ(ConfigPath(e, "Books Folder"), "/tmp/drives/d/KVB/Books/");
  // A path that is already native passes through unchanged.
  EXPECT_EQ(ConfigPath(e, "Native"), "/srv/books");
  // The default of ConfigPathOr goes through the same mapping.
  EXPECT_EQ(ConfigPathOr(e, "Movies Folder", "C:\\KVBMovies"), "/tmp/drives/c/KVBMovies");
}

// A producer without "Work Folder" finds its folder again by its id alone:
// one name of the service's state folder for each id, never a path of its
// own.
TEST(ConfigReader, TheDefaultWorkFolderIsNamedAfterTheProducer) {
  halvora::test::TScopedEnv env;
  // STATE_DIRECTORY is given with its trailing slash, and the expected names are appended to it
  // directly.
  env.Set("STATE_DIRECTORY", "/var/tmp/halvora/");
  const struct {
    const char* Id;
    const char* Name;
  } cases[] = {
      {"Primera", "halvora-work-Primera"},
      {"Primera 2", "halvora-work-Primera%202"},
      {"{33F6D750-af51}", "halvora-work-%7B33F6D750-af51%7D"},
      {"../etc", "halvora-work-%2E%2E%2Fetc"},
      {"100%", "halvora-work-100%25"},
      {"Malmö", "halvora-work-Malm%C3%B6"},
      {"", "halvora-work-"},
  };
  // The id is percent-encoded with upper-case hex into one file name: letters, digits and '-'
  // stay, while space, braces, '.', '/' and '%' are encoded. "../etc" therefore cannot leave the
  // state folder. UTF-8 bytes are encoded one by one, and an empty id leaves the bare prefix.
  for (const auto& c : cases) EXPECT_EQ(DefaultWorkFolder(c.Id), std::string("/var/tmp/halvora/") + c.Name) << c.Id;
  // A "Work Folder" of only blanks counts as unset and falls back to the default for the
  // producer's id.
  EXPECT_EQ(ProducerWorkFolder("P 1", TJsonObject::parse(R"({"Work Folder": " "})")), "/var/tmp/halvora/halvora-work-P%201");
  // A set "Work Folder" is used as given.
  EXPECT_EQ(ProducerWorkFolder("P 1", TJsonObject::parse(R"({"Work Folder": "/srv/work"})")), "/srv/work");
}

TEST(ConfigReader, CheckIntervalIsClampedInsteadOfWrapping) {
  struct Case {
    int64_t seconds;
    uint32_t ms;
  };
  // 0 means the default of 30 s, and anything below 1 s becomes 1 s. 2147483 s is the largest
  // whole number of seconds whose milliseconds, 2147483000, fit under INT32_MAX (2147483647), so
  // 2147484 and above clamp there instead of wrapping.
  const Case cases[] = {{0, 30000},       {45, 45000},           {1, 1000},
                        {-1, 1000},       {-5000000, 1000},      {2147483, 2147483000u},
                        {2147484, 2147483000u}, {INT64_MAX, 2147483000u}};
  halvora::test::TScopedLogCapture log;
  for (const auto& c : cases) EXPECT_EQ(CheckIntervalMilliSecs(c.seconds), c.ms) << c.seconds;
  int warnings = 0;
  for (const auto& l : log.Target().Lines()) warnings += l.Level == qtk::TLogLevel::Warning ? 1 : 0;
  // The four out-of-range values (-1, -5000000, 2147484 and INT64_MAX) each warn; 0 takes the
  // default without a warning.
  EXPECT_EQ(warnings, 4) << "one for each value out of range";
  EXPECT_TRUE(log.Target().Has(qtk::TLogLevel::Warning, "Check Interval -1 ligger utanför 1 till 2147483 sekunder, använder 1"));
  EXPECT_EQ(SecondsToMilliSecs(5), 5000);
}
