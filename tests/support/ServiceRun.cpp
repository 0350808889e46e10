// The service installation of the end-to-end tests.
#include "ServiceRun.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>

#include "HalvoraThreadUnit.h"
#include "ServiceFolder.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.SQLite.h"
#include "files/StagedFile.h"

namespace halvora::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The producers text goes into the JSON as it is, unchecked. The raw string keeps its doubled
// backslashes, so JSON reads "C:\\KVBBooks" as C:\KVBBooks. FBooks puts that folder at
// drives/c/KVBBooks under the drive root that StartService sets.
std::string TServiceRun::ConfigText(const std::string& AProducers) {
  return R"({
  "halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok"},
  "Paths": {"Books Folder": "C:\\KVBBooks", "Database Folder": "C:\\Halvora 4\\Library",
            "Image File Folder": "C:\\Halvora 4\\Library", "Movies Folder": "C:\\KVBMovies"},
  "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Check Interval": 1}},
  "Producers": )" + AProducers + R"(
})";
}

void TServiceRun::StartDeviceSoftware(const std::string& AProgram, std::vector<std::string> AArgs) {
  // The journal option goes after the caller's arguments. AArgs is taken by value, so the caller's
  // vector stays as it was.
  AArgs.insert(AArgs.end(), {"--journal", (FRoot / "journal").string()});
  FFake = std::make_unique<TChildProcess>((BinFolder() / AProgram).string(), AArgs, (FRoot / "fake.out").string());
}

void TServiceRun::StartJobSoftware(const std::string& AScenario, int AStepMilliSecs) {
  // The job software is given the path of the release file; ReleaseJobs creates that file.
  StartDeviceSoftware("fake-ptburn", {"--jobs", FJobs.string(), "--scenario", AScenario, "--step-ms",
                                      std::to_string(AStepMilliSecs), "--release", (FRoot / "release").string()});
}

// Creates an empty file at Root/release, or empties it if it exists; its content is not what
// matters.
void TServiceRun::ReleaseJobs() { WriteFileBytes(FRoot / "release", ""); }

void TServiceRun::StartService(const std::string& AConfig, const std::string& AFaultAt) {
  // These variables are set in the test process before the child starts, so they are in place for
  // it. FEnv puts the old values back when the fixture goes.
  FEnv.Set("HALVORA_DRIVE_ROOT", FRoot / "drives");
  FEnv.Set("HALVORA_FAULT_AT", AFaultAt);
  FEnv.Set("TMPDIR", FTmp);
  FEnv.Set("STATE_DIRECTORY", FState);
  fs::create_directories(FTmp);
  fs::create_directories(FService);
  // The drive C: of the machine; the source makes its books folder there.
  fs::create_directories(FBooks.parent_path());
  // copy_file throws on an existing target by default, so a second StartService keeps the first
  // copy of the program.
  if (!fs::exists(FService / "HalvoraService")) fs::copy_file(BinFolder() / "HalvoraService", FService / "HalvoraService");
  // The configuration is written again on every call, so a restart can use a new one.
  WriteFileBytes(FService / "halvora.conf", AConfig);
  // The manager's count of "Processes" comes once sources and processes
  // are made, once per run.
  const auto counted = [&] {
    // Static, so the pattern is compiled once for the whole test program.
    static const std::regex ProcessesCounted("Hittade [0-9]+ processer");
    const std::string log = Log();
    // Counts matches in the whole log file for the day, which holds the lines of earlier runs too.
    return std::distance(std::sregex_iterator(log.begin(), log.end(), ProcessesCounted), std::sregex_iterator());
  };
  // This is a baseline, not zero: if an earlier run logged the count once, before is 1 and the
  // wait below needs 2.
  const auto before = counted();
  FProgram = std::make_unique<TChildProcess>((FService / "HalvoraService").string(), std::vector<std::string>{},
                                              (FRoot / "service.out").string());
  // A failing ASSERT here only returns from StartService; the fatal failure is recorded, and the
  // test goes on unless it checks for it.
  ASSERT_TRUE(WaitUntil([&] { return counted() > before; }, 10s)) << Log();
}

void TServiceRun::WaitForFaultKill() {
  // -1 means the program did not exit within the wait, as the message below says.
  const int status = FProgram->WaitForExit(20s);
  ASSERT_NE(status, -1) << "not killed at its fault point within 20 s\n" << Log();
  // status is a wait status: the run passes only when the program died of SIGKILL, not when it
  // exited or died of another signal.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << "\n" << ReadFileBytes(FRoot / "service.out");
  EXPECT_NE(ReadFileBytes(FRoot / "service.out").find("fault seam: killed at "), std::string::npos);
}

void TServiceRun::Stop() {
  FProgram->Signal(SIGTERM);
  // Gives the service 8 s to shut down after SIGTERM.
  const int status = FProgram->WaitForExit(8s);
  ASSERT_NE(status, -1) << "not ended within 8 s of SIGTERM";
  // A death by a signal fails here, before the exit code is checked.
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << ReadFileBytes(FRoot / "service.out");
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(FRoot / "service.out");
  EXPECT_TRUE(Logged("Halvora har stoppats"));
}

void TServiceRun::TearDown() {
  // FProgram is null when the service was never started, and a test that already ended the service
  // has nothing left to stop.
  if (FProgram && FProgram->Running()) Stop();
}

void TServiceRun::Deliver(const std::string& AImage, const std::string& AImageBytes, const std::string& ARMF,
                          const std::string& ARMFBytes) {
  // The image is written outside the books folder first; the rename is within FRoot, so the image
  // shows up whole at once.
  WriteFileBytes(FRoot / AImage, AImageBytes);
  fs::create_directories(FBooks);
  fs::rename(FRoot / AImage, FBooks / AImage);
  // The RMF is written straight into the books folder and comes last, after the image is in place.
  WriteFileBytes(FBooks / ARMF, ARMFBytes);
}

std::string TServiceRun::Log() const {
  // The file is named by today's date, halvora.<yyyymmdd>.log, so a run that crosses midnight
  // reads the new day's file. A missing file reads as "".
  return ReadFileBytes(FService / ("halvora." + qtk::FormatDateTime("yyyymmdd", qtk::Now()) + ".log"));
}

bool TServiceRun::Logged(const std::string& AText) const { return Log().find(AText) != std::string::npos; }

size_t TServiceRun::LoggedCount(const std::string& AText) const {
  const std::string log = Log();
  size_t n = 0;
  // Each search starts one past the last hit, so overlapping hits count: "aa" in "aaa" counts 2.
  for (size_t at = log.find(AText); at != std::string::npos; at = log.find(AText, at + 1)) ++n;
  return n;
}

std::vector<std::string> TServiceRun::Names(const fs::path& AFolder) { return FolderNames(AFolder); }

std::vector<std::string> TServiceRun::Books() const {
  std::vector<std::string> names = Names(FBooks);
  // Removes names that platform::IsStagedTemporaryName marks as temporaries, so a write in
  // progress never shows as a book.
  std::erase_if(names, [](const std::string& AName) { return platform::IsStagedTemporaryName(AName); });
  return names;
}

std::string TServiceRun::GuidBase() const {
  // As the source names a book: upper case, no braces.
  static const std::regex GuidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  // 40 is the 36 characters of the GUID plus ".rmf". Books() is sorted, so the first match in name
  // order wins.
  for (const auto& name : Books())
    if (name.size() == 40 && name.ends_with(".rmf") && std::regex_match(name.substr(0, 36), GuidName))
      return name.substr(0, 36);
  // No RMF with a GUID name yet, so the source has not renamed the book.
  return "";
}

void TServiceRun::WaitForSourceCycle() {
  // A probe of two images is reported once while it lies there, so each
  // probe has a name of its own. The line of the second probe comes from a
  // cycle that listed the books folder after the first one's line: a whole
  // cycle that began after this call.
  for (int probe = 0; probe < 2; ++probe) {
    // FProbes keeps counting across calls, so the names go probe1, probe2, probe3 and a probe's
    // log line is never confused with an older one.
    const std::string name = "probe" + std::to_string(++FProbes);
    // The images first and the RMF last, so that the source never sees the
    // probe with one image.
    WriteFileBytes(FBooks / (name + "-1.iso"), "");
    WriteFileBytes(FBooks / (name + "-2.iso"), "");
    WriteFileBytes(FBooks / (name + ".rmf"), "");
    // A miss after 10 s fails the test but goes on, so the probe files are still removed.
    EXPECT_TRUE(WaitUntil([&] { return LoggedCount("Found more than one ISO file for " + name + ".rmf") > 0; }, 10s))
        << Log();
    // fs::remove returns false for a file that is already gone and throws on other errors.
    for (const std::string& file : {name + ".rmf", name + "-1.iso", name + "-2.iso"}) fs::remove(FBooks / file);
  }
}

std::vector<std::string> TServiceRun::Rows(const std::string& ATable,
                                          const std::vector<std::string>& AColumns) const {
  // A new connection each call reads the database as it is now.
  qtk::TSQLiteConnection connection;
  connection.SetDatabase(FDatabase.string());
  // The table name is put into the SQL text as given. Ordering by rowid gives the rows in the
  // table's rowid order.
  qtk::TSQLiteQuery query(&connection, "select * from " + ATable + " order by rowid");
  query.Open();
  std::vector<std::string> rows;
  for (; !query.Eof(); query.Next()) {
    std::string row;
    // The asked columns are joined with "|": for columns {"a","b"} and values 1 and x the row is
    // "1|x".
    for (size_t i = 0; i < AColumns.size(); ++i) row += (i == 0 ? "" : "|") + query.FieldByName(AColumns[i]).AsString();
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> TServiceRun::Workers(const std::string& ABase) const {
  // The lock file of a book lies beside it in the books folder as ABase.processing.
  return WorkerIds((FBooks / (ABase + ".processing")).string());
}

}  // namespace halvora::test
