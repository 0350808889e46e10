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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomicfile/AtomicFile.h"
#include "codepage/Codepage.h"
#include "paths/Paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> GStop{false};

extern "C" void OnSignal(int) { GStop = true; }

struct TOptions {
  std::string Jobs;
  std::vector<std::string> Scenarios{"done"};
  int StepMs = 300;
  std::string Journal;
  std::string Release;
  int ExitAfter = 0;
};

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

std::string ReadAll(const fs::path& AFile, bool& AOk) {
  std::ifstream in(AFile, std::ios::binary);
  AOk = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "ok", or why the request would be refused. AImage gets the ImageFile value.
std::string CheckRequest(const std::string& ABytes, std::string& AImage) {
  if (ABytes.size() < 2 || ABytes.compare(ABytes.size() - 2, 2, "\r\n") != 0) return "no CR LF at the end";
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < ABytes.size()) {
    const size_t end = ABytes.find("\r\n", from);
    lines.push_back(ABytes.substr(from, end - from));
    from = end + 2;
  }
  for (const auto& line : lines)
    if (line.find_first_of("\r\n") != std::string::npos) return "a bare CR or LF";
  if (lines.front().rfind("JobID=", 0) != 0) return "no JobID first";
  for (const auto& line : lines)
    if (line.rfind("ImageFile=", 0) == 0) AImage = platform::AnsiToUtf8(line.substr(10));
  if (AImage.empty()) return "no ImageFile";
  const std::string image = platform::MapPath(AImage);
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return "ImageFile missing";
  std::ifstream in(image, std::ios::binary);
  char byte;
  if (!in || (!in.get(byte) && !in.eof())) return "ImageFile unreadable";
  return "ok";
}

std::vector<std::string> StatesOf(const std::string& AScenario) {
  if (AScenario == "done") return {".QRJ", ".INP", ".DON"};
  if (AScenario == "error") return {".QRJ", ".INP", ".ERR"};
  if (AScenario == "stall") return {".QRJ", ".INP"};
  return {};
}

void Report(const TOptions& AOptions, const std::string& ALine) {
  std::cout << "fake-ptburn: " << ALine << std::endl;
  if (!AOptions.Journal.empty()) {
    std::ofstream journal(AOptions.Journal, std::ios::app | std::ios::binary);
    journal << ALine << '\n';
  }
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

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.Jobs = platform::MapPath("c:\\PTBurnJobs\\");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--jobs" && hasValue) {
      options.Jobs = platform::MapPath(argv[++i]);
    } else if (arg == "--scenario" && hasValue) {
      options.Scenarios.clear();
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) {
        if (s != "done" && s != "error" && s != "stall" && s != "ignore") {
          std::cerr << "fake-ptburn: unknown scenario " << s << "\n";
          std::exit(2);
        }
        options.Scenarios.push_back(s);
      }
      if (options.Scenarios.empty()) options.Scenarios.push_back("done");
    } else if (arg == "--step-ms" && hasValue) {
      options.StepMs = std::atoi(argv[++i]);
    } else if (arg == "--release" && hasValue) {
      options.Release = argv[++i];
    } else if (arg == "--journal" && hasValue) {
      options.Journal = argv[++i];
    } else if (arg == "--exit-after" && hasValue) {
      options.ExitAfter = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-ptburn [--jobs FOLDER] [--scenario done|error|stall|ignore[,...]] "
                   "[--step-ms N] [--release FILE] [--journal FILE] [--exit-after N]\n";
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  fs::create_directories(options.Jobs);

  std::set<fs::path> seen;
  std::map<fs::path, TJob> playing;
  size_t taken = 0;
  int finished = 0;
  const pid_t parent = ::getppid();
  while (!GStop && (options.ExitAfter <= 0 || finished < options.ExitAfter) && ::getppid() == parent) {
    std::error_code ec;
    for (fs::directory_iterator it(options.Jobs, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path();
      const std::string name = file.filename().string();
      // A name beginning with "." is a request still being written.
      if (name.empty() || name[0] == '.' || !Upper(file.extension().string(), ".JRQ")) continue;
      if (!seen.insert(file).second) continue;
      const std::string scenario = options.Scenarios[std::min(taken, options.Scenarios.size() - 1)];
      ++taken;
      const bool ends = scenario == "done" || scenario == "error";
      TJob job{file, StatesOf(scenario), "", Clock::now(), ends && !options.Release.empty()};
      std::string image;
      std::string check = "-";
      if (ends) {
        bool readable = false;
        const std::string bytes = ReadAll(file, readable);
        check = readable ? CheckRequest(bytes, image) : "request unreadable";
        if (check != "ok") job = TJob{file, {".ERR"}, "", Clock::now(), false};
      }
      Report(options, name + " " + scenario + " " + (check.find(' ') == std::string::npos ? check : "\"" + check + "\"") +
                          " " + (image.empty() ? "-" : image));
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
