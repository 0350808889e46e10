// Installed copies of the service programs and their runs, for the
// end-to-end tests.
#include "ServiceProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace halvora::test {
namespace {

// A -1 from WaitForExit, or an end by a signal, gives -1; a program that calls exit(3) gives 3.
int ExitStatus(TChildProcess& AProgram, std::chrono::milliseconds ATimeout) {
  const int status = AProgram.WaitForExit(ATimeout);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd-analyze with AArguments about AUnit: its exit status (-1 when it
// did not end normally), its output in AOutput.
int RunAnalyze(const std::string& AAnalyze, const std::vector<std::string>& AArguments, const fs::path& AUnit,
               std::string& AOutput) {
  // The output goes beside the unit, e.g. "x.service.analyze"; it is removed first so that an
  // earlier run's output is never read, and again afterwards so that no file is left behind.
  const std::string outputFile = AUnit.string() + ".analyze";
  fs::remove(outputFile);
  TChildProcess analyze(AAnalyze, AArguments, outputFile);
  // systemd-analyze may take up to 60 s, against the 10 s of RunToEnd.
  const int status = ExitStatus(analyze, std::chrono::seconds(60));
  AOutput = ReadFileBytes(outputFile);
  fs::remove(outputFile);
  return status;
}

}  // namespace

fs::path InstallProgram(const fs::path& AFolder, const std::string& AName) {
  fs::create_directories(AFolder);
  const fs::path program = AFolder / AName;
  fs::copy_file(BinFolder() / AName, program);
  return program;
}

int RunToEnd(const fs::path& AProgram, const std::vector<std::string>& AArguments, std::string& AOutput) {
  // As with the unit's output, the file is cleared before the run and removed once it has been
  // read.
  const std::string outputFile = AProgram.string() + ".output";
  fs::remove(outputFile);
  TChildProcess program(AProgram.string(), AArguments, outputFile);
  const int status = ExitStatus(program, std::chrono::seconds(10));
  AOutput = ReadFileBytes(outputFile);
  fs::remove(outputFile);
  return status;
}

// Each search starts where the previous match ended: InOrder("abab", {"ab", "ab"}) is true, and
// InOrder("aba", {"ab", "ba"}) is false.
bool InOrder(const std::string& AText, std::initializer_list<std::string> ATexts) {
  size_t at = 0;
  for (const std::string& text : ATexts) {
    at = AText.find(text, at);
    if (at == std::string::npos) return false;
    at += text.size();
  }
  return true;
}

std::string SystemdAnalyze() {
  const char* path = std::getenv("PATH");
  // Without $PATH, "/usr/bin:/bin" is searched.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  // Empty entries are skipped rather than taken as the current folder; the first executable found
  // wins.
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && ::access((folder + "/systemd-analyze").c_str(), X_OK) == 0)
      return folder + "/systemd-analyze";
  return "";
}

int VerifyUnit(const std::string& AAnalyze, const fs::path& AUnit, std::string& AOutput) {
  return RunAnalyze(AAnalyze, {"verify", AUnit.string()}, AUnit, AOutput);
}

double UnitExposure(const std::string& AAnalyze, const fs::path& AUnit, std::string& AOutput) {
  // The exit status is ignored, and only the text decides the result.
  RunAnalyze(AAnalyze, {"security", "--offline=yes", AUnit.string()}, AUnit, AOutput);
  // "→ Overall exposure level for HVService.service: 2.6 OK 🙂"
  const size_t line = AOutput.find("Overall exposure level for ");
  if (line == std::string::npos) return -1;
  const size_t colon = AOutput.find(": ", line);
  if (colon == std::string::npos) return -1;
  // strtod reads from just after ": ", so "2.6 OK" gives 2.6, with end at the space.
  const char* begin = AOutput.c_str() + colon + 2;
  char* end = nullptr;
  const double exposure = std::strtod(begin, &end);
  // end equals begin when no number follows the colon.
  return end == begin ? -1 : exposure;
}

}  // namespace halvora::test
