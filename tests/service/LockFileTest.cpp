// The lock file: its entries added and removed one by one, also by many
// threads at once, and its sections read back only in the forms the service
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  TLockingProcess(TManagerThread* AManager, const std::string& ASourceId, std::string ALockFile, int AIndex)
      : TProcessThread(AManager, ASourceId), FLockFile(std::move(ALockFile)), FIndex(AIndex) {}
  static std::shared_ptr<TLockingProcess> Create(const std::string& ALockFile, int AIndex) {
    return CreateHalvoraThread<TLockingProcess>(nullptr, "S1", ALockFile, AIndex);
  }

  void Check() override {
    const std::string index = std::to_string(FIndex);
    AddToLockFile(*this, FLockFile, "Keep" + index);
    for (int round = 0; round < 10; ++round) {
      AddToLockFile(*this, FLockFile, "Pass" + index);
      RemoveFromLockFile(*this, FLockFile, "Pass" + index);
    }
    Terminate();
  }

 private:
  std::string FLockFile;
  int FIndex;
};

class LockFile : public ::testing::Test {
 protected:
  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  TCaptureLogTarget& FLog = FCapture.Target();
  std::string FLockFile = FFolder.BooksFolder() + "/BOOK.processing";
};

}  // namespace

TEST_F(LockFile, EntriesAreAddedAndRemovedOneByOne) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  AddToLockFile(*thread, FLockFile, "P1");
  // An entry added at exactly midnight carries the date alone.
  FFolder.Clock().Advance(((13 * 60 + 39) * 60 + 30) * 1000);
  AddToLockFile(*thread, FLockFile, "P2");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP1=2024-05-01 10:20:30\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Add lock entry: TTestThread"), 2);
  EXPECT_EQ(FLog.Count(TLogLevel::EnterMethod, "+Enter method of class TTestThread"), 2) << "the AddToLockFile trace";

  RemoveFromLockFile(*thread, FLockFile, "P1");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Information, "Remove lock entry: TTestThread"), 1);
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId"));

  RemoveFromLockFile(*thread, FLockFile, "p1");
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nP2=2024-05-02\r\n");
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);

  RemoveFromLockFile(*thread, FLockFile, "p2");
  EXPECT_TRUE(ReadLockFileWorkers(FLockFile).Entries.empty()) << "names compare without regard to case";
}

TEST_F(LockFile, TheHandOverAndTheJobsAreReadBackOnlyInTheFormsTheServiceWrites) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string guid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  AddToLockFile(*thread, FLockFile, "S1", HandOverEntries("S1", "C12345", guid));
  AddToLockFile(*thread, FLockFile, "P1", {JobEntry("P1", {job, TJobStep::Made})});
  WriteJobRecord(FLockFile, "P1", {job, TJobStep::Submitted});
  EXPECT_EQ(ReadFileBytes(FLockFile), "[Workers]\r\nS1=2024-05-01 10:20:30\r\nP1=2024-05-01 10:20:30\r\n"
                                      "[Handover]\r\nSource=S1\r\nFrom=C12345\r\nTo=" + guid + "\r\n"
                                      "[Jobs]\r\nP1=" + job + ",submitted\r\n");
  TLockFileRecord record = ReadLockFile(FLockFile);
  EXPECT_EQ(record.Workers.Entries.size(), 2u);
  EXPECT_TRUE(record.HasWorker("s1"));
  EXPECT_EQ(record.Source + " " + record.From + " " + record.To, "S1 C12345 " + guid);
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
    AddToLockFile(*thread, FLockFile, "S1", HandOverEntries("S1", "C12345", guid));
    platform::WriteIniString(FLockFile, c.Section, c.Key, c.Value);
    record = ReadLockFile(FLockFile);
    const bool read = std::string(c.Section) == "Jobs" ? record.Job(c.Key) != nullptr
                                                       : !record.Source.empty() && !record.From.empty() && !record.To.empty();
    EXPECT_EQ(read, c.Read);
  }
}

TEST_F(LockFile, RemovingFromAMissingLockFileCreatesNothing) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  RemoveFromLockFile(*thread, FLockFile, "P1");
  EXPECT_EQ(FLog.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), 1);
  EXPECT_FALSE(std::filesystem::exists(FLockFile));
  EXPECT_TRUE(ReadLockFileWorkers(FLockFile).Entries.empty());
}

TEST_F(LockFile, AnUnreadableLockFileNeverCountsAsOneWithoutWorkers) {
  auto thread = THalvoraThread::Create<TTestThread>(nullptr, "S1");
  // A name that exists but cannot be read as a file (as root too).
  std::filesystem::create_directory(FLockFile);
  EXPECT_THROW(ReadLockFileWorkers(FLockFile), platform::IniFileError);
  EXPECT_THROW(AddToLockFile(*thread, FLockFile, "P1"), platform::IniFileError);
  RemoveFromLockFile(*thread, FLockFile, "P1");
  EXPECT_FALSE(FLog.Has(TLogLevel::Warning, "WorkerId doesn't exists")) << "not taken for a missing entry";
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Exception Class: IniFileError - RemoveFromLockFile ("));
  EXPECT_TRUE(std::filesystem::is_directory(FLockFile));
}

TEST_F(LockFile, ManyThreadsOnOneLockFileLoseNoEntry) {
  FFolder.WriteConfig(TJsonObject::parse(R"({"Sources": {"S1": {"Check Interval": 1}}})"));
  std::vector<std::shared_ptr<TLockingProcess>> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(TLockingProcess::Create(FLockFile, i));
  for (const auto& t : threads) t->StartThread();
  for (const auto& t : threads) ASSERT_TRUE(t->WaitFor(20000));

  std::vector<std::string> keys = halvora::test::WorkerIds(FLockFile);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Keep0", "Keep1", "Keep2", "Keep3", "Keep4", "Keep5", "Keep6", "Keep7"}));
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
