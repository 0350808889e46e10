// What the three job-file producers share, as one table of cases over the
// kinds (JobFileProducers.h): their registration, the road of a job from the
// job file to its end, a time-out whose file cannot be moved, and a device
// folder that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JobFileProducers.h"
#include "LockFileUnit.h"
#include "files/FileCopy.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
namespace fs = std::filesystem;
using halvora::test::EpsonKind;
using halvora::test::Minute;
using halvora::test::NetPublisherKind;
using halvora::test::PrimeraKind;
using halvora::test::StatusFiles;
using halvora::test::TJobFileKind;
using halvora::test::TRecordingNetPublisher;
using halvora::test::TStep;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// The kind as a test's parameter, for a test of its own.
class JobFileProducerKind : public halvora::test::TJobFileProducer,
                            public ::testing::WithParamInterface<const TJobFileKind*> {
 protected:
  void SetUp() override { UseKind(*GetParam()); }
};

std::string KindName(const ::testing::TestParamInfo<const TJobFileKind*>& AInfo) { return AInfo.param->Name; }

// A table's case as a test's parameter: its Kind is the kind under test.
template <class TCase>
class JobFileProducerCase : public halvora::test::TJobFileProducer, public ::testing::WithParamInterface<TCase> {
 protected:
  void SetUp() override { UseKind(*this->GetParam().Kind); }
};

}  // namespace

TEST_P(JobFileProducerKind, IsRegisteredUnderItsTypeExactly) {
  const std::string id = FKind->TypeId;
  const qtk::TValueListClass& params = Book();
  const auto made = ProducerTypes().Find(FKind->TypeId)(nullptr, FKind->ProducerId, "S1", params, halvora::test::BookOf(params));
  ASSERT_TRUE(made);
  EXPECT_TRUE(FKind->IsOfKind(*made));
  std::string lower = id;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_FALSE(ProducerTypes().Find(lower));
  EXPECT_FALSE(ProducerTypes().Find(id.substr(1, id.size() - 2))) << "without its braces";
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobFileProducerKind, ::testing::Values(&PrimeraKind, &EpsonKind, &NetPublisherKind),
                         KindName);

namespace {

// How a job ends.
enum class TEnd {
  Succeeded,  // JobSucceeded: the book goes
  Failed,     // JobFailed: the book is kept for an operator
  TimedOut,   // the producer's own time-out without a hook: kept for an operator
  Stopped,    // told to stop: the job, work copies and all, is left to the next start
};

const std::string Terminate = "TERMINATE|Halvora was terminated by user or the system";

struct TJobCase {
  const TJobFileKind* Kind;
  const char* Name;
  std::vector<TStep> Script;
  TEnd End;
  bool Queued;                    // the kind's queued message logged (once)
  bool Processed;                 // the kind's in-process message logged (once)
  int TimedOut;                   // how often the kind's time-out line is logged
  std::vector<std::string> Left;  // the job's status files at the end; where the producer clears them
                                  // (the job-file producer), when its Cleanup came, or at the end after a stop
  int64_t EndsAt;                 // when the job ends after the job file was written
  std::vector<std::string> Hooks = {};  // JobSucceeded / JobFailed, where the producer records them
};

const TJobCase JobCases[] = {
    // The disc publisher: ".QRJ" queued, ".INP" in process, ".DON" or ".ERR"
    // the end; the hour counts from the request, applied once ".INP" is seen.
    {&PrimeraKind, "Succeeds", {{1000, "+.QRJ"}, {2000, "+.INP"}, {2000, "-.QRJ"}, {3000, "+.DON"}, {3000, "-.INP"}},
     TEnd::Succeeded, true, true, 0, {".JRQ"}, 3000},
    {&PrimeraKind, "DoneWithoutQueued", {{1000, "+.DON"}}, TEnd::Succeeded, false, false, 0, {".JRQ"}, 1000},
    {&PrimeraKind, "ErrorAndDoneTogetherSucceed", {{1000, "+.ERR"}, {1000, "+.DON"}}, TEnd::Succeeded, false, false,
     0, {".ERR", ".JRQ"}, 1000},
    {&PrimeraKind, "ErrorFails", {{1000, "+.INP"}, {2000, "-.INP"}, {2000, "+.ERR"}}, TEnd::Failed, false, true, 0,
     {".ERR", ".JRQ"}, 2000},
    {&PrimeraKind, "InProcessAt59MinutesTimesOutAtTheHour",
     {{500, "+.QRJ"}, {59 * Minute, "-.QRJ"}, {59 * Minute, "+.INP"}}, TEnd::Failed, true, true, 1,
     {".JRQ", ".timeout"}, 60 * Minute},
    {&PrimeraKind, "SummerTimeEndingDoesNotTimeOut", {{1000, "+.INP"}, {2000, "wall+1h"}, {10 * Minute, "+.DON"}},
     TEnd::Succeeded, false, true, 0, {".INP", ".JRQ"}, 10 * Minute},
    {&PrimeraKind, "NoTimeOutBeforeInProcess", {{1000, "+.QRJ"}, {150 * Minute, "stop"}}, TEnd::Stopped, true, false,
     0, {".JRQ", ".QRJ"}, 150 * Minute},
    // The next start finds the job done, and burns it no more.
    {&PrimeraKind, "StoppedWhileDoneFailsAndKeepsDone", {{1000, "+.INP"}, {2000, "+.DON"}, {2000, "stop"}},
     TEnd::Stopped, false, true, 0, {".DON", ".INP", ".JRQ"}, 2000},

    // The order software: the first look 1500 ms after the order was
    // written, then every 500 ms; the twenty minutes count from 1000 ms
    // after it, applied once ".RDF" is seen.
    {&EpsonKind, "Succeeds", {{2000, "take"}, {3000, "-.RDF"}, {3000, "+.DON"}}, TEnd::Succeeded, true, true, 0, {},
     3000},
    {&EpsonKind, "DoneAtTheFirstLook", {{500, "-.JDF"}, {500, "+.DON"}}, TEnd::Succeeded, false, false, 0, {}, 1500},
    {&EpsonKind, "ErrorAndDoneTogetherSucceed", {{2000, "-.JDF"}, {2000, "+.ERR"}, {2000, "+.DON"}}, TEnd::Succeeded,
     true, false, 0, {".ERR"}, 2000},
    {&EpsonKind, "ErrorFails", {{2000, "take"}, {2500, "-.RDF"}, {2500, "+.ERR"}}, TEnd::Failed, true, true, 0,
     {".ERR"}, 2500},
    {&EpsonKind, "ProcessingAt19MinutesTimesOutAt20", {{1000 + 19 * Minute, "take"}}, TEnd::Failed, true, true, 1,
     {".ERR"}, 1000 + 20 * Minute},
    {&EpsonKind, "SummerTimeEndingDoesNotTimeOut",
     {{2000, "take"}, {2500, "wall+1h"}, {10 * Minute, "-.RDF"}, {10 * Minute, "+.DON"}}, TEnd::Succeeded, true, true,
     0, {}, 10 * Minute},
    {&EpsonKind, "NoTimeOutBeforeProcessing", {{150 * Minute, "stop"}}, TEnd::Stopped, true, false, 0, {".JDF"},
     150 * Minute},
    {&EpsonKind, "StoppedWhileDoneFailsAndKeepsDone", {{2000, "take"}, {3000, "-.RDF"}, {3000, "+.DON"}, {3000, "stop"}},
     TEnd::Stopped, true, true, 0, {".DON"}, 3000},

    // The job-file producer: the job file taken, ".QRJ", ".INP", ".DON",
    // ".ERR" or ".timeout" beside it; 90 minutes from the job file.
    {&NetPublisherKind, "Succeeds",
     {{1000, "-.NWP"}, {1000, "+.QRJ"}, {2000, "-.QRJ"}, {2000, "+.INP"}, {3000, "-.INP"}, {3000, "+.DON"}},
     TEnd::Succeeded, false, false, 0, {".DON"}, 3500, {"Succeeded"}},
    {&NetPublisherKind, "JobFileAndQueuedVanishAsDoneIsWritten",
     {{1000, "+.QRJ"}, {2000, "-.NWP"}, {2000, "-.QRJ"}, {2000, "+.DON"}}, TEnd::Succeeded, false, false, 0, {".DON"},
     2500, {"Succeeded"}},
    {&NetPublisherKind, "AGapBetweenStatesIsBridgedBySecondLookAndNoDoneIsNeeded",
     {{1000, "-.NWP"}, {1500, "+.INP"}, {3000, "-.INP"}}, TEnd::Succeeded, false, false, 0, {}, 3500, {"Succeeded"}},
    {&NetPublisherKind, "ErrorFails", {{1000, "-.NWP"}, {1000, "+.INP"}, {2000, "-.INP"}, {2000, "+.ERR"}},
     TEnd::Failed, false, false, 0, {".ERR"}, 2500, {"ERROR|"}},
    {&NetPublisherKind, "ErrorWinsOverTimeOutFile", {{1000, "-.NWP"}, {1000, "+.ERR"}, {1000, "+.timeout"}},
     TEnd::Failed, false, false, 0, {".ERR", ".timeout"}, 1500, {"ERROR|"}},
    {&NetPublisherKind, "TimeOutFileFails", {{1000, "-.NWP"}, {1000, "+.timeout"}}, TEnd::Failed, false, false, 0,
     {".timeout"}, 1500, {"TIMEOUT|"}},
    {&NetPublisherKind, "NothingPicksTheJobUp", {}, TEnd::TimedOut, false, false, 1, {".NWP"}, 90 * Minute, {}},
    {&NetPublisherKind, "InProcessAfter90MinutesBecomesTimeOut", {{1000, "-.NWP"}, {1000, "+.INP"}}, TEnd::TimedOut,
     false, false, 1, {".timeout"}, 90 * Minute, {}},
    {&NetPublisherKind, "SummerTimeEndingDoesNotTimeOut", {{1000, "wall+2h"}, {89 * Minute, "-.NWP"}},
     TEnd::Succeeded, false, false, 0, {}, 89 * Minute + 500, {"Succeeded"}},
    {&NetPublisherKind, "StopWhilePending", {{1000, "+.INP"}, {2000, "stop"}}, TEnd::Stopped, false, false, 0,
     {".NWP", ".INP"}, 2000, {Terminate}},
    {&NetPublisherKind, "StopWinsOverError", {{1000, "-.NWP"}, {1000, "+.ERR"}, {1000, "stop"}}, TEnd::Stopped, false,
     false, 0, {".ERR"}, 1500, {Terminate}},
};

void PrintTo(const TJobCase& ACase, std::ostream* AOut) { *AOut << ACase.Kind->Name << "/" << ACase.Name; }

using JobFileProducerJob = JobFileProducerCase<TJobCase>;

}  // namespace

TEST_P(JobFileProducerJob, FollowsTheFilesBesideTheJobFileToTheEnd) {
  const auto& c = GetParam();
  auto producer = Make();
  const auto recording = std::dynamic_pointer_cast<TRecordingNetPublisher>(producer);
  if (recording) {
    // Another job's files in the work folder, and one of this job's below it.
    WriteFileBytes(FWork + "/other.NWP", "OTHER");
    WriteFileBytes(FWork + "/sub/" + FJobNo + ".ERR", "OLD");
  }
  std::vector<TStep> script = c.Script;
  script.insert(script.begin(), {0, "simulate"});
  Run(producer, script);

  const bool succeeded = c.End == TEnd::Succeeded;
  const bool stopped = c.End == TEnd::Stopped;
  EXPECT_EQ(FSimulateError, std::string(FKind->ClassName) + ": Can't set property SimulateBurn while thread is running.");
  EXPECT_EQ(Elapsed(), c.EndsAt);
  const std::string jobFile = Job(FKind->JobExt);
  if (FKind->QueuedMessage) {
    EXPECT_EQ(FLog.Count(TLogLevel::Information, FKind->QueuedMessage + ("=" + jobFile)), c.Queued ? 1 : 0);
    EXPECT_EQ(FLog.Count(TLogLevel::Information, FKind->ProcessMessage + ("=" + jobFile)), c.Processed ? 1 : 0);
  }
  EXPECT_EQ(FLog.Count(TLogLevel::Error, FKind->TimedOutMessage + ("=" + jobFile)), c.TimedOut);
  EXPECT_EQ(FLog.Has(TLogLevel::Information, "Job Succeeded"), succeeded);
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "Job failed"), c.End == TEnd::Failed || stopped);
  if (recording) {
    EXPECT_EQ(recording->Hooks, c.Hooks);
    EXPECT_EQ(Names(stopped ? StatusFiles(FWork, FJobNo) : recording->AtCleanup), Names(c.Left));
    // Every file of the job is gone, unless a stop left the job to the next
    // start; the other job's stay.
    EXPECT_EQ(recording->CleanedUp, !stopped);
    if (!stopped) {
      EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"other.NWP", "sub"}));
    }
  } else {
    EXPECT_EQ(DeviceFiles(), Names(c.Left));
  }
  // Only a success lets the book go. A failure keeps it, with the
  // producer's entry, and the work copies go; a stop leaves the job, work
  // copies and all, to the next start.
  EXPECT_EQ(fs::exists(WorkCopy(".iso")), stopped);
  EXPECT_EQ(fs::exists(WorkCopy(".btw")), stopped);
  EXPECT_TRUE(fs::is_directory(FWork));
  EXPECT_EQ(Workers(), (succeeded ? std::vector<std::string>{"S1"} : std::vector<std::string>{"S1", FKind->ProducerId}));
  const TLockFileRecord record = ReadLockFile(FLock);
  const TJobRecord* job = record.Job(FKind->ProducerId);
  ASSERT_TRUE(job);
  EXPECT_EQ(JobStepName(job->Step), succeeded || stopped ? "submitted" : "ended");
  EXPECT_EQ(FLog.Has(TLogLevel::Error, "it is not produced again until an operator takes it up"),
            !succeeded && !stopped);
  EXPECT_TRUE(producer->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Scripts, JobFileProducerJob, ::testing::ValuesIn(JobCases), [](const auto& AInfo) {
  return std::string(AInfo.param.Kind->Name) + "_" + AInfo.param.Name;
});

namespace {

// A kind whose producer moves the in-process file to end a job that timed
// out, with a script in which that file is gone before the time-out and the
// device software writes ".ERR" two passes after it.
struct TUnmovableCase {
  const TJobFileKind* Kind;
  std::vector<TStep> Script;
  std::vector<std::string> Left;  // the job's files in the device folder at the end
};

const TUnmovableCase UnmovableCases[] = {
    {&PrimeraKind, {{1000, "+.INP"}, {2000, "-.INP"}, {60 * Minute + 1000, "+.ERR"}}, {".ERR", ".JRQ"}},
    {&EpsonKind, {{2000, "take"}, {3000, "-.RDF"}, {2000 + 20 * Minute, "+.ERR"}}, {".ERR"}},
};

void PrintTo(const TUnmovableCase& ACase, std::ostream* AOut) { *AOut << ACase.Kind->Name; }

using JobFileProducerUnmovable = JobFileProducerCase<TUnmovableCase>;

}  // namespace

TEST_P(JobFileProducerUnmovable, ATimeOutThatCannotMoveTheFileTriesAgainEveryPass) {
  // Nothing to move, so every pass logs again until the device software
  // writes an end file.
  auto producer = Make();
  Run(producer, GetParam().Script);
  EXPECT_EQ(FLog.Count(TLogLevel::Error, "Job timed out=" + Job(FKind->JobExt)), 3);
  EXPECT_EQ(DeviceFiles(), Names(GetParam().Left));
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "Job failed"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobFileProducerUnmovable, ::testing::ValuesIn(UnmovableCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Kind->Name); });

namespace {

// A kind whose device folder the producer makes, and the folder above it
// (below the test's folder), where a file in the way keeps it from being made.
struct TBlockedCase {
  const TJobFileKind* Kind;
  const char* InTheWay;
};

const TBlockedCase BlockedCases[] = {
    {&PrimeraKind, "drives/c/PTBurnJobs"},
    {&EpsonKind, "drives/c/EPSON/TDBridge"},
};

void PrintTo(const TBlockedCase& ACase, std::ostream* AOut) { *AOut << ACase.Kind->Name; }

using JobFileProducerBlocked = JobFileProducerCase<TBlockedCase>;

}  // namespace

TEST_P(JobFileProducerBlocked, ADeviceFolderThatCannotBeMadeEndsTheJobWithoutAHook) {
  WriteFileBytes(FFolder.Path() / GetParam().InTheWay, "a file in the way");
  auto producer = Make();
  Run(producer, {});
  EXPECT_TRUE(FLog.Has(TLogLevel::Exception, "Produce"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
  EXPECT_FALSE(fs::exists(WorkCopy(".iso")));
  // Kept, and tried again at the source's next cycle: the device never had it.
  EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", FKind->ProducerId}));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job(FKind->ProducerId)->Step), "waiting");
  EXPECT_TRUE(FLog.Has(TLogLevel::Error, "did not reach its device"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobFileProducerBlocked, ::testing::ValuesIn(BlockedCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Kind->Name); });

namespace {

// How the lock file refuses to record that a job ended: a full books folder,
// or a writers' lock (halvora.lock) that another user could open.
enum class TLockFault { FullDisk, LockRefused };

struct TUnrecordedCase {
  const TJobFileKind* Kind;
  TLockFault Fault;
  // Stopped while the end cannot be recorded, then taken up by a start (as
  // after a kill); else the lock file is mended while the producer runs.
  bool Restarted;
  std::string Name;
};

// Each kind's successful job, the lock file refusing its writes from the
// moment the device ends it; "look" comes once the producer has tried to
// record the end, and is followed by the case's "mend" or "stop".
std::vector<TStep> UnrecordedScript(const TUnrecordedCase& ACase) {
  std::vector<TStep> script;
  if (ACase.Kind == &PrimeraKind) script = {{1000, "+.INP"}, {2000, "fault"}, {2000, "+.DON"}, {2000, "-.INP"}};
  if (ACase.Kind == &EpsonKind) script = {{2000, "take"}, {3000, "-.RDF"}, {3000, "fault"}, {3000, "+.DON"}};
  if (ACase.Kind == &NetPublisherKind)
    script = {{1000, "-.NWP"}, {1000, "+.INP"}, {2000, "fault"}, {2000, "-.INP"}, {2000, "+.DON"}};
  script.push_back({8000, "look"});
  script.push_back({8000, ACase.Restarted ? "stop" : "mend"});
  return script;
}

std::vector<TUnrecordedCase> UnrecordedCases() {
  std::vector<TUnrecordedCase> cases;
  for (const TJobFileKind* kind : {&PrimeraKind, &EpsonKind, &NetPublisherKind})
    for (const TLockFault fault : {TLockFault::FullDisk, TLockFault::LockRefused})
      for (const bool restarted : {false, true})
        cases.push_back({kind, fault, restarted,
                         std::string(kind->Name) + (fault == TLockFault::FullDisk ? "_FullDisk" : "_LockRefused") +
                             (restarted ? "_Restarted" : "_MendedWhileItRuns")});
  return cases;
}

void PrintTo(const TUnrecordedCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

using JobFileProducerUnrecorded = JobFileProducerCase<TUnrecordedCase>;

}  // namespace

// A job that succeeds while its lock file cannot record it: its device's
// files stay, so that its outcome stays known, and the record is written
// again until it lands, while the producer runs or at the next start.
TEST_P(JobFileProducerUnrecorded, TheEndOfAJobIsRecordedLaterAndNeverLost) {
  const TUnrecordedCase& c = GetParam();
  const std::string writersLock = FFolder / "halvora.lock";
  FEnv.Set("HALVORA_LOCK_FILE", writersLock);
  std::unique_ptr<platform::TScopedWriteFault> fullDisk;
  const auto fault = [&](bool AOn) {
    if (c.Fault == TLockFault::FullDisk) {
      fullDisk = AOn ? std::make_unique<platform::TScopedWriteFault>(0, ENOSPC, true) : nullptr;
    } else {
      fs::permissions(writersLock, AOn ? fs::perms::all : fs::perms::owner_read | fs::perms::owner_write);
    }
  };
  bool doneKept = false;
  std::vector<std::string> workersKept;
  FOnAction = [&](const std::string& AAction) {
    if (AAction == "fault") fault(true);
    if (AAction == "mend") fault(false);
    if (AAction == "look") {
      doneKept = fs::exists(Job(".DON"));
      workersKept = Workers();
    }
  };
  auto producer = Make();
  Run(producer, UnrecordedScript(c));
  fault(false);

  // While the lock file refused it, the end was said once, and nothing of
  // the job's outcome went.
  const auto count = [&](TLogLevel ALevel, const std::string& AText) {
    const auto lines = FLog.Lines();
    return std::count_if(lines.begin(), lines.end(), [&](const auto& ALine) {
      return ALine.Level == ALevel && ALine.PayLoad.find(AText) != std::string::npos;
    });
  };
  EXPECT_EQ(count(TLogLevel::Error, "but its lock file cannot record that"), 1) << ::testing::PrintToString(FLog.PayLoads());
  EXPECT_TRUE(doneKept);
  EXPECT_EQ(workersKept, (std::vector<std::string>{"S1", FKind->ProducerId}));
  if (c.Restarted) {
    // The stop left the job to the next start, which finds its end in the
    // device's files and records it.
    EXPECT_TRUE(fs::exists(Job(".DON")));
    EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job(FKind->ProducerId)->Step), "submitted");
    FParams.AddValue(JobNoParam, FJobNo);
    FParams.AddValue(JobStepParam, "submitted");
    auto takenUp = FKind->Make(FKind->ProducerId, FParams);
    takenUp->StartThread();
    ASSERT_TRUE(takenUp->WaitFor(20000));
  } else {
    EXPECT_EQ(count(TLogLevel::Warning, "records now that its job"), 1);
  }
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
  EXPECT_FALSE(fs::exists(Job(".DON")));
  EXPECT_FALSE(fs::exists(WorkCopy(".iso")));
  EXPECT_FALSE(FLog.Has(TLogLevel::Error, "Job failed"));
}

INSTANTIATE_TEST_SUITE_P(Cases, JobFileProducerUnrecorded, ::testing::ValuesIn(UnrecordedCases()),
                         [](const auto& AInfo) { return AInfo.param.Name; });
