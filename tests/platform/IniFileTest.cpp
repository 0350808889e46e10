// The INI layer: matching, decoding, atomic rewrites and their
// serialisation within the process and across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "TestSupport.h"
#include "files/TrustedFile.h"
#include "inifile/IniFile.h"

using namespace platform;
using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;

namespace {

class IniFile : public ::testing::Test {
 protected:
  TTempFolder FFolder;
  std::string FFile = FFolder / "book.processing";

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FFolder.Path())) names.push_back(e.path().filename());
    return names;
  }
};

}  // namespace

TEST_F(IniFile, MatchesNamesWithoutCaseTrimsBlanksFirstMatchWins) {
  WriteFileBytes(FFile,
                 "; a comment\r\n"
                 "orphan=before any section\r\n"
                 "[mergemetadata]\r\n"
                 "  DC:Identifier   =   C12345  \r\n"
                 "dc:title=\r\n"
                 "dc:identifier=second\r\n"
                 ";dc:creator=commented\r\n"
                 "a line without equals\r\n"
                 "dc:format = a = b\r\n"
                 "\r\n"
                 "[ DDP ]\r\n"
                 "copies=2\r\n"
                 "[MergeMetaData]\r\n"
                 "dc:creator=later section\r\n");
  EXPECT_EQ(ReadIniString(FFile, "MergeMetaData", "dc:identifier", "?"), "C12345");
  EXPECT_EQ(ReadIniString(FFile, "MERGEMETADATA", "dc:title", "?"), "");  // present but empty
  EXPECT_EQ(ReadIniString(FFile, "MergeMetaData", "dc:creator", "?"), "?");  // only in the later section
  EXPECT_EQ(ReadIniString(FFile, "MergeMetaData", "dc:format", "?"), "a = b");
  EXPECT_EQ(ReadIniString(FFile, "ddp", "COPIES", "1"), "2");
  EXPECT_EQ(ReadIniString(FFile, "DDP", "mediaType", "none"), "none");
  EXPECT_EQ(ReadIniString(FFile, "Other", "orphan", "?"), "?");
  EXPECT_TRUE(IniKeyExists(FFile, "mergeMetaData", "DC:TITLE"));
  EXPECT_FALSE(IniKeyExists(FFile, "DDP", "FromLibrary"));
  const std::vector<IniEntry> expected = {{"DC:Identifier", "C12345"}, {"dc:title", ""}, {"dc:format", "a = b"}};
  EXPECT_EQ(ReadIniSection(FFile, "MergeMetaData"), expected);
  EXPECT_TRUE(ReadIniSection(FFile, "Workers").empty());
}

TEST_F(IniFile, DecodesByMarkThenUtf8ThenAnsi) {
  struct Case { const char* name; std::string bytes; };
  // Sized by the literal: it holds NUL bytes, and a length of our own could
  // read past its end.
  const char utf16leBytes[] = "\xFF\xFE[\0W\0]\0\r\0\n\0N\0=\0\xC5\0s\0a\0 \0\xD6\0" "b\0e\0r\0g\0\r\0\n\0";
  const std::string utf16le(utf16leBytes, sizeof utf16leBytes - 1);
  const Case cases[] = {
      {"utf8", "[W]\r\nN=Åsa Öberg\r\n"},
      {"utf8 mark", "\xEF\xBB\xBF[W]\nN=Åsa Öberg\n"},
      {"1252", "[W]\r\nN=\xC5sa \xD6" "berg\r\n"},
      {"utf16le", utf16le},
  };
  for (const auto& c : cases) {
    WriteFileBytes(FFile, c.bytes);
    EXPECT_EQ(ReadIniString(FFile, "w", "n", ""), "Åsa Öberg") << c.name;
  }
}

// A name with characters that the file's encoding cannot hold is written
// as the encoding holds it ("Łódź" is "?ód?" in Windows-1252), and every
// lookup compares in that form; a UTF-8 file holds it as it is.
TEST_F(IniFile, NamesAreComparedAsTheFileHoldsThem) {
  const struct {
    const char* Name;
    std::string Before;  // the file before the first write; none: a new file
    std::string Held;    // how the key stands in the file's bytes
  } cases[] = {
      {"a new file, made UTF-8 by it", "", "\xC5\x81\xC3\xB3" "d\xC5\xBA="},
      {"a UTF-8 file", "[Workers]\r\nZ\xC3\xB3=1\r\n", "\xC5\x81\xC3\xB3" "d\xC5\xBA="},
      // An earlier version held the name as Windows-1252 could.
      {"a Windows-1252 file that holds it with ? for what it lacks", "[Workers]\r\n?\xF3" "d?=a\r\n",
       "\xC5\x81\xC3\xB3" "d\xC5\xBA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(FFile);
    if (!c.Before.empty()) WriteFileBytes(FFile, c.Before);
    WriteIniStrings(FFile, {{"Workers", "Łódź", "a"}}, TIniWriteMode::Any, TIniTexts::Exact);
    WriteIniStrings(FFile, {{"Workers", "Łódź", "c"}}, TIniWriteMode::Any, TIniTexts::Exact);
    const std::string bytes = ReadFileBytes(FFile);
    EXPECT_NE(bytes.find(c.Held + "c"), std::string::npos) << "replaced, not written twice: " << bytes;
    EXPECT_EQ(bytes.find(c.Held + "a"), std::string::npos);
    EXPECT_EQ(ReadIniString(FFile, "Workers", "Łódź", "?"), "c");
    EXPECT_TRUE(IniKeyExists(FFile, "Workers", "Łódź"));
    const IniSection section = ReadIniSectionRecord(FFile, "Workers");
    ASSERT_TRUE(section.Find("Łódź"));
    EXPECT_EQ(section.Find("Łódź")->Value, "c");
    EXPECT_TRUE(DeleteIniKey(FFile, "Workers", "Łódź"));
    EXPECT_FALSE(IniKeyExists(FFile, "Workers", "Łódź"));
    EXPECT_FALSE(DeleteIniKey(FFile, "Workers", "Łódź"));
  }
}

// Whether a section is there at all, apart from whether it has entries: a
// lock file without its "Workers" section is no record of a finished book.
TEST_F(IniFile, ASectionReadTellsWhetherTheSectionIsThere) {
  const struct {
    std::string Bytes;
    bool Found;
  } cases[] = {{"[Workers]\r\n", true}, {"[Other]\r\n[workers]\r\n", true}, {"", false}, {"[Work", false},
               {"Workers=1\r\n", false}};
  for (const auto& c : cases) {
    WriteFileBytes(FFile, c.Bytes);
    const IniSection section = ReadIniSectionRecord(FFile, "Workers");
    EXPECT_EQ(section.Found, c.Found) << c.Bytes;
    EXPECT_TRUE(section.Entries.empty()) << c.Bytes;
  }
  std::filesystem::remove(FFile);
  EXPECT_FALSE(ReadIniSectionRecord(FFile, "Workers").Found) << "a missing file";
}

TEST_F(IniFile, MissingReadsEmptyUnreadableIsAnError) {
  EXPECT_EQ(ReadIniString(FFile, "Workers", "P1", "default"), "default");
  EXPECT_TRUE(ReadIniSection(FFolder / "no-such-folder/x.processing", "Workers").empty());
  EXPECT_FALSE(DeleteIniKey(FFile, "Workers", "P1"));
  EXPECT_FALSE(DeleteIniKey(FFolder / "no-such-folder/x.processing", "Workers", "P1"));
  EXPECT_TRUE(FolderNames().empty());  // deleting creates nothing

  // A path that exists but cannot be read as a file (this works as root too).
  std::filesystem::create_directory(FFile);
  EXPECT_THROW(ReadIniSection(FFile, "Workers"), IniFileError);
  EXPECT_THROW(ReadIniString(FFile, "Workers", "P1", ""), IniFileError);
  EXPECT_THROW(WriteIniString(FFile, "Workers", "P1", "x"), IniFileError);
  EXPECT_THROW(WriteIniString(FFolder / "no-such-folder/x.processing", "Workers", "P1", "x"), IniFileError);
}

// Lock files and RMF files lie in a folder that a desktop user fills: a
// name there that is no regular file is refused at once, never followed,
// read or waited on, and a write leaves it as it is.
TEST_F(IniFile, OnlyARegularFileIsReadNeverALinkAFifoOrADevice) {
  const std::string real = FFolder / "real.processing";
  WriteFileBytes(real, "[Workers]\r\nP1=2024-05-01\r\n");
  const struct {
    const char* Name;
    std::function<bool()> Make;  // false: cannot be made here
  } cases[] = {
      {"a link to a lock file", [&] { std::filesystem::create_symlink(real, FFile); return true; }},
      {"a dangling link", [&] { std::filesystem::create_symlink(FFolder / "none", FFile); return true; }},
      {"a FIFO", [&] { return ::mkfifo(FFile.c_str(), 0600) == 0; }},
      {"a device", [&] { return ::mknod(FFile.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(FFile);
    if (!c.Make()) continue;  // no devices in this container
    const auto before = std::filesystem::symlink_status(FFile).type();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { ReadIniSection(FFile, "Workers"); },
             [&] { ReadIniString(FFile, "Workers", "P1", ""); },
             [&] { IniKeyExists(FFile, "Workers", "P1"); },
             [&] { WriteIniString(FFile, "Workers", "P2", "x"); },
             [&] { DeleteIniKey(FFile, "Workers", "P1"); },
         }) {
      auto done = std::async(std::launch::async, [&] {
        try {
          call();
        } catch (const IniFileError&) {
          return true;
        }
        return false;
      });
      if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A reader waits for a writer: one that comes and goes lets it on.
        ::close(::open(FFile.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "the call waited on the name";
      }
      EXPECT_TRUE(done.get()) << "refused with IniFileError";
    }
    EXPECT_EQ(std::filesystem::symlink_status(FFile).type(), before) << "left as it was";
  }
  EXPECT_EQ(ReadFileBytes(real), "[Workers]\r\nP1=2024-05-01\r\n");
}

TEST_F(IniFile, ADecodingChosenByTheCallerOverridesTheDetection) {
  const struct {
    const char* Bytes;
    TIniDecoding Decoding;
    const char* Title;
  } cases[] = {
      {"\xEF\xBB\xBF[MergeMetaData]\r\ndc:title=\xC3\x85sa\r\n", TIniDecoding::Utf8, "Åsa"},
      {"\xEF\xBB\xBF[MergeMetaData]\r\ndc:title=\xC3\x85sa\r\n", TIniDecoding::Ansi, "Ã\u2026sa"},
      {"[MergeMetaData]\r\ndc:title=\xC5sa\r\n", TIniDecoding::Ansi, "Åsa"},
      {"[MergeMetaData]\r\ndc:title=\xC5sa\r\n", TIniDecoding::Utf8, "\uFFFDsa"},
      {"[MergeMetaData]\r\ndc:title=\xC5sa\r\n", TIniDecoding::Detect, "Åsa"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(FFile, c.Bytes);
    EXPECT_EQ(ReadIniSection(FFile, "mergemetadata", c.Decoding),
              (std::vector<IniEntry>{{"dc:title", c.Title}}))
        << c.Bytes;
  }
  // Names are held as the chosen decoding reads them, whatever the detection
  // would have said: "Łódź" in UTF-8 beside a byte that is none, and a
  // UTF-8 file read as Windows-1252.
  WriteFileBytes(FFile, "[MergeMetaData]\r\n\xC5\x81\xC3\xB3" "d\xC5\xBA=x\r\nbad=\xC5\r\n");
  IniSection section = ReadIniSectionRecord(FFile, "MergeMetaData", TIniDecoding::Utf8);
  EXPECT_FALSE(section.HeldInAnsi);
  ASSERT_TRUE(section.Find("Łódź"));
  EXPECT_EQ(section.Find("Łódź")->Value, "x");
  EXPECT_EQ(section.Find("bad")->Value, "\uFFFD");
  WriteFileBytes(FFile, "[MergeMetaData]\r\n\xC3\xB3=x\r\n");
  section = ReadIniSectionRecord(FFile, "MergeMetaData", TIniDecoding::Ansi);
  EXPECT_TRUE(section.HeldInAnsi);
  EXPECT_EQ(section.Entries, (std::vector<IniEntry>{{"Ã³", "x"}}));
  EXPECT_TRUE(ReadIniSection(FFolder / "missing.rmf", "MergeMetaData", TIniDecoding::Utf8).empty());
  std::filesystem::create_directory(FFolder / "folder.rmf");
  EXPECT_THROW(ReadIniSection(FFolder / "folder.rmf", "MergeMetaData", TIniDecoding::Ansi), IniFileError);
}

TEST_F(IniFile, LockFileLifecycleInANewAnsiFile) {
  WriteIniString(FFile, "Workers", "P1", "2024-05-01 10:00:00");
  WriteIniString(FFile, "Workers", "P2", "Åsa");
  EXPECT_EQ(ReadFileBytes(FFile), "[Workers]\r\nP1=2024-05-01 10:00:00\r\nP2=\xC5sa\r\n");
  WriteIniString(FFile, "workers", "p1", "again");  // replaces, keeps the place
  EXPECT_EQ(ReadFileBytes(FFile), "[Workers]\r\np1=again\r\nP2=\xC5sa\r\n");
  EXPECT_TRUE(DeleteIniKey(FFile, "WORKERS", "P1"));
  const std::string afterRemove = ReadFileBytes(FFile);
  EXPECT_EQ(afterRemove, "[Workers]\r\nP2=\xC5sa\r\n");
  EXPECT_FALSE(DeleteIniKey(FFile, "Workers", "P1"));
  EXPECT_EQ(ReadFileBytes(FFile), afterRemove);
  EXPECT_TRUE(DeleteIniKey(FFile, "Workers", "P2"));
  EXPECT_EQ(ReadFileBytes(FFile), "[Workers]\r\n");
  EXPECT_TRUE(ReadIniSection(FFile, "Workers").empty());
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"book.processing"});  // no temporary left
}

TEST_F(IniFile, NewKeysGoToTheirSectionNewSectionsToTheEnd) {
  WriteFileBytes(FFile, "[MergeMetaData]\r\ndc:title = T\r\n\r\n[DDP]\r\ncopies = 1\r\n");
  WriteIniString(FFile, "mergemetadata", "dc:creator", "A");
  WriteIniString(FFile, "DDP", "FromLibrary", "1");
  WriteIniString(FFile, "Extra", "k", "v");
  EXPECT_EQ(ReadFileBytes(FFile),
            "[MergeMetaData]\r\ndc:title = T\r\ndc:creator=A\r\n\r\n[DDP]\r\ncopies = 1\r\nFromLibrary=1\r\n"
            "[Extra]\r\nk=v\r\n");
}

TEST_F(IniFile, RewriteKeepsTheFileEncodingLineBreaksAndMode) {
  struct Case { const char* name; std::string before; std::string after; };
  const std::string le16 = std::string("\xFF\xFE[\0W\0]\0\n\0", 10);
  const Case cases[] = {
      {"utf8", "[W]\r\nA=Åsa\r\n", "[W]\r\nA=Åsa\r\nN=Öberg\r\n"},
      {"utf8 mark, LF", "\xEF\xBB\xBF[W]\nA=x\n", "\xEF\xBB\xBF[W]\nA=x\nN=Öberg\n"},
      {"1252", "[W]\r\nA=\xC5sa\r\n", "[W]\r\nA=\xC5sa\r\nN=\xD6" "berg\r\n"},
      {"ascii counts as 1252", "[W]\nA=x\n", "[W]\nA=x\nN=\xD6" "berg\n"},
      {"utf16le", le16, le16 + std::string("N\0=\0\xD6\0" "b\0e\0r\0g\0\n\0", 16)},
  };
  for (const auto& c : cases) {
    WriteFileBytes(FFile, c.before);
    ::chmod(FFile.c_str(), 0640);
    WriteIniString(FFile, "W", "N", "Öberg");
    EXPECT_EQ(ReadFileBytes(FFile), c.after) << c.name;
    EXPECT_EQ(ReadIniString(FFile, "W", "N", ""), "Öberg") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(FFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
  }
  // A text that Windows-1252 cannot hold is written as it can, as device
  // software reads such files; or, where it must read back as it was
  // written, makes the file UTF-8, with a mark.
  std::filesystem::remove(FFile);
  WriteIniString(FFile, "W", "N", "Łódź");
  EXPECT_EQ(ReadFileBytes(FFile), "[W]\r\nN=?\xF3" "d?\r\n");
  for (const std::string& before : {std::string(), std::string("[W]\r\nA=\xC5sa\r\n")}) {
    std::filesystem::remove(FFile);
    if (!before.empty()) WriteFileBytes(FFile, before);
    WriteIniStrings(FFile, {{"W", "N", "Łódź"}}, TIniWriteMode::Any, TIniTexts::Exact);
    EXPECT_EQ(ReadIniString(FFile, "W", "N", ""), "Łódź");
    EXPECT_TRUE(ReadFileBytes(FFile).starts_with("\xEF\xBB\xBF[W]\r\n"));
    if (!before.empty()) {
      EXPECT_EQ(ReadIniString(FFile, "W", "A", ""), "Åsa") << "the rest as it was";
    }
  }
}

TEST_F(IniFile, RefusesNamesAndValuesThatWouldBreakTheFile) {
  const std::pair<const char*, const char*> names[] = {
      {"", "k"}, {"W]x", "k"}, {"W\n", "k"}, {"W", ""}, {"W", "a=b"}, {"W", "[k"}, {"W", ";k"}, {"W", "k\r"}};
  for (const auto& [section, key] : names)
    EXPECT_THROW(WriteIniString(FFile, section, key, "v"), IniArgumentError) << section << "/" << key;
  EXPECT_THROW(WriteIniString(FFile, "MergeMetaData", "dc:title", "T\r\ncopies = 100"), IniArgumentError);
  EXPECT_FALSE(std::filesystem::exists(FFile));
}

TEST_F(IniFile, SeveralEntriesGoInOneWriteOrNoneDoes) {
  WriteIniString(FFile, "Workers", "P1", "t1");
  WriteIniStrings(FFile, {{"Workers", "S1", "t2"}, {"Handover", "From", "C1"}, {"Workers", "p1", "t3"}});
  EXPECT_EQ(ReadFileBytes(FFile), "[Workers]\r\np1=t3\r\nS1=t2\r\n[Handover]\r\nFrom=C1\r\n");
  // One entry that would break the file refuses the whole write.
  const std::string before = ReadFileBytes(FFile);
  EXPECT_THROW(WriteIniStrings(FFile, {{"Jobs", "P2", "j"}, {"Jobs", "P3", "a\nP4=b"}}), IniArgumentError);
  EXPECT_EQ(ReadFileBytes(FFile), before);
}

TEST_F(IniFile, SixteenWritersNeverLoseAnEntryNorShowAnEmptyFile) {
  WriteIniString(FFile, "Workers", "Source", "keeps the section");
  constexpr int kThreads = 16;
  constexpr int kRounds = 15;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};

  std::thread reader([&] {
    while (!done) {
      // Straight from the disk, past the layer's mutex: the rename must
      // never let a reader see a missing, empty or partial file.
      const std::string bytes = ReadFileBytes(FFile);
      if (!bytes.starts_with("[Workers]\r\nSource=keeps the section\r\n") || !bytes.ends_with("\r\n")) ++failures;
      try {
        if (ReadIniString(FFile, "Workers", "Source", "") != "keeps the section") ++failures;
      } catch (const IniFileError&) {
        ++failures;
      }
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string key = "P" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        WriteIniString(FFile, "Workers", key, std::to_string(r));
        if (ReadIniString(FFile, "Workers", key, "") != std::to_string(r)) ++failures;
        if (!DeleteIniKey(FFile, "Workers", key)) ++failures;
        if (IniKeyExists(FFile, "Workers", key)) ++failures;
      }
      WriteIniString(FFile, "Workers", key, "last");
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(ReadIniSection(FFile, "Workers").size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(FolderNames().size(), 1u);
}

TEST_F(IniFile, WritersInTwoProcessesNeverLoseAnEntry) {
  constexpr int kKeys = 40;
  WriteIniString(FFile, "Workers", "Start", "1");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    try {
      for (int i = 0; i < kKeys; ++i) WriteIniString(FFile, "Workers", "Child" + std::to_string(i), "c");
    } catch (...) {
      rc = 1;
    }
    ::_exit(rc);
  }
  for (int i = 0; i < kKeys; ++i) WriteIniString(FFile, "Workers", "Parent" + std::to_string(i), "p");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadIniSection(FFile, "Workers").size(), static_cast<size_t>(2 * kKeys + 1));
}

// The writers' lock file is one that nobody but the process's own user can
// open, so that no other user can hold the writers up: one that another user
// owns, or may open, is refused, and no write is made.
TEST_F(IniFile, AWritersLockFileThatAnotherUserCouldHoldIsRefused) {
  halvora::test::TScopedEnv env;
  const std::string lock = FFolder / "writers.lock";
  env.Set("HALVORA_LOCK_FILE", lock);
  WriteIniString(FFile, "Workers", "P1", "1");
  EXPECT_EQ(std::filesystem::status(lock).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const struct {
    const char* Name;
    std::function<void()> Make;
  } cases[] = {
      {"another user's", [&] { ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); }},
      {"open to others", [&] { std::filesystem::permissions(lock, std::filesystem::perms::all); }},
      {"a link", [&] { std::filesystem::create_symlink(FFolder / "elsewhere", lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(lock);
    WriteFileBytes(lock, "");
    ::chmod(lock.c_str(), 0600);
    if (std::string(c.Name) == "a link") std::filesystem::remove(lock);
    c.Make();
    EXPECT_THROW(WriteIniString(FFile, "Workers", "P2", "2"), IniFileError);
    EXPECT_FALSE(IniKeyExists(FFile, "Workers", "P2"));
  }
}

// The writers' lock file lies beside halvora.conf in the program folder, and
// its way is judged as halvora.conf's: a 0775 folder whose group is root's
// holds both, one whose group is another's neither.
TEST_F(IniFile, TheWritersLockFileIsTakenFromEveryFolderThatHalvoraConfIsTakenFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "hands the folder to another group, which needs root";
  halvora::test::TScopedEnv env;
  const std::filesystem::path program = FFolder.Path() / "program";
  const std::filesystem::path conf = program / "halvora.conf";
  WriteFileBytes(conf, "{}");
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  env.Set("HALVORA_LOCK_FILE", program / "halvora.lock");
  for (const gid_t group : {0u, 65534u}) {
    SCOPED_TRACE(group);
    ASSERT_EQ(::chown(program.c_str(), 0, group) | ::chmod(program.c_str(), 0775), 0);
    const bool closed = group == 0;
    bool confTaken = true;
    try {
      TrustedFilePath(conf.string());
    } catch (const FileError&) {
      confTaken = false;
    }
    EXPECT_EQ(confTaken, closed);
    if (closed) {
      WriteIniString(FFile, "Workers", "P1", "1");
      EXPECT_TRUE(IniKeyExists(FFile, "Workers", "P1"));
      EXPECT_EQ(std::filesystem::status(program / "halvora.lock").permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } else {
      try {
        WriteIniString(FFile, "Workers", "P2", "2");
        ADD_FAILURE() << "written";
      } catch (const IniFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Refusing the INI lock file \"" + (program / "halvora.lock").string() +
                                             "\", as users other than root may write the folder " + program.string() +
                                             ": Operation not permitted");
      }
      EXPECT_FALSE(IniKeyExists(FFile, "Workers", "P2"));
    }
  }
}

// A text parsed once in memory answers every question as the readers of a
// file do, and keeps nothing of the lines that hold no entry.
TEST_F(IniFile, ADocumentReadsAsTheFileReadersDo) {
  const std::string texts[] = {
      "; a comment\r\norphan=before any section\r\n[mergemetadata]\r\n  DC:Identifier   =   C12345  \r\n"
      "dc:title=\r\ndc:identifier=second\r\n;dc:creator=commented\r\na line without equals\r\n"
      "dc:format = a = b\r\n\r\n[ DDP ]\r\ncopies=2\r\n[MergeMetaData]\r\ndc:creator=later section\r\n",
      "\xEF\xBB\xBF[DDP]\ncopies=3\n[MergeMetaData]\ndc:title=\xC3\x85sa\n",
      "[MergeMetaData]\r\ndc:title=\xC5sa \xD6" "berg\r\n[DDP\r\ncopies = 4 \r\n",
      "",
      std::string(10000, '\n') + "[DDP]\ncopies=5",
  };
  const std::pair<const char*, const char*> keys[] = {
      {"MergeMetaData", "dc:identifier"}, {"MERGEMETADATA", "dc:title"}, {"MergeMetaData", "dc:creator"},
      {"MergeMetaData", "dc:format"},     {"ddp", "COPIES"},             {"DDP", "mediaType"},
      {"Other", "orphan"},
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteFileBytes(FFile, text);
    const TIniDocument document(text);
    for (const auto& [section, key] : keys) {
      EXPECT_EQ(document.ReadString(section, key, "?"), ReadIniString(FFile, section, key, "?")) << section << key;
      EXPECT_EQ(document.KeyExists(section, key), IniKeyExists(FFile, section, key)) << section << key;
    }
    for (const char* section : {"MergeMetaData", "DDP", "Workers"}) {
      EXPECT_EQ(document.Section(section), ReadIniSection(FFile, section)) << section;
      EXPECT_EQ(document.SectionRecord(section).Found, ReadIniSectionRecord(FFile, section).Found) << section;
    }
  }
}
