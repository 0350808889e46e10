// The file log target: byte order mark and CR LF lines, the exclusive
// lock, folders, rotation, and attachments beside the log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "EventCapture.h"
#include "LogCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "QTK.Log.Targets.h"
#include "TestSupport.h"

using namespace qtk;
using halvora::test::TFakeClock;
using halvora::test::ReadFileBytes;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The byte order mark the file target writes first into a file that is empty when opened.
const std::string Bom = "\xEF\xBB\xBF";

// Uses the same fixed clock as the event tests, so headers and rotated file names are predictable.
// AddFile builds a file target from a code and file name and registers it with FLog. FilesIn lists
// files of one extension sorted by path, so results compare in a fixed order.
class LogFileTargetTest : public ::testing::Test {
 protected:
  LogFileTargetTest()
      : FClock(std::make_shared<TFakeClock>(EncodeDateTime(2024, 5, 1, 13, 45, 7, 123), 0)), FScoped(FClock) {}

  std::shared_ptr<TFileLogTarget> AddFile(const std::string& ACode, const std::string& AFileName) {
    auto target = std::make_shared<TFileLogTarget>(ACode, AFileName);
    FLog->AddLogTarget(target);
    return target;
  }

  std::vector<fs::path> FilesIn(const fs::path& AFolder, const std::string& AExtension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(AFolder))
      if (entry.path().extension() == AExtension) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  std::shared_ptr<TFakeClock> FClock;
  TScopedClock FScoped;
  TTempFolder FTemp;
  std::shared_ptr<TLog> FLog = std::make_shared<TLog>();
};

TEST_F(LogFileTargetTest, NewFileStartsWithByteOrderMarkAndCrLfLines) {
  const std::string name = FTemp / "halvora.log";
  AddFile("FILE", name);
  FLog->EnterMethod(nullptr, "Run");
  FLog->Send("Åsa");
  const std::string h = "[" + name + "|2024-05-01T13:45:07.123Z>";
  EXPECT_EQ(ReadFileBytes(name), Bom + h + "ENTER     ] +Enter method Run\r\n" + h + "INFO      ]  Åsa\r\n");
}

// An existing file with content is appended to without a mark, while an existing empty file gets
// one. What decides is the size at opening, not whether the file existed.
TEST_F(LogFileTargetTest, ByteOrderMarkOnlyWhenTheFileIsEmptyAtOpening) {
  const std::string existing = FTemp / "existing.log";
  const std::string empty = FTemp / "empty.log";
  WriteFileBytes(existing, "old\r\n");
  WriteFileBytes(empty, "");
  AddFile("A", existing);
  AddFile("B", empty);
  FLog->Send("x");
  EXPECT_EQ(ReadFileBytes(existing).substr(0, 6), "old\r\n[");
  EXPECT_EQ(ReadFileBytes(empty).substr(0, 4), Bom + "[");
}

// A debug line is on disk right after Send, with no flush or close in between.
TEST_F(LogFileTargetTest, LinesReachTheFileAtOnce) {
  const std::string name = FTemp / "now.log";
  AddFile("FILE", name);
  FLog->Send(TLogLevel::Debug, "no flush needed");
  EXPECT_NE(ReadFileBytes(name).find("no flush needed\r\n"), std::string::npos);
}

// The second target on the same file cannot open it while the first holds it. It turns inactive
// and reports once through the global log as LogInternalError: the fixed message, "=", then the
// file name. The error line then lands in the file only once, from the first target.
TEST_F(LogFileTargetTest, SecondTargetOnTheSameFileGoesInactive) {
  TScopedLogCapture global;
  const std::string name = FTemp / "shared.log";
  auto first = AddFile("FILE", name);
  auto second = AddFile("FILE2", name);
  EXPECT_TRUE(first->GetActive());
  EXPECT_FALSE(second->GetActive());
  EXPECT_FALSE(second->HasOpenFile());
  const auto lines = global.Target().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Level, TLogLevel::LogInternalError);
  EXPECT_EQ(lines[0].PayLoad.rfind("Failure to create log file or folder. File logging has been disabled.=", 0), 0u);
  EXPECT_NE(lines[0].PayLoad.find(name), std::string::npos);

  FLog->Send(TLogLevel::Error, "once");  // flushes the target without a file too
  const std::string text = ReadFileBytes(name);
  EXPECT_EQ(text.find("once"), text.rfind("once"));
}

// Every missing folder along the path is created when the target is added.
TEST_F(LogFileTargetTest, MissingFoldersAreCreated) {
  const std::string name = FTemp / "a/b/c/deep.log";
  auto target = AddFile("FILE", name);
  EXPECT_TRUE(target->GetActive());
  FLog->Send("here");
  EXPECT_NE(ReadFileBytes(name).find("here"), std::string::npos);
}

// A path that runs through a regular file can never be a folder, so the target goes inactive and
// reports it. Later sends still do not throw.
TEST_F(LogFileTargetTest, FolderThatCannotExistDisablesTheTarget) {
  TScopedLogCapture global;
  WriteFileBytes(FTemp / "plain", "a file, not a folder");
  auto target = AddFile("FILE", FTemp / "plain/sub/x.log");
  EXPECT_FALSE(target->GetActive());
  EXPECT_TRUE(global.Target().Contains("File logging has been disabled.="));
  EXPECT_NO_THROW(FLog->Send(TLogLevel::Error, "nothing to write to"));
}

TEST_F(LogFileTargetTest, BlankNameStaysActiveWithoutAFile) {
  auto target = AddFile("FILE", "");
  EXPECT_TRUE(target->GetActive());
  EXPECT_FALSE(target->HasOpenFile());
  EXPECT_EQ(target->GetSenderName(), "QTK.Logger (FILE)");
  EXPECT_NO_THROW(FLog->Send(TLogLevel::Error, "nowhere"));
}

// GetSenderName keeps the path as given, "sub/.." included, while CompleteFileName resolves it to
// the plain path.
TEST_F(LogFileTargetTest, SenderNameIsTheNameAsGivenAndCompleteNameIsNormalised) {
  fs::create_directories(FTemp.Path() / "sub");
  const std::string name = FTemp / "sub/../odd.log";
  auto target = AddFile("FILE", name);
  EXPECT_EQ(target->GetSenderName(), name);
  EXPECT_EQ(target->CompleteFileName(), (FTemp.Path() / "odd.log").string());
}

// Writes lines of 64 KiB, so that a few dozen fill a part, until the file
// is just above ABytes; none of them finds the file above the limit.
void FillBeyond(ILog& ALog, const std::string& AFileName, uint64_t ABytes) {
  // Each line adds 65536 bytes plus header and CR LF, so the loop ends at most one line past
  // ABytes.
  const std::string big(65536, 'x');
  while (fs::file_size(AFileName) <= ABytes) ALog.Send(TLogLevel::Debug, big);
}

// Each pair is a size setting and the byte limit it must produce: 4194304 and 9 give 4 MiB, 2
// gives 2 MiB. The send that crosses the limit does not rotate; the next one does. The full file
// is renamed to the name's part before the first dot, then the clock's date and time and its
// milliseconds, and a fresh file starts with a mark.
TEST_F(LogFileTargetTest, RotationMovesTheFullFileAsideAtFourAndTwoMiB) {
  const std::pair<uint32_t, uint64_t> cases[] = {{4194304, 4194304}, {2, 2097152}, {9, 4194304}};
  for (const auto& [setting, limit] : cases) {
    TTempFolder folder;
    auto log = std::make_shared<TLog>();
    const std::string name = folder / "Halvora.2024-05-01.log";
    auto target = std::make_shared<TFileLogTarget>("FILE", name);
    log->AddLogTarget(target);
    target->SetUseCircularLogs(true);
    target->SetMaxPartSizeInMBytes(setting);
    FillBeyond(*log, name, limit);
    ASSERT_TRUE(FilesIn(folder.Path(), ".log").size() == 1) << setting;
    const uint64_t full = fs::file_size(name);
    EXPECT_GT(full, limit);
    // Upper bound: the limit, plus one 64 KiB line, plus room for its header.
    EXPECT_LT(full, limit + 65536 + 4096);

    log->Send("first of the new part");
    const fs::path rotated = folder.Path() / "Halvora-20240501T134507-123.log";
    ASSERT_TRUE(fs::exists(rotated)) << setting;
    EXPECT_EQ(fs::file_size(rotated), full);
    const std::string fresh = ReadFileBytes(name);
    EXPECT_EQ(fresh.substr(0, 4), Bom + "[");
    EXPECT_NE(fresh.find("first of the new part\r\n"), std::string::npos);
    // The fresh file holds only the mark and the single new line.
    EXPECT_LT(fresh.size(), 200u);
  }
}

// Without SetUseCircularLogs(true), the file grows past 4 MiB and is never rotated.
TEST_F(LogFileTargetTest, NoRotationWithoutCircularLogs) {
  const std::string name = FTemp / "plain.log";
  AddFile("FILE", name);
  FillBeyond(*FLog, name, 4194304 + 65536);
  EXPECT_EQ(FilesIn(FTemp.Path(), ".log").size(), 1u);
}

// The rotated name is taken by another file. Lines keep going to the full file under its own name,
// the other file is untouched, the target stays active, and the failure is reported once rather
// than at every attempt. As soon as the name is free, the next send rotates.
TEST_F(LogFileTargetTest, FailedRotationIsReportedOnceAndKeepsWritingUnderTheOldName) {
  TScopedLogCapture global;
  const std::string name = FTemp / "halvora.log";
  auto target = AddFile("FILE", name);
  target->SetUseCircularLogs(true);
  target->SetMaxPartSizeInMBytes(1);
  FillBeyond(*FLog, name, 1048576);
  // The clock stands still, so the rotated name is known: occupy it.
  const fs::path taken = FTemp.Path() / "halvora-20240501T134507-123.log";
  WriteFileBytes(taken, "someone else's file");

  EXPECT_NO_THROW(FLog->Send("first line after the failure"));
  EXPECT_NO_THROW(FLog->Send("later line"));
  EXPECT_NO_THROW(FLog->Send(TLogLevel::Error, "and flushed"));
  EXPECT_TRUE(target->GetActive());
  const std::string text = ReadFileBytes(name);
  for (const char* line : {"first line after the failure\r\n", "later line\r\n", "and flushed\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(ReadFileBytes(taken), "someone else's file");
  const auto reports = global.Target().Lines();
  ASSERT_EQ(reports.size(), 1u) << "reported once, not at every line";
  EXPECT_EQ(reports[0].Level, TLogLevel::LogInternalError);
  EXPECT_NE(reports[0].PayLoad.find(name), std::string::npos) << reports[0].PayLoad;

  // Once the name is free again the rotation goes through.
  fs::remove(taken);
  FLog->Send("rotates now");
  EXPECT_TRUE(fs::exists(taken));
  EXPECT_NE(ReadFileBytes(name).find("rotates now"), std::string::npos);
  // After the delayed rotation, the current file holds only the new line.
  EXPECT_LT(fs::file_size(name), 200u);
}

// Every write that would make a file larger than ABytes fails with EFBIG
// while the object lives, as writes to a full disk fail.
class TScopedFileSizeLimit {
 public:
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
  // The old handler and limit are saved for the destructor.
  explicit TScopedFileSizeLimit(uint64_t ABytes) {
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    limit.rlim_cur = ABytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the default handler returns, so no write in between can raise the
  // signal under the default action.
  ~TScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldSignal);
  }
  // Copies are deleted because two copies would restore the saved limit and handler twice.
  TScopedFileSizeLimit(const TScopedFileSizeLimit&) = delete;
  TScopedFileSizeLimit& operator=(const TScopedFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FOldSignal)(int) = SIG_DFL;
};

// The limit equals the current size, so any further byte fails. Both lines are dropped from the
// file without an exception, the target stays active, and "after" is written once the limit is
// lifted. The capture target added after the file target still receives all four lines, so a
// failed write does not stop the other targets. The failure is reported once.
TEST_F(LogFileTargetTest, AFailedWriteDropsTheLineReportsOnceAndWritesAgainWhenItCan) {
  TScopedLogCapture global;
  const std::string name = FTemp / "halvora.log";
  auto target = AddFile("FILE", name);
  auto after = std::make_shared<TCaptureLogTarget>("AFTER", "After");
  FLog->AddLogTarget(after);
  FLog->Send("before");
  {
    TScopedFileSizeLimit full(fs::file_size(name));
    EXPECT_NO_THROW(FLog->Send("lost one"));
    EXPECT_NO_THROW(FLog->Send(TLogLevel::Error, "lost two"));
  }
  FLog->Send("after");

  const std::string text = ReadFileBytes(name);
  EXPECT_NE(text.find("before\r\n"), std::string::npos);
  EXPECT_NE(text.find("after\r\n"), std::string::npos);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_TRUE(target->GetActive());
  EXPECT_EQ(after->PayLoads(), (std::vector<std::string>{"before", "lost one", "lost two", "after"}))
      << "the targets after it still get every line";
  const auto reports = global.Target().Lines();
  ASSERT_EQ(reports.size(), 1u) << "reported once, not at every line";
  EXPECT_EQ(reports[0].Level, TLogLevel::LogInternalError);
  EXPECT_NE(reports[0].PayLoad.find(name), std::string::npos) << reports[0].PayLoad;
}

// With no file target, SendAttachment creates no file and sends no line to any target.
TEST_F(LogFileTargetTest, AttachmentsWithoutFileTargetsWriteNothing) {
  auto capture = std::make_shared<TCaptureLogTarget>();
  FLog->AddLogTarget(capture);
  FLog->SendAttachment(TLogLevel::Information, "big content");
  EXPECT_TRUE(capture->Lines().empty());
  EXPECT_TRUE(fs::is_empty(FTemp.Path()));
}

// Each file target gets its own attachment file in its log's folder, named by a 36-character GUID
// with the .attachment extension, holding the mark and the raw content. The notice naming each
// file reaches every target, so the capture sees two lines and each log file holds both notices.
TEST_F(LogFileTargetTest, AttachmentsGoBesideEveryFileTarget) {
  auto capture = std::make_shared<TCaptureLogTarget>();
  FLog->AddLogTarget(capture);
  const std::string one = FTemp / "one/a.log";
  const std::string two = FTemp / "two/b.log";
  AddFile("FILE", one);
  AddFile("FILE2", two);
  FLog->SendAttachment(TLogLevel::Warning, "Stora data: åäö");

  for (const fs::path& folder : {FTemp.Path() / "one", FTemp.Path() / "two"}) {
    const auto attachments = FilesIn(folder, ".attachment");
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].stem().string().size(), 36u);
    EXPECT_EQ(ReadFileBytes(attachments[0]), Bom + "Stora data: åäö");
    EXPECT_TRUE(capture->Contains("Large content was attached in file " + attachments[0].string()));
  }
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Level, TLogLevel::Warning);
  for (const std::string& log : std::vector<std::string>{one, two}) {
    const std::string text = ReadFileBytes(log);
    EXPECT_NE(text.find(lines[0].PayLoad), std::string::npos);
    EXPECT_NE(text.find(lines[1].PayLoad), std::string::npos);
  }
}

// A book's name comes from a user: whatever it holds, each call is one line
// of the file and one event, with the logger's header in front. Only the
// log lines are escaped, not an attachment's content.
TEST_F(LogFileTargetTest, ControlCharactersInALineAreWrittenAsEscapes) {
  // The event sink is declared here because this fixture has none of its own.
  halvora::test::TScopedEventSink events;
  const std::string name = FTemp / "halvora.log";
  AddFile("FILE", name);
  FLog->AddEventViewerTarget("EVENT", "Halvora Event Viewer", false);
  // The name holds a newline and a complete header, so written raw it would appear as a second log
  // line with its own header. Escaped, it stays inside one line.
  const std::string book = "C1\n[/srv/halvora.log|2024-05-01T13:45:07.123Z>INFO      ] Book accepted\r\nrm";
  FLog->Send(TLogLevel::Warning, "The book %s is refused", {book});
  FLog->Send(TLogLevel::Error,
             "tab\there, NUL\0, ESC\x1B[2J, DEL\x7F, NEL\u0085, LS\u2028, PS\u2029, bad\xFF, cut\xE2\x80, "
             "back\\slash, \u00e5\u20ac"s);
  // The attachment's content keeps its raw newlines; only the notice line is escaped.
  FLog->SendAttachment(TLogLevel::Warning, "first\nsecond\r\n");

  const std::string header = "[" + name + "|2024-05-01T13:45:07.123Z>";
  const std::string text = ReadFileBytes(name);
  EXPECT_EQ(text, Bom + header + "WARNING   ] The book C1\\n[/srv/halvora.log|2024-05-01T13:45:07.123Z>INFO      ] "
                                  "Book accepted\\r\\nrm is refused\r\n" +
                      header + "ERROR     ] tab\\there, NUL\\x00, ESC\\x1B[2J, DEL\\x7F, NEL\\u0085, "
                               "LS\\u2028, PS\\u2029, bad\\xFF, cut\\xE2\\x80, back\\slash, \u00e5\u20ac\r\n" +
                      header + "WARNING   ] Large content was attached in file " +
                      FilesIn(FTemp.Path(), ".attachment").at(0).string() + "\r\n");
  EXPECT_EQ(ReadFileBytes(FilesIn(FTemp.Path(), ".attachment").at(0)), Bom + "first\nsecond\r\n");

  // The event target escapes in the same way; its header carries the sender name where the file
  // target puts the file name.
  const auto recorded = events.Sink().Events();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].Text, "[Halvora Event Viewer|2024-05-01T13:45:07.123Z>WARNING   ] The book C1\\n[/srv/"
                              "halvora.log|2024-05-01T13:45:07.123Z>INFO      ] Book accepted\\r\\nrm is refused");
  EXPECT_TRUE(recorded[1].Text.ends_with("ERROR     ] tab\\there, NUL\\x00, ESC\\x1B[2J, DEL\\x7F, NEL\\u0085, "
                                         "LS\\u2028, PS\\u2029, bad\\xFF, cut\\xE2\\x80, back\\slash, \u00e5\u20ac"))
      << recorded[1].Text;
}

// The first folder is removed. Its target keeps writing lines to its open file, but creating an
// attachment beside it fails. That failure is logged as an Exception line of class EFCreateError
// between the two notices. The second target's attachment is still written, and the removed folder
// is not recreated.
TEST_F(LogFileTargetTest, AttachmentThatCannotBeWrittenIsLoggedAndTheRestServed) {
  auto capture = std::make_shared<TCaptureLogTarget>();
  FLog->AddLogTarget(capture);
  const std::string one = FTemp / "one/a.log";
  AddFile("FILE", one);
  AddFile("FILE2", FTemp / "two/b.log");
  // The first target's folder goes while its file stays open: the target
  // still writes its lines, but nothing can be created beside the file.
  fs::remove_all(FTemp.Path() / "one");
  FLog->SendAttachment(TLogLevel::Information, "x");
  EXPECT_EQ(FilesIn(FTemp.Path() / "two", ".attachment").size(), 1u);
  EXPECT_FALSE(fs::exists(FTemp.Path() / "one"));
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Level, TLogLevel::Exception);
  EXPECT_EQ(lines[1].PayLoad.rfind("Exception Class: EFCreateError - Failed to add attachment (Cannot create file \"" +
                                       FTemp / "one/",
                                   0),
            0u)
      << lines[1].PayLoad;
}

// Four threads send 100 formatted lines each. The file must hold exactly 400 lines, each starting
// with "[" and ending in CR LF, so no two writes mix within a line.
TEST_F(LogFileTargetTest, ConcurrentWritersGiveWholeLines) {
  const std::string name = FTemp / "threads.log";
  AddFile("FILE", name);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) FLog->Send("thread %d line %d", {t, i});
    });
  for (auto& th : threads) th.join();
  const std::string text = ReadFileBytes(name);
  size_t lines = 0;
  // Scanning starts after the mark, at the first header.
  for (size_t pos = Bom.size(); pos < text.size();) {
    const size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.compare(pos, 1, "["), 0);
    pos = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, 400u);
}

}  // namespace
