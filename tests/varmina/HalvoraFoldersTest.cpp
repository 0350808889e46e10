// The add-on's folder configuration against real files: defaults, what
// "Paths" may hold, unreadable files and their retries, and the change
// messages over a series of refreshes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "HVVarmina.Common.h"
#include "QTK.Exception.h"
#include "QTK.Json.h"
#include "QTK.Log.h"
#include "VarminaFolder.h"

using namespace varmina;
using qtk::TLogLevel;
using varmina::test::TVarminaFolder;
namespace fs = std::filesystem;

namespace {

// Counts the captured lines at any level whose payload begins with AText. The tests use it where
// every message of a kind matters, not one exact line: for example, one "Exception Class: " line
// for each failed read of the configuration.
int CountStartingWith(const halvora::test::TCaptureLogTarget& ALog, const std::string& AText) {
  int n = 0;
  for (const auto& line : ALog.Lines()) n += line.PayLoad.starts_with(AText) ? 1 : 0;
  return n;
}

}  // namespace

// Each case writes the configuration file or removes it, reads the folders once, and then checks
// both folders and the exact set of log lines that this one read produced.
TEST(HalvoraFolders, PathsTakeThePlaceOfTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // none: no file
    std::string download;               // "~" stands for the home's Downloads, "=" for the drive root
    std::string books;
    bool downloadMessage, booksMessage;
    // The number of "Exception Class: " lines, one for each failed attempt to read the file: 0, 1
    // or 3 in the table below.
    int loadConfigErrors;
    const char* refused = nullptr;  // the error line of a folder that is no absolute path
  };
  // Valid JSON nested ALevels deep (the outermost object counted), after the
  // folder it would give.
  const auto nested = [](int ALevels) {
    // The outermost object counts as one level, so ALevels - 1 bracket pairs follow "x". For
    // example, nested(3) ends in "x": [[]]}, which is the object plus two arrays. ALevels must be
    // at least 1.
    const auto inner = static_cast<size_t>(ALevels - 1);
    return R"({"Paths": {"Books Folder": "/srv/deep"}, "x": )" + std::string(inner, '[') + std::string(inner, ']') +
           "}";
  };
  // In these rows, an empty folder never gets a "Using ... folder" line. The missing file is the
  // only row that falls back to the defaults without one. Drive letters become lower-case folders
  // under "drives", with backslashes turned into slashes and a trailing one kept: "d:\KVB\Böcker\"
  // gives =/d/KVB/Böcker/. A depth of exactly JsonMaxDepth is read; one level more fails like
  // invalid JSON. The UNC and object rows empty the folder without a "The setting" line.
  const Case cases[] = {
      {"missing file", std::nullopt, "~", "=/c/KVBBooks", false, false, 0},
      {"no Paths", R"({"halvora": {"Library Name": "Lund"}})", "~", "=/c/KVBBooks", true, true, 0},
      {"Paths not an object", R"({"Paths": "C:\\Books"})", "~", "=/c/KVBBooks", true, true, 0},
      {"null books folder", R"({"Paths": {"Books Folder": null, "Download Folder": "/srv/in"}})", "/srv/in",
       "=/c/KVBBooks", true, true, 0},
      {"empty download folder", R"({"Paths": {"Download Folder": ""}})", "", "=/c/KVBBooks", false, true, 0},
      {"drive letters mapped", R"({"Paths": {"Download Folder": "C:\\Users\\Bo\\Hämtade filer", "Books Folder": "d:\\KVB\\Böcker\\"}})",
       "=/c/Users/Bo/Hämtade filer", "=/d/KVB/Böcker/", true, true, 0},
      {"Windows-1252 file", "{\"Paths\": {\"Books Folder\": \"/srv/B\xF6" "cker\"}}", "~", "/srv/Böcker", true, true, 0},
      {"a number", R"({"Paths": {"Books Folder": 42}})", "~", "", true, false, 0,
       "The setting \"Books Folder\" is no absolute path and is taken as empty: 42"},
      {"a relative folder", R"({"Paths": {"Download Folder": "Hämtade filer"}})", "", "=/c/KVBBooks", false, true, 0,
       "The setting \"Download Folder\" is no absolute path and is taken as empty: Hämtade filer"},
      {"an object", R"({"Paths": {"Books Folder": {"a": 1}}})", "~", "", true, false, 0},
      {"UNC refused", R"({"Paths": {"Books Folder": "\\\\server\\books"}})", "~", "", true, false, 1},
      {"invalid JSON", R"({"Paths": {"Books Folder": )", "~", "=/c/KVBBooks", true, true, 3},
      {"not an object", R"(["Paths"])", "~", "=/c/KVBBooks", true, true, 3},
      {"empty file", "", "~", "=/c/KVBBooks", true, true, 3},
      {"nested to the limit", nested(qtk::JsonMaxDepth), "~", "/srv/deep", true, true, 0},
      {"nested one level deeper", nested(qtk::JsonMaxDepth + 1), "~", "=/c/KVBBooks", true, true, 3},
      {"nested 50,000 levels", nested(50000), "~", "=/c/KVBBooks", true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so that files and folders from one row never reach the next.
    TVarminaFolder folder;
    // Turns a table entry into the expected path. "~" becomes the fixture's home Downloads,
    // "=/c/KVBBooks" becomes <fixture>/drives/c/KVBBooks, and anything else is used as written.
    const auto expand = [&folder](const std::string& AText) {
      if (AText == "~") return folder.HomeDownloads();
      if (AText.starts_with('=')) return folder / ("drives" + AText.substr(1));
      return AText;
    };
    if (c.config) folder.WriteConfig(*c.config);
    else fs::remove(folder.ConfigFile());
    // The log is cleared after the setup, so that every count below covers only the single
    // GetFolders call.
    folder.Log().Clear();
    const int64_t start = folder.Clock().MonotonicMilliSeconds();

    THalvoraFolders::GetFolders();

    EXPECT_EQ(THalvoraFolders::DownloadFolder(), expand(c.download));
    EXPECT_EQ(THalvoraFolders::BooksFolder(), expand(c.books));
    // This line is expected exactly once, even when the file is missing.
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Using config file=" + folder.ConfigFile()), 1);
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Config file not found, using defaults"), c.config ? 0 : 1);
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Using download folder " + expand(c.download)),
              c.downloadMessage ? 1 : 0);
    EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Using books folder " + expand(c.books)),
              c.booksMessage ? 1 : 0);
    // A row without errors must show no exception line at all, and a row with errors exactly as
    // many as it lists.
    EXPECT_EQ(CountStartingWith(folder.Log(), "Exception Class: "), c.loadConfigErrors);
    EXPECT_EQ(CountStartingWith(folder.Log(), "The setting "), c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(folder.Log().Count(TLogLevel::Error, c.refused), 1);
    }
    if (c.loadConfigErrors > 0) {
      EXPECT_TRUE(folder.Log().Has(TLogLevel::Exception, " - Load config ("));
    }
    // Each failed read is followed by its pause, the third one too.
    if (c.loadConfigErrors == 3) {
      // Three failed reads and the pause after each one add up to 1500 ms on the fixture's clock.
      // A pause that stopped after the second read would give a smaller total.
      EXPECT_EQ(folder.Clock().MonotonicMilliSeconds() - start, 1500);
    }
  }
}

// With no configuration, the default comes from the first candidate that exists. Nothing gives an
// empty folder, then Documents is used, and then the XDG download folder wins over Documents,
// which still exists at the last step.
TEST(HalvoraFolders, DefaultDownloadFolderIsTheUsersDownloadsThenDocuments) {
  TVarminaFolder folder;
  fs::remove(folder.ConfigFile());
  fs::remove(folder.HomeDownloads());
  THalvoraFolders::GetFolders();
  EXPECT_EQ(THalvoraFolders::DownloadFolder(), "");

  fs::create_directories(folder / "home/Documents");
  THalvoraFolders::GetFolders();
  EXPECT_EQ(THalvoraFolders::DownloadFolder(), folder / "home/Documents");

  // The value's $HOME is replaced with the fixture's home. The folder is created before the read
  // because, as the first step shows, a missing candidate is not used.
  halvora::test::WriteFileBytes(folder / "home/.config/user-dirs.dirs",
                                "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n");
  fs::create_directories(folder / "home/Hämtningar");
  THalvoraFolders::GetFolders();
  EXPECT_EQ(THalvoraFolders::DownloadFolder(), folder / "home/Hämtningar");
}

// ReadConfigTree reports unreadable files with the framework's own exception classes and messages.
// The test fails through ADD_FAILURE if no exception comes.
TEST(HalvoraFolders, AConfigurationThatCannotBeReadRaisesTheFrameworksFileErrors) {
  TVarminaFolder folder;
  const std::string missing = folder / "missing.conf";
  try {
    ReadConfigTree(missing);
    ADD_FAILURE() << "read " << missing;
  } catch (const qtk::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\"");
  }
  // Opened, but there is no file to read.
  const std::string notAFile = folder / "folder.conf";
  // A folder under the configuration's name can be opened but not read, so it raises the read
  // error rather than the open error.
  fs::create_directories(notAFile);
  try {
    ReadConfigTree(notAFile);
    ADD_FAILURE() << "read " << notAFile;
  } catch (const qtk::EReadError& e) {
    EXPECT_EQ(std::string(e.what()), "Stream read error on \"" + notAFile + "\"");
  }
}

TEST(HalvoraFolders, AsRootAFileThatOthersMayChangeIsRefusedLikeOneThatCannotBeRead) {
  // Handing files to another user needs root, so the test is skipped under any other effective
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "hands the file to another user, which needs root";
  struct Case {
    const char* name;
    const char* owned;  // "file" or "folder": which is given to user 65534
    mode_t fileMode, folderMode;
    std::string reason;  // with "@" for the file and "%" for the folder
  };
  const Case cases[] = {
      {"file of user 65534", "file", 0644, 0755, "the file @ belongs to user 65534, not to root"},
      {"file 0664 of group 65534", "", 0664, 0755, "users other than root may write the file @"},
      {"folder 0775 of group 65534", "", 0644, 0775, "users other than root may write the folder %"},
      {"folder of user 65534", "folder", 0644, 0755, "the folder % belongs to user 65534, not to root"},
      {"root's alone", "", 0644, 0755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarminaFolder folder;
    folder.WritePaths("/srv/in", "/srv/books");
    const std::string file = folder.ConfigFile();
    const std::string dir = fs::path(file).parent_path().string();
    std::string reason = c.reason;
    if (const size_t at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, file);
    if (const size_t at = reason.find('%'); at != std::string::npos) reason.replace(at, 1, dir);
    // The group is always 65534. Because of that, a group-writable mode such as 0664 lets a user
    // other than root change the file even while root owns it.
    ASSERT_EQ(::chown(file.c_str(), c.owned == std::string("file") ? 65534 : 0, 65534), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.owned == std::string("folder") ? 65534 : 0, 65534), 0);
    // Each chmod returns 0 or -1, so the combined value is 0 only when both succeed.
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode) | ::chmod(dir.c_str(), c.folderMode), 0);
    const int64_t start = folder.Clock().MonotonicMilliSeconds();

    THalvoraFolders::GetFolders();

    // An empty reason marks the only case that is accepted.
    const bool refused = !reason.empty();
    EXPECT_EQ(THalvoraFolders::DownloadFolder(), refused ? folder.HomeDownloads() : "/srv/in");
    EXPECT_EQ(THalvoraFolders::BooksFolder(), refused ? folder.DefaultBooks() : "/srv/books");
    EXPECT_EQ(CountStartingWith(folder.Log(), "Exception Class: "), refused ? 3 : 0);
    // A refused file costs the same three attempts and 1500 ms as one that cannot be read.
    EXPECT_EQ(folder.Clock().MonotonicMilliSeconds() - start, refused ? 1500 : 0);
    if (refused) {
      EXPECT_TRUE(folder.Log().Has(TLogLevel::Exception, " - Load config (Refusing the configuration file \"" + file +
                                                             "\": " + reason + ")"))
          << ::testing::PrintToString(folder.Log().PayLoads());
    }
    // The folder goes back to root and its group before the next case.
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  }
}

TEST(HalvoraFolders, ChangeMessagesOnlyWhenAFolderReallyChanges) {
  TVarminaFolder folder;
  const auto messages = [&folder] {
    return CountStartingWith(folder.Log(), "Using download folder ") +
           CountStartingWith(folder.Log(), "Using books folder ");
  };
  folder.WritePaths("/data/Down", "/data/Books");
  THalvoraFolders::GetFolders();
  // The first read reports both folders, because both differ from what was in use before.
  EXPECT_EQ(messages(), 2);

  folder.Log().Clear();
  THalvoraFolders::GetFolders();
  // Reading an unchanged file again must stay silent.
  EXPECT_EQ(messages(), 0);

  // Letter case alone: no message, but the new text is the one in use.
  folder.WritePaths("/DATA/down", "/data/Books");
  THalvoraFolders::GetFolders();
  EXPECT_EQ(messages(), 0);
  EXPECT_EQ(THalvoraFolders::DownloadFolder(), "/DATA/down");

  // A file that goes sends the folders back to the defaults without a word.
  fs::remove(folder.ConfigFile());
  THalvoraFolders::GetFolders();
  EXPECT_EQ(messages(), 0);
  EXPECT_EQ(THalvoraFolders::BooksFolder(), folder.DefaultBooks());

  // Back again: each folder that differs from its default is reported.
  folder.WritePaths(folder.HomeDownloads(), "/data/Books");
  THalvoraFolders::GetFolders();
  EXPECT_EQ(CountStartingWith(folder.Log(), "Using download folder "), 0);
  EXPECT_EQ(folder.Log().Count(TLogLevel::Information, "Using books folder /data/Books"), 1);
}

TEST(HalvoraFolders, ReadersOnOtherThreadsSeeWholeValues) {
  TVarminaFolder folder;
  std::atomic<bool> done{false};
  // Reads the books folder in a loop while the main thread keeps replacing it. A value torn
  // between two writes would match none of the accepted strings; an empty value is also accepted.
  std::thread reader([&done] {
    while (!done.load()) {
      const std::string books = THalvoraFolders::BooksFolder();
      EXPECT_TRUE(books.empty() || books == "/a" || books == "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb") << books;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Odd values of i give "/a" and even ones give the long path: i = 0 writes the long one and i
    // = 1 the short one. The lengths differ, so a partly copied value would show up.
    folder.WritePaths("/in", i % 2 ? "/a" : "/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    THalvoraFolders::GetFolders();
  }
  // The reader is stopped and joined before the fixture goes out of scope.
  done.store(true);
  reader.join();
}
