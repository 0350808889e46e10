// What the simulated device software of the tests shares: its command line,
// its journal, and the watch of a job folder that plays a scenario for every
// new job file there, one step after another.
//
// Common options: --jobs FOLDER, --scenario S[,S...] (taken in turn, one per
// job, the last one repeating), --step-ms N (between two steps of a job,
// default 300), --journal FILE, --exit-after N (jobs that reached their last
// step). Each job taken is reported as one line on standard output and, with
// --journal, appended to FILE:
//   <job file name> <scenario> <check: ok | "the reason"> <detail>
// The watch ends on SIGTERM or SIGINT, after --exit-after jobs, or when the
// process that started the fake is gone, so that a test that dies leaves no
// fake behind.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fake {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TOptions {
  std::string Jobs;
  std::vector<std::string> Scenarios{"done"};
  int StepMs = 300;
  std::string Journal;
  int ExitAfter = 0;
  std::map<std::string, std::string> Extra;  // the program's own options, "--name" to value
};

// Reads the command line into AOptions (which holds the defaults). An
// option outside the common ones and AExtra, a scenario outside AScenarios,
// or no job folder at all ends the program with status 2 and AUsage.
inline void ParseOptions(int argc, char** argv, TOptions& AOptions, const std::vector<std::string>& AScenarios,
                         const std::vector<std::string>& AExtra, const std::string& AUsage) {
  const auto fail = [&] {
    std::cerr << "usage: " << AUsage << "\n";
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail();
    const std::string value = argv[++i];
    if (arg == "--jobs") {
      AOptions.Jobs = value;
    } else if (arg == "--scenario") {
      AOptions.Scenarios.clear();
      std::stringstream list(value);
      for (std::string s; std::getline(list, s, ',');) {
        if (std::find(AScenarios.begin(), AScenarios.end(), s) == AScenarios.end()) fail();
        AOptions.Scenarios.push_back(s);
      }
      if (AOptions.Scenarios.empty()) AOptions.Scenarios.push_back("done");
    } else if (arg == "--step-ms") {
      AOptions.StepMs = std::atoi(value.c_str());
    } else if (arg == "--journal") {
      AOptions.Journal = value;
    } else if (arg == "--exit-after") {
      AOptions.ExitAfter = std::atoi(value.c_str());
    } else if (std::find(AExtra.begin(), AExtra.end(), arg) != AExtra.end()) {
      AOptions.Extra[arg] = value;
    } else {
      fail();
    }
  }
  if (AOptions.Jobs.empty()) fail();
}

inline std::string ReadAll(const fs::path& AFile, bool& AOk) {
  std::ifstream in(AFile, std::ios::binary);
  AOk = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether AFile's extension is AUpperExtension, A to Z folded, and its name
// does not begin with "." (a file still being written).
inline bool IsJobFile(const fs::path& AFile, const char* AUpperExtension) {
  const std::string name = AFile.filename().string();
  std::string ext = AFile.extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return !name.empty() && name[0] != '.' && ext == AUpperExtension;
}

// A file that exists, is regular and yields its first byte.
inline bool Readable(const std::string& AFile) {
  std::error_code ec;
  if (!fs::is_regular_file(AFile, ec)) return false;
  std::ifstream in(AFile, std::ios::binary);
  char byte;
  return in && (in.get(byte) || in.eof());
}

// The status files of the scenarios that most fakes play, in order:
// queued, in process, then done or failed; "stall" stops in process.
inline std::vector<std::string> StatesOf(const std::string& AScenario) {
  if (AScenario == "done") return {".QRJ", ".INP", ".DON"};
  if (AScenario == "error") return {".QRJ", ".INP", ".ERR"};
  if (AScenario == "stall") return {".QRJ", ".INP"};
  return {};
}

// A job as the program takes it: what the journal says and the steps still
// to play, the first at once. A step that returns false ends the job.
struct TTakenJob {
  std::string Check = "-";
  std::string Detail = "-";
  std::vector<std::function<bool()>> Steps;
};

using TTake = std::function<TTakenJob(const fs::path& AFile, const std::string& AScenario)>;

namespace detail {

inline std::atomic<bool> GStop{false};

extern "C" inline void OnSignal(int) { GStop = true; }

}  // namespace detail

// Watches AOptions.Jobs every 20 ms and hands each new job file (see
// IsJobFile) with its scenario to ATake; then plays the steps of every job
// in play as they come due. Returns the program's exit status.
inline int Run(const char* AName, const TOptions& AOptions, const char* AUpperExtension, const TTake& ATake) {
  std::signal(SIGTERM, detail::OnSignal);
  std::signal(SIGINT, detail::OnSignal);
  fs::create_directories(AOptions.Jobs);

  struct TJob {
    std::vector<std::function<bool()>> Steps;
    Clock::time_point Due;
  };
  std::set<fs::path> seen;
  std::list<TJob> playing;
  size_t taken = 0;
  int finished = 0;
  const pid_t parent = ::getppid();
  while (!detail::GStop && (AOptions.ExitAfter <= 0 || finished < AOptions.ExitAfter) && ::getppid() == parent) {
    std::error_code ec;
    for (fs::directory_iterator it(AOptions.Jobs, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path();
      if (!IsJobFile(file, AUpperExtension) || !seen.insert(file).second) continue;
      const std::string scenario = AOptions.Scenarios[std::min(taken, AOptions.Scenarios.size() - 1)];
      ++taken;
      TTakenJob job = ATake(file, scenario);
      const std::string check = job.Check.find(' ') == std::string::npos ? job.Check : "\"" + job.Check + "\"";
      const std::string line = file.filename().string() + " " + scenario + " " + check + " " + job.Detail;
      std::cout << AName << ": " << line << std::endl;
      if (!AOptions.Journal.empty()) {
        std::ofstream journal(AOptions.Journal, std::ios::app | std::ios::binary);
        journal << line << '\n';
      }
      if (job.Steps.empty()) {
        ++finished;
        continue;
      }
      playing.push_back({std::move(job.Steps), Clock::now()});
    }
    const auto now = Clock::now();
    for (auto it = playing.begin(); it != playing.end();) {
      if (now < it->Due) {
        ++it;
        continue;
      }
      const bool goesOn = it->Steps.front()();
      it->Steps.erase(it->Steps.begin());
      it->Due = now + std::chrono::milliseconds(AOptions.StepMs);
      if (!goesOn || it->Steps.empty()) {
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

}  // namespace fake
