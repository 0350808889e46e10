// What the stand-ins for device software share: their command line, the
// watch of a folder that plays a scenario for every new job file there, one
// step after another, their journal, their checks of the files the service
// hands them, and when they end.
//
//   <program> [<folder option> FOLDER] [--scenario S[,S...]] [--step-ms N]
//             [--release FILE] [--journal FILE] [<own options>] [--exit-after N]
//
// The scenarios (done, error, stall, ignore) are taken in turn, one per job,
// the last one repeating; --step-ms is the time between two steps of a job
// (default 300). With --release, the last step of a "done" or "error" job
// that passed the program's check is played only once FILE exists, so that a
// test decides when a job ends instead of guessing at a step long enough for
// what it looks at. Each job taken is reported as one line on standard
// output and, with --journal, appended to FILE:
//   <job file name> <scenario> <check: ok, -, or "the reason"> <detail or ->
// The watch ends on SIGTERM or SIGINT, after --exit-after jobs have reached
// their last step, or when the process that started the fake is gone, so
// that a test that dies leaves no fake behind.
//
// Each job file taken is remembered, one name a line, in a hidden file beside
// the folder, ".<folder name>.<program>.taken", as the real software keeps
// its queue: a fake started again on the same folder takes none of them
// again, also a request left in the folder long after its job ended. The
// file lies outside the folder, so that the folder holds only what the
// service and the device put there.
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
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/Files.h"
#include "paths/Paths.h"

namespace fake {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fake's own command line: its name, the option that names its folder and
// the folder without it ("" when the option must be given), and its own
// options, each with the word its usage line shows for the value.
struct TCommandLine {
  std::string Program;
  std::string FolderOption;
  std::string DefaultFolder;
  std::vector<std::pair<std::string, std::string>> Extra;
};

struct TOptions {
  std::string Program;  // for its lines
  std::string Folder;   // drive-letter paths mapped
  std::vector<std::string> Scenarios{"done"};
  int StepMs = 300;
  std::string Release;  // the file that lets a job end
  std::string Journal;
  int ExitAfter = 0;
  std::map<std::string, std::string> Extra;  // the program's own options, "--name" to value

  std::string ExtraValue(const std::string& AName) const {
    const auto found = Extra.find(AName);
    return found == Extra.end() ? "" : found->second;
  }
};

// Reads the command line. An option it does not know, one without its value,
// an unknown scenario or no folder at all ends the program with status 2 and
// a usage line.
inline TOptions ParseOptions(int argc, char** argv, const TCommandLine& ACommandLine) {
  const auto fail = [&] {
    std::string own;
    for (const auto& [name, word] : ACommandLine.Extra) own += " [" + name + " " + word + "]";
    const std::string folder = ACommandLine.FolderOption + " FOLDER";
    std::cerr << "usage: " << ACommandLine.Program << " "
              << (ACommandLine.DefaultFolder.empty() ? folder : "[" + folder + "]")
              << " [--scenario done|error|stall|ignore[,...]] [--step-ms N] [--release FILE] [--journal FILE]"
              << own << " [--exit-after N]\n";
    std::exit(2);
  };
  TOptions options;
  options.Program = ACommandLine.Program;
  std::string folder = ACommandLine.DefaultFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail();
    const std::string value = argv[++i];
    if (arg == ACommandLine.FolderOption) {
      folder = value;
    } else if (arg == "--scenario") {
      options.Scenarios.clear();
      std::stringstream list(value);
      for (std::string s; std::getline(list, s, ',');) {
        if (s != "done" && s != "error" && s != "stall" && s != "ignore") fail();
        options.Scenarios.push_back(s);
      }
      if (options.Scenarios.empty()) options.Scenarios.push_back("done");
    } else if (arg == "--step-ms") {
      options.StepMs = std::atoi(value.c_str());
    } else if (arg == "--release") {
      options.Release = value;
    } else if (arg == "--journal") {
      options.Journal = value;
    } else if (arg == "--exit-after") {
      options.ExitAfter = std::atoi(value.c_str());
    } else if (std::any_of(ACommandLine.Extra.begin(), ACommandLine.Extra.end(),
                           [&](const auto& AOption) { return AOption.first == arg; })) {
      options.Extra[arg] = value;
    } else {
      fail();
    }
  }
  if (folder.empty()) fail();
  options.Folder = platform::MapPath(folder);
  return options;
}

// The bytes of AFileName; false when it cannot be read.
inline bool ReadBytes(const std::string& AFileName, std::string& ABytes) {
  try {
    ABytes = platform::ReadFileBytes(AFileName);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The lines of a file for device software, or why it is refused: every line
// must end with CR LF and hold no other CR or LF.
inline std::string SplitCrLfLines(const std::string& ABytes, std::vector<std::string>& ALines) {
  if (ABytes.size() < 2 || ABytes.compare(ABytes.size() - 2, 2, "\r\n") != 0) return "no CR LF at the end";
  for (size_t from = 0; from < ABytes.size();) {
    const size_t end = ABytes.find("\r\n", from);
    ALines.push_back(ABytes.substr(from, end - from));
    from = end + 2;
  }
  for (const auto& line : ALines)
    if (line.find_first_of("\r\n") != std::string::npos) return "a bare CR or LF";
  return "ok";
}

// "" when the file named in a job (drive-letter paths mapped) is a regular
// file that can be read; else "missing" or "unreadable".
inline std::string CheckReadable(const std::string& AFileName) {
  const std::string file = platform::MapPath(AFileName);
  if (!platform::IsRegularFile(file)) return "missing";
  std::ifstream in(file, std::ios::binary);
  char byte;
  if (!in || (!in.get(byte) && !in.eof())) return "unreadable";
  return "";
}

// Whether AFile's extension is AUpperExtension, A to Z folded, and its name
// does not begin with "." (a file still being written).
inline bool IsJobFile(const fs::path& AFile, const std::string& AUpperExtension) {
  const std::string name = AFile.filename().string();
  std::string ext = AFile.extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return !name.empty() && name[0] != '.' && ext == AUpperExtension;
}

// The status files of a job-file publisher's scenarios, in order: queued, in
// process, then done or failed; "stall" stops in process.
inline std::vector<std::string> JobStates(const std::string& AScenario) {
  if (AScenario == "done") return {".QRJ", ".INP", ".DON"};
  if (AScenario == "error") return {".QRJ", ".INP", ".ERR"};
  if (AScenario == "stall") return {".QRJ", ".INP"};
  return {};
}

// A job as the program takes it: what the journal says and the steps still
// to play. A step that returns false ends the job.
struct TTakenJob {
  std::string Check = "-";
  std::string Detail = "-";
  std::vector<std::function<bool()>> Steps;
  bool FirstAtOnce = true;  // else the first step comes --step-ms after the job appeared
};

using TTake = std::function<TTakenJob(const fs::path& AFile, const std::string& AScenario)>;

namespace detail {

inline std::atomic<bool> GStop{false};

extern "C" inline void OnSignal(int) { GStop = true; }

}  // namespace detail

// The file in which a fake remembers the job files it has taken.
inline fs::path TakenFile(const TOptions& AOptions) {
  const fs::path folder = fs::path(AOptions.Folder).lexically_normal();
  const fs::path name = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  const fs::path parent = folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path();
  return parent / ("." + name.string() + "." + AOptions.Program + ".taken");
}

// Watches AOptions.Folder every 20 ms and hands each new job file (see
// IsJobFile) with its scenario to ATake; then plays the steps of every job
// in play as they come due. Returns the program's exit status.
inline int Run(const TOptions& AOptions, const std::string& AUpperExtension, const TTake& ATake) {
  std::signal(SIGTERM, detail::OnSignal);
  std::signal(SIGINT, detail::OnSignal);
  fs::create_directories(AOptions.Folder);

  struct TJob {
    std::vector<std::function<bool()>> Steps;
    Clock::time_point Due;
    bool Held;  // the last step waits for the release file
  };
  const auto step = std::chrono::milliseconds(AOptions.StepMs);
  std::set<fs::path> seen;
  {
    std::ifstream taken(TakenFile(AOptions), std::ios::binary);
    for (std::string name; std::getline(taken, name);)
      if (!name.empty()) seen.insert(fs::path(AOptions.Folder) / name);
  }
  std::ofstream remember(TakenFile(AOptions), std::ios::app | std::ios::binary);
  std::list<TJob> playing;
  size_t taken = 0;
  int finished = 0;
  const pid_t parent = ::getppid();
  while (!detail::GStop && (AOptions.ExitAfter <= 0 || finished < AOptions.ExitAfter) && ::getppid() == parent) {
    std::error_code ec;
    for (fs::directory_iterator it(AOptions.Folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path();
      if (!IsJobFile(file, AUpperExtension) || !seen.insert(file).second) continue;
      remember << file.filename().string() << '\n' << std::flush;
      const std::string scenario = AOptions.Scenarios[std::min(taken, AOptions.Scenarios.size() - 1)];
      ++taken;
      TTakenJob job = ATake(file, scenario);
      const std::string check = job.Check.find(' ') == std::string::npos ? job.Check : "\"" + job.Check + "\"";
      const std::string line = file.filename().string() + " " + scenario + " " + check + " " + job.Detail;
      std::cout << AOptions.Program << ": " << line << std::endl;
      if (!AOptions.Journal.empty()) {
        std::ofstream journal(AOptions.Journal, std::ios::app | std::ios::binary);
        journal << line << '\n';
      }
      if (job.Steps.empty()) {
        ++finished;
        continue;
      }
      const bool held = !AOptions.Release.empty() && (scenario == "done" || scenario == "error") && job.Check == "ok";
      playing.push_back({std::move(job.Steps), Clock::now() + (job.FirstAtOnce ? Clock::duration() : step), held});
    }
    const auto now = Clock::now();
    for (auto it = playing.begin(); it != playing.end();) {
      std::error_code released;
      if (now < it->Due || (it->Held && it->Steps.size() == 1 && !fs::exists(AOptions.Release, released))) {
        ++it;
        continue;
      }
      const bool goesOn = it->Steps.front()();
      it->Steps.erase(it->Steps.begin());
      it->Due = now + step;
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
