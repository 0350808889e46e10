// The lock file: made once and never taken over, its entries added and
// removed one by one, also by many threads at once, and its sections read
// back only in the forms the service writes and only as the record of the
// book whose name it has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HalvoraThreadUnit.h"
#include "LockFileUnit.h"
#include "LogCapture.h"
#include "ProcessThreadUnit.h"
#include "ServiceFolder.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadFileBytes;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using qtk::TLogLevel;

namespace {

// A thread that writes entries, and is named in their log lines.
class TTestThread : public THalvoraThread {
 public:
  using THalvoraThread::THalvoraThread;
};

// Keeps its own entry in a shared lock file while it adds and removes a
// second one many times.
class TLockingProcess : public TProcessThread {
 public:
  TLockingProcess(TManagerThread* AManager, const std::string& ASourceId, TBookPtr ABook, int AIndex)
      : TProcessThread(AManager, ASourceId), FBook(std::move(ABook)), FIndex(AIndex) {}
  static std::shared_ptr<TLockingProcess> Create(TBookPtr ABook, int AIndex) {
    return CreateHalvoraThread<TLockingProcess>(nullptr, "S1", std::move(ABook), AIndex);
  }

  void Check() override {
    const std::string index = std::to_string(FIndex);
    AddToLockFile(*this, *FBook, "Keep" + index);
    for (int round = 0; round < 10; ++round) {
      AddToLockFile(*this, *FBook, "Pass" + index);
      RemoveFromLockFile(*this, *FBook, "Pass" + index);
    }
    Terminate();
  }

 private:
  TBookPtr FBook;
  int FIndex;
};

constexpr const char* NewBase = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

class LockFile : public ::testing::Test {
 protected:
  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  TCaptureLogTarget& FLog = FCapture.Target();
  std::string FLockFile = FFolder.BooksFolder() + "/BOOK.processing";
  TBookPtr FBook = TBook::AtPath(FLockFile);
};

}  // namespace

TEST_F(LockFile, EntriesAreAddedAndRemovedOneByOne) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  CreateLockFile(*thread, *FBook, "S1", NewBase);
  AddToLockFile(*thread, *FBook, "P1");
  // An entry added at exactly midnight carries the date alone.
  FFolder.Clock().Advance(((13 * 60 + 39) * 60 + 30) * 1000);
  AddToLockFile(*thread, *FBook, "P2");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nS1=2024-05-01 10:20:30\r\nP1=2024-05-01 10:20:30\r\nP2=2024-05-02\r\n"
                                      "[Handover]\r\nSource=S1\r\nFrom=BOOK\r\nTo=" + std::string(NewBase) + "\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Add lock entry: TTestThread"), 3);
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method of class TTestThread"), 3) << "the AddToLockFile trace";

  RemoveFromLockFile(*thread, *FBook, "P1");
  EXPECT_EQ(halvora::test::WorkerIds(FLockFile), (std::vector<std::string>{"S1", "P2"}));
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Remove lock entry: TTestThread"), 1);
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId"));

  RemoveFromLockFile(*thread, *FBook, "p1");
  EXPECT_EQ(halvora::test::WorkerIds(FLockFile), (std::vector<std::string>{"S1", "P2"}));
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);

  RemoveFromLockFile(*thread, *FBook, "p2");
  RemoveFromLockFile(*thread, *FBook, "s1");
  EXPECT_TRUE(ReadLockFileWorkers(*FBook).Entries.empty()) << "names compare without regard to case";
  EXPECT_TRUE(ReadLockFileWorkers(*FBook).Found);
}

// A lock file is made once, by the hand-over, where nothing has its name; a
// file that somebody else put there first is never taken over, and no later
// write makes a lock file that is not there.
TEST_F(LockFile, IsMadeOnlyWhereNoneIsAndNeverMadeByALaterWrite) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  halvora::test::WriteFileBytes(FLockFile, "[Workers]\r\nIntruder=1\r\n[Extra]\r\nA=1\r\n");
  try {
    CreateLockFile(*thread, *FBook, "S1", NewBase);
    ADD_FAILURE() << "took over a file that was there";
  } catch (const platform::IniFileError& e) {
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nIntruder=1\r\n[Extra]\r\nA=1\r\n");

  std::filesystem::remove(FLockFile);
  EXPECT_THROW(AddToLockFile(*thread, *FBook, "P1"), platform::IniFileError);
  std::string error;
  EXPECT_FALSE(JobSubmitted(*FBook, "P1", {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", TJobStep::Made, ""}, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(FLockFile));
  EXPECT_TRUE(std::filesystem::is_empty(FFolder.BooksFolder())) << "no temporary file is left";
}

// A lock file is the record of the book whose name it has, and of no other:
// one moved next to another book's files is none of that book's.
TEST_F(LockFile, IsTheRecordOnlyOfTheBookItsHandOverNames) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  CreateLockFile(*thread, *FBook, "S1", NewBase);
  TLockFileRecord record = ReadLockFile(*FBook);
  const struct {
    const char* Base;
    bool WhileHandingOver;  // the source's entry still there
    bool Record;
  } cases[] = {
      {"BOOK", true, true},      {NewBase, true, true},   {NewBase, false, true},
      {"BOOK", false, false},    {"A2", true, false},     {"A2", false, false},
      {"book", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + (c.WhileHandingOver ? " while handing over" : ""));
    TLockFileRecord copy = record;
    if (!c.WhileHandingOver) copy.Workers.Entries.clear();
    EXPECT_EQ(copy.IsRecordOf(c.Base), c.Record);
  }
  record.Source = record.From = record.To = "";
  EXPECT_FALSE(record.IsRecordOf(NewBase)) << "without a hand-over";
}

TEST_F(LockFile, TheHandOverAndTheJobsAreReadBackOnlyInTheFormsTheServiceWrites) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string guid = NewBase;
  CreateLockFile(*thread, *FBook, "S1", guid);
  EnterJob(*thread, *FBook, "P1", {job, TJobStep::Made, ""});
  EXPECT_TRUE(JobSubmitted(*FBook, "P1", {job, TJobStep::Made, ""}));
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nS1=2024-05-01 10:20:30\r\nP1=2024-05-01 10:20:30\r\n"
                                      "[Handover]\r\nSource=S1\r\nFrom=BOOK\r\nTo=" + guid + "\r\n"
                                      "[Jobs]\r\nP1=" + job + ",submitted\r\n");
  TLockFileRecord record = ReadLockFile(*FBook);
  EXPECT_EQ(record.Workers.Entries.size(), 2u);
  EXPECT_TRUE(record.HasWorker("s1"));
  EXPECT_EQ(record.Source + " " + record.From + " " + record.To, "S1 BOOK " + guid);
  ASSERT_TRUE(record.Job("p1"));
  EXPECT_EQ(record.Job("p1")->JobNo, job);
  EXPECT_EQ(record.Job("p1")->Step, TJobStep::Submitted);
  EXPECT_FALSE(record.Job("P2"));

  // The books folder is a desktop user's: what would lead a path elsewhere
  // is not read as a record.
  const struct {
    const char* Section;
    const char* Key;
    std::string Value;
    bool Read;
  } cases[] = {
      {"Jobs", "P2", job + ",made", true},
      {"Jobs", "P3", job + ",burnt", false},
      {"Jobs", "P4", "../../etc/cron.d/x,made", false},
      {"Jobs", "P5", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B,made", false},
      {"Handover", "From", "../C12345", false},
      {"Handover", "From", "..", false},
      {"Handover", "To", "3f2504e0-4f89-41d3-9a0c-0305e82c3301", false},
      {"Handover", "To", "../" + guid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    std::filesystem::remove(FLockFile);
    CreateLockFile(*thread, *FBook, "S1", guid);
    platform::WriteIniString(FLockFile, c.Section, c.Key, c.Value);
    record = ReadLockFile(*FBook);
    const bool read = std::string(c.Section) == "Jobs" ? record.Job(c.Key) != nullptr
                                                       : !record.Source.empty() && !record.From.empty() && !record.To.empty();
    EXPECT_EQ(read, c.Read);
  }
}

TEST_F(LockFile, RemovingFromAMissingLockFileCreatesNothing) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  RemoveFromLockFile(*thread, *FBook, "P1");
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);
  EXPECT_FALSE(std::filesystem::exists(FLockFile));
  EXPECT_TRUE(ReadLockFileWorkers(*FBook).Entries.empty());
  EXPECT_FALSE(ReadLockFileWorkers(*FBook).Found);
}

TEST_F(LockFile, AnUnreadableLockFileNeverCountsAsOneWithoutWorkers) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  // A name that exists but cannot be read as a file (as root too).
  std::filesystem::create_directory(FLockFile);
  EXPECT_THROW(ReadLockFileWorkers(*FBook), platform::IniFileError);
  EXPECT_THROW(AddToLockFile(*thread, *FBook, "P1"), platform::IniFileError);
  RemoveFromLockFile(*thread, *FBook, "P1");
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists")) << "not taken for a missing entry";
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Exception Class: IniFileError - RemoveFromLockFile ("));
  EXPECT_TRUE(std::filesystem::is_directory(FLockFile));
}

TEST_F(LockFile, ManyThreadsOnOneLockFileLoseNoEntry) {
  FFolder.WriteConfig(TJsonObject::parse(R"({"Sources": {"S1": {"Check Interval": 1}}})"));
  CreateLockFile(*THalvoraThread::Create<TTestThread>(nullptr, "S1"), *FBook, "S1", NewBase);
  std::vector<std::shared_ptr<TLockingProcess>> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(TLockingProcess::Create(FBook, i));
  for (const auto& t : threads) t->StartThread();
  for (const auto& t : threads) ASSERT_TRUE(t->WaitFor(20000));

  std::vector<std::string> keys = halvora::test::WorkerIds(FLockFile);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Keep0", "Keep1", "Keep2", "Keep3", "Keep4", "Keep5", "Keep6", "Keep7", "S1"}));
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists")) << "every removal found its own entry";
  EXPECT_FALSE(FLog.Has(TLogLevel::Exception, "Exception Class"));
}


// A lock file counts as the service's own only while nobody else may have
// written it: the service's user's, one link, and closed to others.
TEST(OwnLockFile, IsTheServicesUsersAndClosedToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "hands the file to another user, which needs root";
  halvora::test::TTempFolder folder;
  const std::filesystem::path file = folder.Path() / "A.processing";
  struct TCase {
    const char* Name;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    bool SecondLink;
    bool Own;
  } cases[] = {
      {"root's, 0644", 0, 0, 0644, false, true},
      {"root's, 0664 with root's group", 0, 0, 0664, false, true},
      {"root's, 0664 with another group", 0, 65534, 0664, false, false},
      {"root's, 0666", 0, 0, 0666, false, false},
      {"another user's", 65534, 65534, 0644, false, false},
      {"root's with a second link", 0, 0, 0644, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(file);
    std::filesystem::remove(folder.Path() / "B.processing");
    halvora::test::WriteFileBytes(file, "[Workers]\r\n");
    ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group) | ::chmod(file.c_str(), c.Mode), 0);
    if (c.SecondLink) std::filesystem::create_hard_link(file, folder.Path() / "B.processing");
    const std::vector<platform::TDirEntry> entries = platform::ReadFolder(folder.Path());
    const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Name == "A.processing"; });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(IsOwnLockFile(*entry), c.Own);
  }
}

// Each step of a job is one write of its record, with the work folder that
// the job uses; its end takes the producer's entry from "Workers" and leaves
// the record, so that a start knows what became of the job.
TEST_F(LockFile, EachStepOfAJobWritesItsRecordAndTheEndTakesTheEntry) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  CreateLockFile(*thread, *FBook, "S1", NewBase);
  const TJobRecord job{"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", TJobStep::Made, "/srv/work, one/P1"};
  EnterJob(*thread, *FBook, "P1", job);
  const auto step = [&]() -> std::optional<TJobRecord> {
    const TLockFileRecord record = ReadLockFile(*FBook);
    if (const TJobRecord* found = record.Job("P1")) return *found;
    return std::nullopt;
  };
  ASSERT_TRUE(step());
  EXPECT_EQ(step()->WorkFolder, "/srv/work, one/P1") << "a comma in the folder is kept";
  const struct {
    const char* Name;
    std::function<bool()> Write;
    TJobStep Step;
  } steps[] = {
      {"recorded", [&] { return JobRecorded(*FBook, "P1", job); }, TJobStep::Recorded},
      {"submitted", [&] { return JobSubmitted(*FBook, "P1", job); }, TJobStep::Submitted},
      {"reset", [&] { return JobReset(*FBook, "P1", {job.JobNo, TJobStep::Recorded, job.WorkFolder}); },
       TJobStep::Recorded},
      {"waiting", [&] { return JobWaiting(*FBook, "P1", job); }, TJobStep::Waiting},
      {"taken up", [&] { return JobTakenUp(*FBook, "P1", job); }, TJobStep::Made},
      {"ended", [&] { return JobEnded(*FBook, "P1", job); }, TJobStep::Ended},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(c.Write());
    ASSERT_TRUE(step());
    EXPECT_EQ(step()->Step, c.Step);
    EXPECT_EQ(step()->JobNo, job.JobNo);
    EXPECT_EQ(step()->WorkFolder, job.WorkFolder);
    EXPECT_TRUE(ReadLockFile(*FBook).HasWorker("P1"));
  }
  EXPECT_TRUE(JobSucceeded(*thread, *FBook, "P1"));
  EXPECT_FALSE(ReadLockFile(*FBook).HasWorker("P1"));
  EXPECT_TRUE(step()) << "the record stays";

  // Only an absolute path of plain names is read back as a work folder.
  for (const char* folder : {"work", "/srv/../etc", "/srv/./work", "/srv/work\x01"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(ParseJobRecord(job.JobNo + ",made," + folder));
  }
  EXPECT_EQ(ParseJobRecord(job.JobNo + ",made")->WorkFolder, "") << "a record of an earlier version";
}
