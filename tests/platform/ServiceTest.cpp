// The service host: handlers on the service thread, end handlers on the main
// loop, a failed start, a stop that is refused once, the notifications to
// systemd, pause and continue, failures of the host's own descriptors,
// installing and removing the systemd unit, and the arguments that ask for
// help or the version, or that it does not know.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NotifySocket.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "paths/Paths.h"
#include "service/Service.h"
#include "thread/Thread.h"
#include "version/Version.h"

using namespace platform;
using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TNotifySocket;
namespace fs = std::filesystem;

namespace {

// A thread that sleeps in 1 ms steps until it is told to end, giving the host a live worker to end
// from the stop handler.
class TWorker : public TThread {
 public:
  // Ends and joins the thread if a test left it running, so it never outlives the locals that its
  // end handler captured.
  ~TWorker() override { TerminateAndJoin(); }

 protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A command line of only the program name, null-terminated; RunService(d, 1, GArgv) therefore
// passes no arguments, and the host serves.
char* GArgv[] = {const_cast<char*>("HalvoraService"), nullptr};

// Builds a null-terminated argv from the program name and AArguments, with argc leaving out the
// null: {"INSTALL", "SILENT"} gives four entries and argc 3. The pointers point into AArguments,
// which is held by value and lives until RunService returns.
int RunWith(const TServiceDefinition& ADefinition, std::vector<std::string> AArguments) {
  std::vector<char*> argv{GArgv[0]};
  for (auto& a : AArguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunService(ADefinition, static_cast<int>(argv.size() - 1), argv.data());
}

// Changes the soft limit of open descriptors; the limit before comes back
// with Restore and when the object goes.
class TScopedFileLimit {
 public:
  // Saves both limits as they are now, so Set changes only the soft one and Restore puts back
  // exactly these.
  TScopedFileLimit() { ::getrlimit(RLIMIT_NOFILE, &FBefore); }
  ~TScopedFileLimit() { Restore(); }
  // Keeps the saved hard limit and changes only the soft limit. That limit is one more than the
  // highest descriptor number a new descriptor may get.
  void Set(rlim_t ALimit) {
    rlimit limit = FBefore;
    limit.rlim_cur = ALimit;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &FBefore); }

 private:
  rlimit FBefore{};
};

// The host serves on the test program's own thread and leaves its signals
// blocked there; each test gives the thread its mask back.
class ServiceHost : public ::testing::Test {
  halvora::test::TScopedSignalMask FMask;
};

}  // namespace

// A start handler that reports failure makes RunService return 1 without calling the stop handler,
// and no READY=1 reaches the notify socket.
TEST_F(ServiceHost, FailedStartReturnsOneWithoutServing) {
  TNotifySocket notify;
  std::atomic<int> stops{0};
  TServiceDefinition d;
  d.OnStart = [](bool& AStarted) { AStarted = false; };
  d.OnStop = [&](bool&) { ++stops; };
  EXPECT_EQ(RunService(d, 1, GArgv), 1);
  EXPECT_EQ(stops.load(), 0);
  EXPECT_FALSE(notify.Receive(0ms)) << "a failed start was reported ready";
}

TEST_F(ServiceHost, HandlersRunOnTheServiceThreadAndEndHandlersOnTheMainLoop) {
  TWorker worker;
  // Each flag starts at the opposite of its expected value, so a handler that never runs fails its
  // check.
  std::atomic<bool> startOnMain{true}, stopOnMain{true}, endOnMain{false}, workerEnded{false};
  TServiceDefinition d;
  d.OnStart = [&](bool&) {
    startOnMain = IsMainThread();
    worker.SetOnTerminate([&](TThread*) { endOnMain = IsMainThread(); });
    worker.Start();
    // Asking to stop from inside the start handler sends the host straight on to the stop handler,
    // with no outside signal.
    RequestServiceStop();
  };
  d.OnStop = [&](bool&) {
    stopOnMain = IsMainThread();
    worker.Terminate();
    // The end handler needs the main loop, which runs meanwhile.
    workerEnded = worker.WaitFor(5000);
  };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  EXPECT_FALSE(startOnMain);
  EXPECT_FALSE(stopOnMain);
  // workerEnded is true only if WaitFor saw the worker end within 5 s while the host's loop kept
  // running.
  EXPECT_TRUE(workerEnded);
  EXPECT_TRUE(endOnMain);
}

// Trace: the start asks to stop, and the first stop handler refuses and asks again. The host goes
// back to serving and reports READY=1 again, and the second stop handler accepts. Hence two calls
// and the states READY, STOPPING, READY, STOPPING.
TEST_F(ServiceHost, AStopHandlerThatRefusesKeepsServing) {
  TNotifySocket notify;
  std::atomic<int> stops{0};
  TServiceDefinition d;
  d.OnStart = [](bool&) { RequestServiceStop(); };
  d.OnStop = [&](bool& AStopped) {
    if (++stops == 1) {
      AStopped = false;
      RequestServiceStop();
    }
  };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  EXPECT_EQ(stops.load(), 2);
  // Drains everything already queued; Receive(0ms) returns nothing once the queue is empty.
  std::vector<std::string> states;
  while (auto state = notify.Receive(0ms)) states.push_back(*state);
  EXPECT_EQ(states, (std::vector<std::string>{"READY=1", "STOPPING=1", "READY=1", "STOPPING=1"}));
}

// The same checks run for both kinds of notify socket address; the bool goes to TNotifySocket,
// with true named Abstract and false Path.
class ServiceNotify : public ::testing::TestWithParam<bool> {
  halvora::test::TScopedSignalMask FMask;
};

// READY=1 is sent only after the start handler returns, so the start handler finds nothing queued.
// STOPPING=1 is queued before the stop handler runs, and nothing follows it.
TEST_P(ServiceNotify, ReadyAfterTheStartAndStoppingBeforeTheStopHandler) {
  TNotifySocket notify(GetParam());
  std::atomic<bool> readyBeforeStart{true};
  std::vector<std::string> beforeStop;
  TServiceDefinition d;
  d.OnStart = [&](bool&) {
    readyBeforeStart = notify.Receive(0ms).has_value();
    RequestServiceStop();
  };
  d.OnStop = [&](bool&) {
    while (auto state = notify.Receive(0ms)) beforeStop.push_back(*state);
  };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  EXPECT_FALSE(readyBeforeStart);
  EXPECT_EQ(beforeStop, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
  EXPECT_FALSE(notify.Receive(0ms));
}

INSTANTIATE_TEST_SUITE_P(Addresses, ServiceNotify, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "Abstract" : "Path"; });

// NotifyServiceManager returns false when NOTIFY_SOCKET is empty, is a relative path, or names a
// path where no socket listens.
TEST(ServiceNotifySocket, NothingIsSentWithoutASocket) {
  halvora::test::TScopedEnv env;
  env.Set("NOTIFY_SOCKET", "");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  env.Set("NOTIFY_SOCKET", "relative/socket");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  halvora::test::TTempFolder folder;
  // A fresh temporary folder, so nothing exists at this path.
  env.Set("NOTIFY_SOCKET", folder / "nobody-listens");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
}

// The driver waits for READY=1 and raises SIGTSTP, then waits for STATUS=Paused and raises
// SIGCONT, then expects STATUS=Running before asking to stop. The stop handler must run exactly
// once.
TEST_F(ServiceHost, PauseAndContinueChangeOnlyTheReportedState) {
  TNotifySocket notify;
  std::vector<std::string> states;
  std::atomic<int> stops{0};
  std::thread driver;
  TServiceDefinition d;
  d.AcceptPauseContinue = true;
  d.OnStart = [&](bool&) {
    // Made here, so that it has the host's signals blocked like every thread
    // of the service: each signal then reaches the host, not this thread.
    driver = std::thread([&] {
      const std::pair<const char*, int> steps[] = {{"READY=1", SIGTSTP}, {"STATUS=Paused", SIGCONT}};
      for (const auto& [state, signal] : steps) {
        const auto received = notify.Receive(10s);
        // A timeout is recorded as "(none)", so a missing notification shows up in the compared
        // list instead of throwing.
        states.push_back(received.value_or("(none)"));
        // On an unexpected state no further signal is raised, so the host is not paused or
        // continued out of order.
        if (received != state) break;
        ::kill(::getpid(), signal);
      }
      states.push_back(notify.Receive(10s).value_or("(none)"));
      RequestServiceStop();
    });
  };
  d.OnStop = [&](bool&) { ++stops; };
  EXPECT_EQ(RunService(d, 1, GArgv), 0);
  // The driver asks for the stop itself, so by now it has finished its steps and join returns.
  driver.join();
  EXPECT_EQ(states, (std::vector<std::string>{"READY=1", "STATUS=Paused", "STATUS=Running"}));
  EXPECT_EQ(stops.load(), 1) << "a pause or a continue ran the stop handler";
}

TEST_F(ServiceHost, ASignalDescriptorThatCannotBeMadeIsAnErrorAtStart) {
  // Room for exactly one more descriptor: the stop event gets it, the
  // signal descriptor does not.
  const int lowest = ::open("/dev/null", O_RDONLY);
  // open gave the lowest free descriptor number, and the close frees it again. It is then the only
  // free number that a soft limit of lowest + 1 allows.
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  std::atomic<bool> started{false};
  TServiceDefinition d;
  d.ServiceName = "HVService";
  d.OnStart = [&](bool&) {
    started = true;
    RequestServiceStop();
  };
  int result = -1;
  {
    // The limit goes back when this block ends, before the checks below run.
    TScopedFileLimit limit;
    // With lowest 5 the soft limit becomes 6, allowing descriptors 0 to 5, of which only 5 is
    // still free.
    limit.Set(static_cast<rlim_t>(lowest) + 1);
    result = RunService(d, 1, GArgv);
  }
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(started) << "the service started without a way to take its stop signals";
}

// The start handler lowers the soft descriptor limit to 1 after the host has made its descriptors,
// so the host's poll fails. The host must then stop with exit code 1, well before the 10 s
// watchdog would end it.
TEST_F(ServiceHost, AWaitThatFailsStopsTheServiceInsteadOfSpinning) {
  std::mutex lock;
  std::condition_variable stoppedSignal;
  bool stopped = false;
  std::thread watchdog;
  TScopedFileLimit limit;
  TServiceDefinition d;
  d.ServiceName = "HVService";
  d.OnStart = [&](bool&) {
    // Should the host wait on regardless, this ends the test after 10 s.
    watchdog = std::thread([&] {
      std::unique_lock<std::mutex> g(lock);
      // wait_for with a predicate returns true as soon as the stop handler has set stopped, and
      // the watchdog then does nothing.
      if (stoppedSignal.wait_for(g, 10s, [&] { return stopped; })) return;
      // Restores the limit before asking to stop, so the host and the test get their descriptors
      // back.
      limit.Restore();
      RequestServiceStop();
    });
    // poll with more descriptors than the limit allows fails with EINVAL.
    limit.Set(1);
  };
  d.OnStop = [&](bool&) {
    // The limit goes back first, so the stop path and the checks after RunService are not short of
    // descriptors.
    limit.Restore();
    std::lock_guard<std::mutex> g(lock);
    stopped = true;
    stoppedSignal.notify_all();
  };
  const auto begin = std::chrono::steady_clock::now();
  const int result = RunService(d, 1, GArgv);
  // The watchdog was started in the start handler; it has already returned or returns at once if
  // the stop handler signalled it.
  watchdog.join();
  EXPECT_EQ(result, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s) << "the host went on waiting after poll failed";
}

// ---------------------------------------------------------------------------
// INSTALL and UNINSTALL

class ServiceInstall : public ::testing::Test {
 protected:
  // Both paths point into this test's temporary folder, so install and uninstall write there and
  // not into the system.
  void SetUp() override {
    FEnv.Set("HALVORA_SYSTEMD_DIR", FSystemd.string());
    FEnv.Set("HALVORA_REGISTRY_ROOT", FTmp / "hklm");
    FDefinition.ServiceName = "HVVarminaService";
    FDefinition.DisplayName = "Halvora Varmina Service";
    // The percent sign must come back doubled in the drop-in, because systemd expands % specifiers
    // in Description=.
    FDefinition.Description = "Flyttar 100% av Varminafilerna";
    // These capability and address family names come back in the unit's CapabilityBoundingSet and
    // RestrictAddressFamilies lines.
    FDefinition.Sandbox = {{"CAP_LEASE", "CAP_SETUID"}, {"AF_INET"}, true, ""};
  }

  // RunService with AArguments; its standard output in AOutput.
  int RunCapturing(std::vector<std::string> AArguments, std::string& AOutput) {
    ::testing::internal::CaptureStdout();
    const int result = RunWith(FDefinition, std::move(AArguments));
    // Flushes C stdio output so that all of it is in the capture before it is read.
    std::fflush(stdout);
    AOutput = ::testing::internal::GetCapturedStdout();
    return result;
  }

  fs::path Unit() const { return FSystemd / "HVVarminaService.service"; }
  fs::path Link() const { return FSystemd / "multi-user.target.wants/HVVarminaService.service"; }
  fs::path DropIn() const { return FSystemd / "HVVarminaService.service.d/description.conf"; }

  halvora::test::TTempFolder FTmp;
  // Initialised from FTmp, which is declared above it and so is already built; this order of the
  // members must stay.
  const fs::path FSystemd = FTmp.Path() / "systemd";
  halvora::test::TScopedEnv FEnv;
  TServiceDefinition FDefinition;
};

TEST_F(ServiceInstall, InstallWritesTheUnitTheLinkAndTheDescription) {
  std::string output;
  ASSERT_EQ(RunCapturing({"INSTALL"}, output), 0);
  // The lines that systemd acts on for this definition; systemd-analyze
  // checks the rest (tests/e2e/ServiceInstallTest.cpp).
  const std::string unit = ReadFileBytes(Unit());
  // Each expected line is searched with a newline before and after it, so it must stand as a whole
  // line. AF_UNIX appears although the sandbox names only AF_INET.
  for (const std::string& line : std::vector<std::string>{
           "Description=Halvora Varmina Service",
           "After=local-fs.target remote-fs.target",
           "Type=notify",
           "ExecStart=:\"" + ExecutablePath() + "\"",
           "Restart=on-failure",
           "CapabilityBoundingSet=CAP_LEASE CAP_SETUID",
           "PrivateTmp=yes",
           "ReadWritePaths=\"" + fs::path(ExecutablePath()).parent_path().string() + "\"",
           "RestrictAddressFamilies=AF_UNIX AF_INET",
           "WantedBy=multi-user.target",
       })
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  // The unit is readable by all and writable only by its owner.
  EXPECT_EQ(fs::status(Unit()).permissions(), fs::perms(0644));
  // The link in multi-user.target.wants names the unit by its full path.
  EXPECT_EQ(fs::read_symlink(Link()), Unit());
  // What "systemctl status" shows after the unit's name: the display name,
  // then the description.
  EXPECT_EQ(ReadFileBytes(DropIn()), "[Unit]\nDescription=Halvora Varmina Service: Flyttar 100%% av Varminafilerna\n");
  EXPECT_NE(output.find("HVVarminaService"), std::string::npos) << output;

  // Installing again replaces what is there.
  FDefinition.DisplayName = "Halvora Varmina";
  // Lower-case words work as well, and silent keeps the confirmation off stdout; the changed
  // display name shows that the unit and the drop-in are rewritten.
  ASSERT_EQ(RunCapturing({"install", "silent"}, output), 0);
  EXPECT_NE(ReadFileBytes(Unit()).find("Description=Halvora Varmina\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(DropIn()), "[Unit]\nDescription=Halvora Varmina: Flyttar 100%% av Varminafilerna\n");
  EXPECT_EQ(fs::read_symlink(Link()), Unit());
}

// Each form is tried in turn: bare word, slash, single dash and double dash, in mixed case.
// Install with silent prints nothing, and uninstall alone prints a confirmation.
TEST_F(ServiceInstall, SwitchesInAnyCaseWithOrWithoutAPrefix) {
  const std::vector<std::vector<std::string>> forms = {
      {"INSTALL", "SILENT", "UNINSTALL"},
      {"/install", "/silent", "/uninstall"},
      {"-Install", "-Silent", "-UnInstall"},
      {"--install", "--SILENT", "--uninstall"},
  };
  for (const auto& form : forms) {
    std::string output;
    EXPECT_EQ(RunCapturing({form[0], form[1]}, output), 0) << form[0];
    EXPECT_TRUE(fs::exists(Unit())) << form[0];
    EXPECT_EQ(output, "") << form[1] << " did not silence the confirmation";
    EXPECT_EQ(RunCapturing({form[2]}, output), 0) << form[2];
    EXPECT_FALSE(fs::exists(Unit())) << form[2];
    EXPECT_NE(output, "") << form[2];
  }
}

TEST_F(ServiceInstall, UninstallRemovesWhatInstallMadeAndKeepsOtherDropIns) {
  std::string output;
  ASSERT_EQ(RunCapturing({"INSTALL", "SILENT"}, output), 0);
  // A drop-in the installer did not write, as an administrator's override would be.
  halvora::test::WriteFileBytes(FSystemd / "HVVarminaService.service.d/override.conf", "[Service]\nNice=5\n");
  ASSERT_EQ(RunCapturing({"UNINSTALL", "SILENT"}, output), 0);
  EXPECT_EQ(output, "");
  // symlink_status looks at the link itself, so a link whose unit is gone would still count as
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(DropIn()));
  EXPECT_TRUE(fs::exists(FSystemd / "HVVarminaService.service.d/override.conf"));

  fs::remove(FSystemd / "HVVarminaService.service.d/override.conf");
  // Without the foreign drop-in the drop-in folder is left empty, and then it must be removed.
  ASSERT_EQ(RunCapturing({"INSTALL", "SILENT"}, output), 0);
  ASSERT_EQ(RunCapturing({"UNINSTALL", "SILENT"}, output), 0);
  EXPECT_FALSE(fs::exists(FSystemd / "HVVarminaService.service.d")) << "the empty drop-in folder stayed";
  // Nor does anything stay of the service's registry key, its values file
  // included, nor of the keys made for it; another service's key stays.
  EXPECT_EQ(halvora::test::FolderNames(FTmp / "hklm"), std::vector<std::string>{});
  // A second service installed directly through InstallService; its key under Services must
  // outlive the uninstall of HVVarminaService.
  TServiceDefinition other = FDefinition;
  other.ServiceName = "HVService";
  ASSERT_EQ(InstallService(other, true), 0);
  ASSERT_EQ(RunCapturing({"INSTALL", "SILENT"}, output), 0);
  ASSERT_EQ(RunCapturing({"UNINSTALL", "SILENT"}, output), 0);
  EXPECT_EQ(halvora::test::FolderNames(FTmp / "hklm/SYSTEM/CurrentControlSet/Services"),
            std::vector<std::string>{"HVService"});
}

// Uninstalling when nothing is installed exits with 1 and prints no confirmation.
TEST_F(ServiceInstall, UninstallOfAServiceThatIsNotInstalledFails) {
  std::string output;
  EXPECT_EQ(RunCapturing({"UNINSTALL"}, output), 1);
  EXPECT_EQ(output, "");
}

TEST_F(ServiceInstall, WithoutRootNeitherChangesAnything) {
  std::string output;
  ASSERT_EQ(RunCapturing({"INSTALL", "SILENT"}, output), 0);
  const std::string unit = ReadFileBytes(Unit());
  // The folders become read-only (0555) as well, so the files stay unchanged whatever the ordinary
  // user tries.
  for (const auto& folder : {FSystemd, FSystemd / "multi-user.target.wants", FSystemd / "HVVarminaService.service.d"})
    fs::permissions(folder, fs::perms(0555));
  // The ordinary user needs read and search rights on the temporary folder to reach the files at
  // all.
  fs::permissions(FTmp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // A changed display name would show up in the unit if the refused install wrote anything.
  FDefinition.DisplayName = "Changed";
  for (const char* action : {"UNINSTALL", "INSTALL"}) {
    ::testing::internal::CaptureStderr();
    // Both actions run as an ordinary user; each must exit with 1 and say on stderr that it needs
    // root.
    const int result = halvora::test::RunAsOrdinaryUser([&] { return RunWith(FDefinition, {action, "SILENT"}); });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1) << action;
    EXPECT_NE(errors.find("this needs root"), std::string::npos) << errors;
  }
  EXPECT_EQ(ReadFileBytes(Unit()), unit);
  EXPECT_EQ(fs::read_symlink(Link()), Unit());
  EXPECT_TRUE(fs::exists(DropIn()));
}

// The handler of its own throws. The install then exits with 1 and the exception's text reaches
// stderr. The unit written before the handler stays, and the description drop-in is not written.
TEST_F(ServiceInstall, AnAfterInstallHandlerOfItsOwnReplacesTheDescriptionAndItsFailureIsReported) {
  FDefinition.OnAfterInstall = [] { throw std::runtime_error("registry full"); };
  ::testing::internal::CaptureStderr();
  std::string output;
  const int result = RunCapturing({"INSTALL"}, output);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_NE(errors.find("registry full"), std::string::npos) << errors;
  EXPECT_TRUE(fs::exists(Unit())) << "the unit is installed before the handler runs";
  EXPECT_FALSE(fs::exists(DropIn()));
}

// ---------------------------------------------------------------------------
// The other arguments: help, version and anything unknown

namespace {

// One row of the argument table: the arguments, the expected exit code, and the expected stdout
// and stderr.
struct TArgumentsCase {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  // What standard output and standard error hold, "<usage>" standing for
  // the usage text and "<version>" for the build's version.
  const char* Output;
  const char* Errors;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const TArgumentsCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

// Help and version exit 0 and print on stdout. An unknown argument exits 2, with its name and the
// usage on stderr, even beside --help or install. --help beside install shows only the usage.
const TArgumentsCase ArgumentsCases[] = {
    {"Help", {"--help"}, 0, "<usage>", ""},
    {"HelpShort", {"-h"}, 0, "<usage>", ""},
    {"HelpAsOnWindows", {"/?"}, 0, "<usage>", ""},
    {"HelpWinsOverInstall", {"install", "--HELP"}, 0, "<usage>", ""},
    {"Version", {"--version"}, 0, "HalvoraService <version>\n", ""},
    {"VersionInAnyForm", {"/Version"}, 0, "HalvoraService <version>\n", ""},
    {"UnknownWord", {"--frobnicate"}, 2, "", "HalvoraService: unknown argument \"--frobnicate\"\n<usage>"},
    {"UnknownBesideInstall", {"install", "silently"}, 2, "", "HalvoraService: unknown argument \"silently\"\n<usage>"},
    {"UnknownBesideHelp", {"--help", "-x"}, 2, "", "HalvoraService: unknown argument \"-x\"\n<usage>"},
};

// Replaces the first <usage> and the first <version> in AText; "HalvoraService <version>\n"
// becomes the program name, a space, ProgramVersion() and the newline.
std::string Expanded(std::string AText, const std::string& AUsage) {
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"<usage>", AUsage},
                                   std::pair<std::string, std::string>{"<version>", ProgramVersion()}})
    if (const auto at = AText.find(mark); at != std::string::npos) AText.replace(at, mark.size(), text);
  return AText;
}

class ServiceArguments : public ::testing::TestWithParam<TArgumentsCase> {
 protected:
  void SetUp() override {
    FEnv.Set("HALVORA_SYSTEMD_DIR", FTmp / "systemd");
    FEnv.Set("HALVORA_REGISTRY_ROOT", FTmp / "hklm");
    FDefinition.ProgramName = "HalvoraService";
    FDefinition.ServiceName = "HVService";
    FDefinition.DisplayName = "Halvora Service";
    // FStarted records whether the host ever served; none of the cases may get that far.
    FDefinition.OnStart = [this](bool&) {
      FStarted = true;
      RequestServiceStop();
    };
  }

  halvora::test::TScopedSignalMask FMask;
  halvora::test::TTempFolder FTmp;
  halvora::test::TScopedEnv FEnv;
  TServiceDefinition FDefinition;
  std::atomic<bool> FStarted{false};
};

}  // namespace

TEST_P(ServiceArguments, AreAnsweredWithoutStartingOrInstallingAnything) {
  const TArgumentsCase& c = GetParam();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Runs before the usage is fetched, so both captures hold only this case's output.
  const int result = RunWith(FDefinition, c.Arguments);
  std::fflush(stdout);
  const std::string output = ::testing::internal::GetCapturedStdout();
  const std::string errors = ::testing::internal::GetCapturedStderr();

  std::string usage;
  ::testing::internal::CaptureStdout();
  // The usage text comes from --help itself, so the cases compare against whatever the host
  // prints.
  ASSERT_EQ(RunWith(FDefinition, {"--help"}), 0);
  usage = ::testing::internal::GetCapturedStdout();
  // The first line names the program from FDefinition.ProgramName.
  EXPECT_TRUE(usage.starts_with("Usage: HalvoraService [install | uninstall] [silent]\n")) << usage;

  EXPECT_EQ(result, c.ExitCode);
  EXPECT_EQ(output, Expanded(c.Output, usage));
  EXPECT_EQ(errors, Expanded(c.Errors, usage));
  EXPECT_FALSE(FStarted) << "the service started";
  // Only an install makes the systemd folder, so its absence shows that nothing was installed.
  EXPECT_FALSE(fs::exists(FTmp / "systemd")) << "something was installed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceArguments, ::testing::ValuesIn(ArgumentsCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// With no ProgramName in the definition, the version line uses the file name of argv[0]:
// "/opt/halvora/HalvoraVarminaService" gives "HalvoraVarminaService".
TEST(ServiceProgramName, IsTheProgramFileWhereTheDefinitionNamesNone) {
  TServiceDefinition d;
  std::vector<std::string> arguments{"/opt/halvora/HalvoraVarminaService", "--version"};
  std::vector<char*> argv{arguments[0].data(), arguments[1].data(), nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunService(d, 2, argv.data()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "HalvoraVarminaService " + ProgramVersion() + "\n");
}
