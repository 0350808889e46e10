// What the stand-ins for device software share: their command line, their
// journal, their checks of the files the service hands them, and when they
// end (on SIGTERM or SIGINT, after a number of jobs, or when the process that
// started them is gone, so that a test that dies leaves no fake behind).
//
//   <program> [<folder option> FOLDER] [--scenario S[,S...]] [--step-ms N]
//             [--release FILE] [--journal FILE] [--exit-after N]
#pragma once

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/Files.h"
#include "paths/Paths.h"

namespace fake {

struct TOptions {
  std::string Folder;
  std::vector<std::string> Scenarios{"done"};
  int StepMs = 300;
  std::string Journal;
  std::string Release;  // where the fake plays it: the file that lets a job end
  int ExitAfter = 0;
  std::string Program;  // for its lines
};

inline std::atomic<bool> GStop{false};

extern "C" inline void OnStopSignal(int) { GStop = true; }

// Exits with status 2 and a usage line on anything it does not know. The
// folder goes through the drive-letter mapping.
inline TOptions ParseOptions(int argc, char** argv, const std::string& AProgram, const std::string& AFolderOption,
                             const std::string& ADefaultFolder) {
  TOptions options;
  options.Program = AProgram;
  options.Folder = platform::MapPath(ADefaultFolder);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == AFolderOption && hasValue) {
      options.Folder = platform::MapPath(argv[++i]);
    } else if (arg == "--scenario" && hasValue) {
      options.Scenarios.clear();
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) {
        if (s != "done" && s != "error" && s != "stall" && s != "ignore") {
          std::cerr << AProgram << ": unknown scenario " << s << "\n";
          std::exit(2);
        }
        options.Scenarios.push_back(s);
      }
      if (options.Scenarios.empty()) options.Scenarios.push_back("done");
    } else if (arg == "--step-ms" && hasValue) {
      options.StepMs = std::atoi(argv[++i]);
    } else if (arg == "--journal" && hasValue) {
      options.Journal = argv[++i];
    } else if (arg == "--release" && hasValue) {
      options.Release = argv[++i];
    } else if (arg == "--exit-after" && hasValue) {
      options.ExitAfter = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: " << AProgram << " [" << AFolderOption
                << " FOLDER] [--scenario done|error|stall|ignore[,...]] [--step-ms N] [--release FILE] "
                   "[--journal FILE] [--exit-after N]\n";
      std::exit(2);
    }
  }
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  return options;
}

// Whether to go on, with AFinished jobs at their last state; AParent is the
// starting process's id, read at the start.
inline bool KeepRunning(const TOptions& AOptions, int AFinished, pid_t AParent) {
  return !GStop && (AOptions.ExitAfter <= 0 || AFinished < AOptions.ExitAfter) && ::getppid() == AParent;
}

// The scenario of the job that comes after ATaken others.
inline const std::string& ScenarioOf(const TOptions& AOptions, size_t ATaken) {
  return AOptions.Scenarios[std::min(ATaken, AOptions.Scenarios.size() - 1)];
}

// One line on standard output and in the journal:
//   <job file name> <scenario> <check: ok, -, or the reason in quotes> <image or ->
inline void Report(const TOptions& AOptions, const std::string& AJob, const std::string& AScenario,
                   const std::string& ACheck, const std::string& AImage) {
  const std::string line = AJob + " " + AScenario + " " +
                           (ACheck.find(' ') == std::string::npos ? ACheck : "\"" + ACheck + "\"") + " " +
                           (AImage.empty() ? "-" : AImage);
  std::cout << AOptions.Program << ": " << line << std::endl;
  if (!AOptions.Journal.empty()) {
    std::ofstream journal(AOptions.Journal, std::ios::app | std::ios::binary);
    journal << line << '\n';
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

}  // namespace fake
