// The binding to the production system's vendor library, run against the
// simulated library (tests/fakes/rimage) on a fake clock, so that the pauses
// between polls pass at once. What the library received is read back from
// its journal, byte for byte.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FakeRimage.h"
#include "LogCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "Rimage.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace halvora;
namespace fs = std::filesystem;
using halvora::test::TFakeRimage;
using halvora::test::TFakeRimageCall;
using qtk::TLogLevel;

namespace {

// One call of a status procedure as the recorder saw it; the defaulted == lets EXPECT_EQ compare
// whole vectors of calls against a case's expected list.
struct TStatusCall {
  int32_t Status;
  uint8_t Percent;
  std::string Message;
  bool operator==(const TStatusCall&) const = default;
};

// Lets gtest print a failing call as (status, percent, "message"); Percent goes through int
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& AOut, const TStatusCall& ACall) {
  return AOut << "(" << ACall.Status << ", " << int(ACall.Percent) << ", \"" << ACall.Message << "\")";
}

// A status procedure that records its calls and, when asked, sets the
// cancel flag at its first status 5 call.
struct TStatusRecorder {
  // Every call, in the order it arrived.
  std::vector<TStatusCall> Calls;
  bool CancelAtFirstPoll = false;
  // The lambda holds this, so the recorder must outlive every run that calls it; only status 5
  // calls can set the cancel flag, and each of them sets it while CancelAtFirstPoll holds.
  TStatusProc Proc() {
    return [this](int32_t AStatus, uint8_t APercent, const std::string& AMessage, bool& ACancel) {
      Calls.push_back({AStatus, APercent, AMessage});
      if (AStatus == 5 && CancelAtFirstPoll) ACancel = true;
    };
  }
  // Only the status codes, for tests that check the order of steps and not percents or messages.
  std::vector<int32_t> Statuses() const {
    std::vector<int32_t> statuses;
    for (const auto& call : Calls) statuses.push_back(call.Status);
    return statuses;
  }
};

// Each test gets its own temporary folder, a fake library rooted in it, a fake clock, and a
// capture of the log, all torn down with the test.
class Rimage : public ::testing::Test {
 protected:
  // Construction both loads the library and connects, so the returned object already holds a
  // connection; an empty AHost reaches RimageConnect as localhost.
  std::unique_ptr<TRimageApi> Connected(const std::string& AHost = "") {
    return std::make_unique<TRimageApi>(TFakeRimage::Library(), AHost);
  }
  // Runs one production job of a book "book.iso" in the test's folder.
  int32_t Run(TRimageApi& AApi, TStatusRecorder& ARecorder, int32_t ACopies = 1) {
    // The trailing 0 and false sit where AProductionJobGetsAbsoluteNamesInTheAnsiCodePage sees the
    // speed and verify values arrive.
    return AApi.RunProductionOnlyJob(AApi.Connection(), FFolder / "book.iso", FFolder / "label.btw",
                                     FFolder / "labelfile.mrg", "CDR", ACopies, 0, false, ARecorder.Proc());
  }
  // The message of the exception that constructing with ADLLFileName raises.
  static std::string CreateFailure(const std::string& ADLLFileName) {
    // The object lives only inside the try, so a successful construction is unloaded again at
    // once; exceptions other than qtk::Exception escape and fail the test.
    try {
      TRimageApi api(ADLLFileName, "");
    } catch (const qtk::Exception& e) {
      return e.Message();
    }
    // No expected message equals this, so a construction that succeeds shows up as a mismatch.
    return "no exception";
  }

  halvora::test::TTempFolder FFolder;
  // Built from FFolder's path, so FFolder must stay declared above it: members are initialized in
  // declaration order.
  TFakeRimage FFake{FFolder.Path()};
  std::shared_ptr<halvora::test::TFakeClock> FClock =
      std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 10, 0, 0, 0), 50);
  // Installs FClock as the clock that qtk::MonotonicMilliSeconds reads for the test's lifetime;
  // the elapsed times asserted below come from it.
  qtk::TScopedClock FScopedClock{FClock};
  halvora::test::TScopedLogCapture FLog;
};

// ---- loading the library ----

TEST_F(Rimage, ALibraryThatCannotBeUsedFailsConstructionWithItsReason) {
  // Never created, so this names a file that does not exist.
  const std::string missing = FFolder / "Rimage.dll";
  const std::string text = TFakeRimage::WriteNotALibrary(FFolder / "text.dll");
  // A name of blanks only counts as empty, not as a missing file.
  EXPECT_EQ(CreateFailure("  "), "TRimageApi.SetDLLFileName: FileName is empty");
  EXPECT_EQ(CreateFailure(missing), "TRimageApi.SetDLLFileName: DLL File doesn't exist: " + missing);
  const std::string notLoaded = CreateFailure(text);
  // rfind at position 0 can only match at the start, so this is a prefix check that leaves the
  // rest of the loader's message free.
  EXPECT_EQ(notLoaded.rfind("Failed to load Rimage.DLL: (0) ", 0), 0u) << notLoaded;
  EXPECT_NE(notLoaded.find(text), std::string::npos) << notLoaded;
  // The failure is also logged as an exception under SetDLLFileName before it propagates.
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Exception, "- SetDLLFileName (Failed to load Rimage.DLL"));
  EXPECT_TRUE(FFake.Calls().empty());
}

TEST_F(Rimage, EveryExportMustBePresentAndTheFirstMissingOneIsNamed) {
  // Each variant is a build of the fake lacking the exports it names, and the expected name is the
  // first one the binding finds missing; the last variant lacks two, and RimageCopyJob is named
  // because it is looked up first.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"RimageConnect", "RimageConnect"},
      {"RimageDisconnect", "RimageDisconnect"},
      {"RimageProductionOnlyJob", "RimageProductionOnlyJob"},
      {"RimageCopyJob", "RimageCopyJob"},
      {"RimageImageAndRecordJob", "RimageImageAndRecordJob"},
      {"RimageImageOnlyJob", "RimageImageOnlyJob"},
      {"RimageSubmitJob", "RimageSubmitJob"},
      {"RimageCancelJob", "RimageCancelJob"},
      {"RimageGetStatus", "RimageGetStatus"},
      {"RimageRemoveJobListener", "RimageRemoveJobListener"},
      {"RimageCopyJob-RimageRemoveJobListener", "RimageCopyJob"},
  };
  for (const auto& [variant, named] : cases) {
    // Cleared for each case, so the count below sees only this construction's unload.
    FLog.Target().Clear();
    EXPECT_EQ(CreateFailure(TFakeRimage::Library(variant)), named + " function not found") << variant;
    EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Rimage DLL Unloaded"), 1) << variant;
  }
  EXPECT_TRUE(FFake.Calls().empty()) << "no library without all ten exports is connected";
}

TEST_F(Rimage, TheLibraryIsNamedByItsAbsolutePath) {
  // A path relative to the working folder, which the binding must resolve.
  const std::string relative = fs::relative(TFakeRimage::Library(), fs::current_path()).string();
  TRimageApi api(relative, "");
  EXPECT_EQ(api.DLLFileName(), TFakeRimage::Library());
  EXPECT_TRUE(api.Loaded());
  EXPECT_TRUE(FLog.Target().Contains("Loading " + TFakeRimage::Library() + " ("));
}

// After an unload the exports are forgotten: a call raises instead of
// jumping into a library that is gone.
TEST_F(Rimage, AnUnloadedLibraryIsNeverCalled) {
  auto api = Connected();
  // A job made only so that there is a handle to pass after the unload.
  void* job = api->ProductionOnlyJob(api->Connection(), "book.iso", "label.btw", "labelfile.mrg", "CDR", 1, 0, false);
  api->RemoveJobListener(job);
  EXPECT_EQ(FFake.Calls("RimageRemoveJobListener").at(0)["job"], "1");
  // Unloading clears the file name as well as the exports.
  api->UnloadDLL();
  EXPECT_FALSE(api->Loaded());
  EXPECT_EQ(api->DLLFileName(), "");
  try {
    // This goes through a forgotten export, so it must raise before reaching the library.
    api->SubmitJob(api->Connection(), job);
    ADD_FAILURE() << "no exception";
  } catch (const qtk::Exception& e) {
    EXPECT_EQ(e.Message(), "RimageSubmitJob function not loaded");
  }
  EXPECT_TRUE(FFake.Calls("RimageSubmitJob").empty());
}

// ---- connecting ----

TEST_F(Rimage, ABlankHostConnectsToTheLoopbackHost) {
  // Empty, spaces and a tab all count as blank; a real name passes as given.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "localhost"}, {"   ", "localhost"}, {"\t", "localhost"}, {"rimage-srv", "rimage-srv"}};
  for (const auto& [host, expected] : cases) {
    auto api = Connected(host);
    EXPECT_NE(api->Connection(), nullptr);
    const auto connects = FFake.Calls("RimageConnect");
    // Each iteration connects anew, so back() is this iteration's call.
    EXPECT_EQ(connects.back()["host"], expected) << "'" << host << "'";
    EXPECT_TRUE(FLog.Target().Contains("Connecting to =" + expected));
  }
}

// The application name is the computer's name alone. In a host-name
// namespace of its own a child names the computer "pc7.lan".
TEST_F(Rimage, TheApplicationNameIsHalvoraAndTheComputerName) {
  // Forked so that the new UTS namespace and host name affect only the child; the parent reads the
  // child's RimageConnect from the fake's journal once the child has exited.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 7 is the length of "pc7.lan"; exit code 77 tells the parent the namespace was not allowed,
    // and _exit ends the child without running the atexit handlers it inherited.
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("pc7.lan", 7) != 0) ::_exit(77);
    try {
      // Constructing connects, which is the one call the parent checks; any exception becomes exit
      // code 1.
      TRimageApi api(TFakeRimage::Library(), "");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Skipped rather than failed where the user may not make a host-name namespace.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no host-name namespace for this user";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // From "pc7.lan" the library gets HALVORA-PC7: upper-cased and cut before the first dot.
  EXPECT_EQ(FFake.Calls("RimageConnect").at(0)["app"], "HALVORA-PC7");
}

TEST_F(Rimage, NoConnectionFailsConstructionAndUnloadsTheLibrary) {
  // The fake's connect then returns null.
  FFake.Script("connect null\n");
  EXPECT_EQ(CreateFailure(TFakeRimage::Library()), "RimageConnect: Failed to connect to a Rimage server");
  // The reason is logged once as information, once as the exception from Connect, and the library
  // is unloaded exactly once.
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "RimageConnect: Failed to connect to a Rimage server"), 1);
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Exception, "- Connect (RimageConnect: Failed to connect"));
  EXPECT_FALSE(FLog.Target().Contains("Connection succeeded"));
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Rimage DLL Unloaded"), 1);
}

TEST_F(Rimage, DisconnectCallsTheLibraryOnlyWhileConnected) {
  auto api = Connected();
  api->Disconnect(api->Connection());
  // The first call dropped the connection, so this one only logs.
  api->Disconnect(api->Connection());
  const auto disconnects = FFake.Calls("RimageDisconnect");
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0]["conn"], "ok");
  // Both calls log the attempt; only the real disconnect logs its end.
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Disconnecting from host"), 2);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Host disconnected"), 1);
}

// ---- what a production job hands the library ----

TEST_F(Rimage, CopiesBelowOneReachTheLibraryAsOne) {
  auto api = Connected();
  // 0 and -4 both reach the library as 1; values from 1 up pass unchanged.
  const std::vector<std::pair<int32_t, std::string>> cases{{0, "1"}, {-4, "1"}, {1, "1"}, {3, "3"}};
  for (const auto& [copies, expected] : cases) {
    TStatusRecorder recorder;
    EXPECT_EQ(Run(*api, recorder, copies), 0);
    EXPECT_EQ(FFake.Calls("RimageProductionOnlyJob").back()["copies"], expected) << copies;
  }
}

TEST_F(Rimage, AProductionJobGetsAbsoluteNamesInTheAnsiCodePage) {
  halvora::test::TScopedEnv env;
  // Drive-letter paths are mapped under this root: C:\Labels\... becomes <root>/c/Labels/....
  env.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
  auto api = Connected();
  // "/books/" is 7 bytes, so the name is 300 bytes long.
  const std::string longName = "/books/" + std::string(300 - 7, 'x');
  // The literal is split after \xF6 because an adjacent "da" would be read as more hex digits of
  // the same escape.
  void* job = api->ProductionOnlyJob(api->Connection(), longName, "C:\\Labels\\R\xF6" "da.btw", "labelfile.mrg",
                                     "DVDR", 2, 16, true);
  ASSERT_NE(job, nullptr);
  const TFakeRimageCall call = FFake.Calls("RimageProductionOnlyJob").at(0);
  EXPECT_EQ(call["conn"], "ok");
  EXPECT_EQ(call["iso"], longName.substr(0, 255)) << "cut to 255 bytes, then zero bytes only";
  // The byte 0xF6 reaches the library unchanged, while the log line below shows it as ö.
  EXPECT_EQ(call["label"], FFolder / "drives/c/Labels/R\xF6" "da.btw");
  // A relative merge name is made absolute against the working folder.
  EXPECT_EQ(call["merge"], (fs::current_path() / "labelfile.mrg").string());
  EXPECT_EQ(call["copies"], "2");
  EXPECT_EQ(call["verify"], "1");
  EXPECT_EQ(call["media"], "DVDR");
  EXPECT_EQ(call["speed"], "16");
  EXPECT_TRUE(FLog.Target().Contains("Label File Name=" + FFolder / "drives/c/Labels/Röda.btw"));
  EXPECT_TRUE(FLog.Target().Contains("Merge File Name =" + (fs::current_path() / "labelfile.mrg").string()));
}

// ---- the run of a production job ----

struct TRunCase {
  const char* Name;
  // Fed to the fake after the "job" line that every case starts with.
  const char* Script;
  bool CancelAtFirstPoll;
  int32_t Result;
  std::vector<TStatusCall> StatusCalls;
  std::vector<std::string> Lines;  // information lines that the run must log
};

// The procedure gets statuses 1, 2 and 3 as far as the run gets, one status 5 per poll, then
// status 7 with the last percent. Library status 7004 ends with 0, 7005 with 2, 7006 with 1; a
// cancel ends with 1 and no status 7 unless that poll already showed 7004; a refused submission
// gives 1, no job 3.
TEST_F(Rimage, ARunReportsEachStepAndEndsWithTheJobsOutcome) {
  const std::vector<TRunCase> cases{
      {"completed",
       "status 7000 10 Burning\nstatus 7000 50 Burning\nstatus 7004 100 Done\n",
       false,
       0,
       {{1, 0, ""}, {2, 0, ""}, {3, 0, ""}, {5, 10, "Burning"}, {5, 50, "Burning"}, {5, 100, "Done"}, {7, 100, ""}},
       {"Subitting job", "Subitting job, result code = 0", "Entering production loop", "Job Completed ok"}},
      {"cancelled by the system",
       "status 7005 0 Cancelled\n",
       false,
       2,
       {{1, 0, ""}, {2, 0, ""}, {3, 0, ""}, {5, 0, "Cancelled"}, {7, 0, ""}},
       {"Job cancelled"}},
      {"failed",
       "status 7000 20\nstatus 7006 0 Error 12\n",
       false,
       1,
       {{1, 0, ""}, {2, 0, ""}, {3, 0, ""}, {5, 20, ""}, {5, 0, "Error 12"}, {7, 0, ""}},
       {"Job failed"}},
      {"cancelled at the first poll",
       "status 7000 10 Burning\n",
       true,
       1,
       {{1, 0, ""}, {2, 0, ""}, {3, 0, ""}, {5, 10, "Burning"}},
       {"Cancel job"}},
      {"cancelled at the final poll",
       "status 7004 100 Done\n",
       true,
       0,
       {{1, 0, ""}, {2, 0, ""}, {3, 0, ""}, {5, 100, "Done"}, {7, 100, ""}},
       {"Cancel job", "Job Completed ok"}},
      {"refused", "submit 12\n", false, 1, {{1, 0, ""}, {2, 0, ""}}, {"Subitting job, result code = 12"}},
      {"no job", "create null\n", false, 3, {{1, 0, ""}}, {"ProductionJob: Failed to create ProductionOnlyJob"}},
  };
  // One binding serves every case and the journal keeps growing, so the counts below are
  // differences from values taken before each run.
  auto api = Connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FFake.Script(std::string("job\n") + c.Script);
    FLog.Target().Clear();
    const size_t pollsBefore = FFake.Calls("RimageGetStatus").size();
    const size_t cancelsBefore = FFake.Calls("RimageCancelJob").size();
    // Read from the fake clock, which moves only when the run pauses.
    const int64_t started = qtk::MonotonicMilliSeconds();
    TStatusRecorder recorder;
    recorder.CancelAtFirstPoll = c.CancelAtFirstPoll;
    EXPECT_EQ(Run(*api, recorder), c.Result);
    EXPECT_EQ(recorder.Calls, c.StatusCalls);
    for (const auto& line : c.Lines) EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, line), 1) << line;
    const size_t polls = FFake.Calls("RimageGetStatus").size() - pollsBefore;
    const auto expectedPolls = std::count_if(c.StatusCalls.begin(), c.StatusCalls.end(),
                                             [](const TStatusCall& ACall) { return ACall.Status == 5; });
    EXPECT_EQ(polls, static_cast<size_t>(expectedPolls)) << "one status 5 call per poll";
    // For "completed", three polls give 3000 ms; the case cancelled at its first poll still pauses
    // once, giving 1000 ms.
    EXPECT_EQ(qtk::MonotonicMilliSeconds() - started, static_cast<int64_t>(polls) * 1000) << "1000 ms after each poll";
    // The cancel flag leads to exactly one RimageCancelJob, even when that poll already showed the
    // job done.
    EXPECT_EQ(FFake.Calls("RimageCancelJob").size() - cancelsBefore, c.CancelAtFirstPoll ? 1u : 0u);
  }
}

TEST_F(Rimage, ARefusedSubmissionIsLoggedAndNeverPolled) {
  FFake.Script("submit 12\n");
  auto api = Connected();
  TStatusRecorder recorder;
  // The library's code 12 becomes result 1; the code itself appears only in the exception log.
  EXPECT_EQ(Run(*api, recorder), 1);
  EXPECT_TRUE(
      FLog.Target().Has(TLogLevel::Exception, "- RunProductionOnlyJob (Submit job failed, error code: 12)"));
  EXPECT_TRUE(FFake.Calls("RimageGetStatus").empty());
}

TEST_F(Rimage, AnUnchangedStatusMessageIsLoggedOnce) {
  // The message stays "Burning" over four polls while the percent changes.
  FFake.Script("status 7000 10 Burning\nstatus 7000 20 Burning\nstatus 7000 30 Burning\nstatus 7004 100 Burning\n");
  auto api = Connected();
  TStatusRecorder recorder;
  EXPECT_EQ(Run(*api, recorder), 0);
  EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, "Job Status Changed to Burning"), 1);
}

TEST_F(Rimage, ARunWithoutStatusProcedureFollowsTheJobToItsEnd) {
  FFake.Script("status 7000 10\nstatus 7000 90\nstatus 7004 100\n");
  auto api = Connected();
  // The empty procedure is never called, but the run still polls until 7004 and returns 0.
  EXPECT_EQ(api->RunProductionOnlyJob(api->Connection(), "book.iso", "label.btw", "labelfile.mrg", "CDR", 1, 0, false,
                                      TStatusProc()),
            0);
  EXPECT_EQ(FFake.Calls("RimageGetStatus").size(), 3u);
}

// ---- the status message ----

TEST_F(Rimage, AStatusMessageIsReadUpTo255BytesOfTheAnsiCodePage) {
  FFake.Script("job full\nstatus 7000 42 <fill>\njob text\nstatus 7000 7 Br\\xE4nner skiva 1\n");
  auto api = Connected();
  const std::string pattern = [] {
    std::string digits;
    // Digits 0 to 9 repeated to 255 bytes, so a cut or an extra byte shows.
    for (int i = 0; i < 255; ++i) digits += static_cast<char>('0' + i % 10);
    return digits;
  }();
  const std::vector<std::pair<std::string, std::string>> cases{{"full.iso", pattern}, {"text.iso", "Bränner skiva 1"}};
  for (const auto& [image, expected] : cases) {
    void* job = api->ProductionOnlyJob(api->Connection(), image, "label.btw", "labelfile.mrg", "CDR", 1, 0, false);
    uint8_t percent = 0;
    // Prefilled so the test sees GetStatus replace the string rather than append to it.
    std::string message = "left over";
    api->GetStatus(job, percent, message);
    // Compared in UTF-8, so the fake's code-page byte has been decoded.
    EXPECT_EQ(message, expected) << image;
    EXPECT_EQ(FFake.Calls("RimageGetStatus").back()["zeroed"], "1") << "the buffer arrives zero-filled";
  }
}

// ---- two runs at once on the one connection ----

TEST_F(Rimage, TwoRunsOnOneConnectionKeepTheirJobsApart) {
  // Book A has 20 in-progress polls and then completes; book B has 25 and then fails; every
  // message starts with its book's letter.
  std::string script = "job book-a\n";
  for (int i = 0; i < 20; ++i) script += "status 7000 " + std::to_string(i) + " A " + std::to_string(i) + "\n";
  script += "status 7004 100 A done\njob book-b\n";
  for (int i = 0; i < 25; ++i) script += "status 7000 " + std::to_string(i) + " B " + std::to_string(i) + "\n";
  script += "status 7006 0 B broken\n";
  FFake.Script(script);
  auto api = Connected();

  struct TRun {
    std::string Image;
    TStatusRecorder Recorder;
    int32_t Result = -1;
  };
  TRun a{FFolder / "book-a.iso", {}}, b{FFolder / "book-b.iso", {}};
  // Both threads wait here, so their runs start together on the one connection.
  std::latch start(2);
  auto run = [&](TRun& ARun) {
    start.arrive_and_wait();
    ARun.Result = api->RunProductionOnlyJob(api->Connection(), ARun.Image, FFolder / "label.btw",
                                            FFolder / "labelfile.mrg", "CDR", 1, 0, false, ARun.Recorder.Proc());
  };
  std::thread first(run, std::ref(a));
  std::thread second(run, std::ref(b));
  first.join();
  second.join();

  EXPECT_EQ(a.Result, 0);
  EXPECT_EQ(b.Result, 1);
  // A status 5 message with the other book's letter would mean a poll read the other job.
  for (const auto& [recorder, letter] : {std::pair{&a.Recorder, 'A'}, std::pair{&b.Recorder, 'B'}})
    for (const auto& call : recorder->Calls)
      if (call.Status == 5) {
        EXPECT_EQ(call.Message.at(0), letter) << call;
      }
  EXPECT_EQ(a.Recorder.Calls.back(), (TStatusCall{7, 100, ""}));
  EXPECT_EQ(b.Recorder.Calls.back(), (TStatusCall{7, 0, ""}));
  // Statuses 1, 2 and 3, then 20 polls plus the completing one, then 7; for B, 25 polls plus the
  // failing one.
  EXPECT_EQ(a.Recorder.Statuses().size(), 3u + 21u + 1u);
  EXPECT_EQ(b.Recorder.Statuses().size(), 3u + 26u + 1u);
  for (const auto& call : FFake.Calls()) EXPECT_NE(call["conn"], "bad") << call.Export;
}

// ---- the sister runs ----

TEST_F(Rimage, AnImageAndRecordRunNeedsItsFolderAndFiles) {
  const std::string folder = FFolder / "book";
  const std::string label = FFolder / "label.btw";
  const std::string merge = FFolder / "labelfile.mrg";
  auto api = Connected();
  fs::create_directories(folder);
  halvora::test::WriteFileBytes(label, "LABEL");
  halvora::test::WriteFileBytes(merge, "MERGE");
  const std::string missing = FFolder / "missing";
  // The checks run in the order folder, label, merge; each gives its own result and error line
  // before the library or the procedure is called.
  const std::vector<std::tuple<std::string, std::string, std::string, int32_t, std::string>> cases{
      {missing, label, merge, 4, "Parent folder is missing=" + missing},
      {folder, missing, merge, 5, "Label file is missing=" + missing},
      {folder, label, missing, 6, "Merge file is missing=" + missing},
  };
  for (const auto& [parent, labelFile, mergeFile, result, line] : cases) {
    TStatusRecorder recorder;
    EXPECT_EQ(api->RunImageAndRecordJob(api->Connection(), parent, labelFile, mergeFile, "CDR", "ISO9660", 1, 0, false,
                                        recorder.Proc()),
              result);
    EXPECT_TRUE(recorder.Calls.empty());
    EXPECT_TRUE(FLog.Target().Has(TLogLevel::Error, line)) << line;
  }
  EXPECT_TRUE(FFake.Calls("RimageImageAndRecordJob").empty());

  FFake.Script("status 7000 50 Writing\nstatus 7004 100 Written\n");
  TStatusRecorder recorder;
  const int64_t started = qtk::MonotonicMilliSeconds();
  EXPECT_EQ(api->RunImageAndRecordJob(api->Connection(), folder, label, merge, "DVDR", "ISO9660", 0, 4, true,
                                      recorder.Proc()),
            0);
  // This run pauses 500 ms per poll, so two polls take 1000 ms.
  EXPECT_EQ(qtk::MonotonicMilliSeconds() - started, 2 * 500);
  // Unlike the production run, it begins with status 0.
  EXPECT_EQ(recorder.Statuses(), (std::vector<int32_t>{0, 1, 2, 3, 5, 5, 7}));
  const TFakeRimageCall call = FFake.Calls("RimageImageAndRecordJob").at(0);
  EXPECT_EQ(call["parent"], folder);
  // Copies 0 reaches the library as 1.
  EXPECT_EQ(call["copies"], "1");
  EXPECT_EQ(call["verify"], "1");
  EXPECT_EQ(call["media"], "DVDR");
  EXPECT_EQ(call["isolevel"], "ISO9660");
  EXPECT_EQ(call["speed"], "4");
  for (const char* line : {"[Writing]", "[Written]", "Job loop exited", "Job result: Completed"})
    EXPECT_EQ(FLog.Target().Count(TLogLevel::Information, line), 1) << line;
}

TEST_F(Rimage, AnImageOnlyRunNeedsAConnectionAndReportsAFailureAsAnError) {
  auto api = Connected();
  TStatusRecorder unconnected;
  // Without a connection the run stops after status 0 and returns 1.
  EXPECT_EQ(api->RunImageOnlyJob(nullptr, "folder", "image", "CDR", "ISO9660", 1, false, unconnected.Proc()), 1);
  EXPECT_EQ(unconnected.Statuses(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Error, "Failed to connect to Rimage system"));
  EXPECT_TRUE(FFake.Calls("RimageImageOnlyJob").empty());

  // The first job fails with 7006, and the job for "none" cannot be made.
  FFake.Script("job folder\nstatus 7006 0 Unreadable\njob none\ncreate null\n");
  TStatusRecorder failed;
  EXPECT_EQ(api->RunImageOnlyJob(api->Connection(), "folder", std::string(300, 'i'), "CDR", "ISO9660", 1, false,
                                 failed.Proc()),
            1);
  // A failed job still ends with status 7.
  EXPECT_EQ(failed.Calls.back(), (TStatusCall{7, 0, ""}));
  EXPECT_TRUE(FLog.Target().Has(TLogLevel::Error, "Job result: Failed"));
  const TFakeRimageCall call = FFake.Calls("RimageImageOnlyJob").at(0);
  EXPECT_EQ(call["parent"], "folder") << "passed as given, not made absolute";
  EXPECT_EQ(call["image"], std::string(255, 'i')) << "cut to 255 bytes, then zero bytes only";

  TStatusRecorder noJob;
  EXPECT_EQ(api->RunImageOnlyJob(api->Connection(), "none", "image", "CDR", "ISO9660", 1, false, noJob.Proc()), 1);
  // With no job made, the run stops after status 1 and returns 1, where the production run returns
  // 3.
  EXPECT_EQ(noJob.Statuses(), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(FLog.Target().Contains("ImageOnlyJob: Failed to create ImageOnlyJob"));
}

}  // namespace
