// A stand-in for the disc publisher's job software, for tests and the
// example run: it watches a job folder for requests ("<job>.JRQ") and plays
// a scenario for each, leaving the status files beside the request as the
// real software would.
//
//   fake-ptburn [--jobs FOLDER] [--scenario S[,S...]] [--step-ms N]
//               [--release FILE] [--journal FILE] [--exit-after N]
//
// FOLDER defaults to c:\PTBurnJobs\ under the drive-letter mapping. The
// scenarios are taken in turn, one per request, the last one repeating:
//   done    ".QRJ", then ".INP", then ".DON", N ms apart (default 300)
//   error   ".QRJ", then ".INP", then ".ERR"
//   stall   ".QRJ", then ".INP", and nothing more
//   ignore  nothing at all
// Every state replaces the one before it; the request itself is left alone.
// With --release, the last state of "done" and "error" (".DON", ".ERR") is
// written only once FILE exists, so that a test decides when a job ends
// instead of guessing at a step long enough for what it looks at.
// Before it plays "done" or "error" the fake checks the request: CR LF after
// every line, a "JobID=" first line, and an "ImageFile=" whose file exists
// and can be read. A request that fails the check gets ".ERR" at once.
//
// Each request it takes is reported as one line on standard output and, with
// --journal, appended to FILE:
//   <job file name> <scenario> <check: ok | the reason> <ImageFile>
// It ends on SIGTERM or SIGINT, after --exit-after requests have reached
// their last state, or when the process that started it is gone, so that a
// test that dies leaves no fake behind.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceSoftware.h"
#include "atomicfile/AtomicFile.h"
#include "codepage/Codepage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One request in play: the states still to write and when the next is due.
struct TJob {
  fs::path Request;
  std::vector<std::string> States;  // extensions, in order
  std::string Current;              // the status file written last
  Clock::time_point Due;
  bool Held = false;  // the last state waits for the release file
};

bool Upper(const std::string& AExt, const char* AWanted) {
  if (AExt.size() != std::char_traits<char>::length(AWanted)) return false;
  for (size_t i = 0; i < AExt.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(AExt[i])) != AWanted[i]) return false;
  return true;
}

// "ok", or why the request would be refused. AImage gets the ImageFile value.
std::string CheckRequest(const std::string& ABytes, std::string& AImage) {
  std::vector<std::string> lines;
  const std::string split = fake::SplitCrLfLines(ABytes, lines);
  if (split != "ok") return split;
  if (lines.front().rfind("JobID=", 0) != 0) return "no JobID first";
  for (const auto& line : lines)
    if (line.rfind("ImageFile=", 0) == 0) AImage = platform::AnsiToUtf8(line.substr(10));
  if (AImage.empty()) return "no ImageFile";
  const std::string image = fake::CheckReadable(AImage);
  return image.empty() ? "ok" : "ImageFile " + image;
}

std::vector<std::string> StatesOf(const std::string& AScenario) {
  if (AScenario == "done") return {".QRJ", ".INP", ".DON"};
  if (AScenario == "error") return {".QRJ", ".INP", ".ERR"};
  if (AScenario == "stall") return {".QRJ", ".INP"};
  return {};
}

fs::path WithExtension(const fs::path& ARequest, const std::string& AExt) {
  fs::path result = ARequest;
  return result.replace_extension(AExt);
}

void WriteState(TJob& AJob) {
  const std::string ext = AJob.States.front();
  AJob.States.erase(AJob.States.begin());
  const fs::path next = WithExtension(AJob.Request, ext);
  platform::ReplaceFileContents(next.string(), "Status=" + ext.substr(1) + "\r\n");
  if (!AJob.Current.empty()) {
    std::error_code ec;
    fs::remove(WithExtension(AJob.Request, AJob.Current), ec);
  }
  AJob.Current = ext;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::TOptions options = fake::ParseOptions(argc, argv, "fake-ptburn", "--jobs", "c:\\PTBurnJobs\\");
  fs::create_directories(options.Folder);

  std::set<fs::path> seen;
  std::map<fs::path, TJob> playing;
  size_t taken = 0;
  int finished = 0;
  const pid_t parent = ::getppid();
  while (fake::KeepRunning(options, finished, parent)) {
    std::error_code ec;
    for (fs::directory_iterator it(options.Folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path();
      const std::string name = file.filename().string();
      // A name beginning with "." is a request still being written.
      if (name.empty() || name[0] == '.' || !Upper(file.extension().string(), ".JRQ")) continue;
      if (!seen.insert(file).second) continue;
      const std::string scenario = fake::ScenarioOf(options, taken++);
      const bool ends = scenario == "done" || scenario == "error";
      TJob job{file, StatesOf(scenario), "", Clock::now(), ends && !options.Release.empty()};
      std::string image;
      std::string check = "-";
      if (ends) {
        try {
          check = CheckRequest(platform::ReadFileBytes(file.string()), image);
        } catch (const std::exception&) {
          check = "request unreadable";
        }
        if (check != "ok") job = TJob{file, {".ERR"}, "", Clock::now(), false};
      }
      fake::Report(options, name, scenario, check, image);
      if (job.States.empty()) {
        ++finished;
        continue;
      }
      playing.emplace(file, std::move(job));
    }
    const auto now = Clock::now();
    for (auto it = playing.begin(); it != playing.end();) {
      TJob& job = it->second;
      std::error_code released;
      if (now < job.Due || (job.Held && job.States.size() == 1 && !fs::exists(options.Release, released))) {
        ++it;
        continue;
      }
      WriteState(job);
      job.Due = now + std::chrono::milliseconds(options.StepMs);
      if (job.States.empty()) {
        ++finished;
        it = playing.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
