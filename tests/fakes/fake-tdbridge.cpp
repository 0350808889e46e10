// A stand-in for the disc producer's order software, for tests and the
// example run: it watches an order folder for orders ("<job>.JDF") and plays
// a scenario for each, moving the order through the names that carry its
// state as the real software would.
//
//   fake-tdbridge [--orders FOLDER] [--scenario S[,S...]] [--step-ms N]
//                 [--journal FILE] [--exit-after N]
//
// FOLDER defaults to C:\EPSON\TDBridge\Orders\ under the drive-letter
// mapping. The scenarios are taken in turn, one per order, the last one
// repeating; each step comes N ms after the one before (default 300), the
// first N ms after the order appeared:
//   done    the order is taken (".JDF" renamed to ".RDF"), then ".DON"
//   error   taken, then ".ERR"
//   stall   taken, and nothing more
//   ignore  nothing at all: the order stays as it is
// Before it plays "done" or "error" the fake checks the order: CR LF after
// every line, a "JOB_ID=" first line, and an "IMAGE=" whose file exists and
// can be read. An order that fails the check becomes ".ERR" at once. Where
// the producer has moved the order on itself (a time-out turns ".RDF" into
// ".ERR"), the fake leaves it alone from then on.
//
// Each order it takes is reported as one line on standard output and, with
// --journal, appended to FILE:
//   <order file name> <scenario> <check: ok | the reason> <IMAGE>
// It ends on SIGTERM or SIGINT, after --exit-after orders have reached their
// last state, or when the process that started it is gone, so that a test
// that dies leaves no fake behind.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceSoftware.h"
#include "codepage/Codepage.h"
#include "files/Files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One order in play: the names still to move it to and when the next is due.
struct TOrder {
  fs::path Current;                 // the name the order has now
  std::vector<std::string> States;  // extensions, in order
  Clock::time_point Due;
};

bool IsOrderName(const fs::path& AFile) {
  const std::string name = AFile.filename().string();
  // A name beginning with "." is an order still being written.
  return !name.empty() && name[0] != '.' && AFile.extension() == ".JDF";
}

// "ok", or why the order would be refused. AImage gets the IMAGE value.
std::string CheckOrder(const std::string& ABytes, std::string& AImage) {
  std::vector<std::string> lines;
  const std::string split = fake::SplitCrLfLines(ABytes, lines);
  if (split != "ok") return split;
  if (lines.front().rfind("JOB_ID=", 0) != 0) return "no JOB_ID first";
  for (const auto& line : lines)
    if (line.rfind("IMAGE=", 0) == 0) AImage = platform::AnsiToUtf8(line.substr(6));
  if (AImage.empty()) return "no IMAGE";
  const std::string image = fake::CheckReadable(AImage);
  return image.empty() ? "ok" : "IMAGE " + image;
}

std::vector<std::string> StatesOf(const std::string& AScenario) {
  if (AScenario == "done") return {".RDF", ".DON"};
  if (AScenario == "error") return {".RDF", ".ERR"};
  if (AScenario == "stall") return {".RDF"};
  return {};
}

// Moves the order to its next name; false when it is no longer where the
// fake left it.
bool MoveOn(TOrder& AOrder) {
  fs::path next = AOrder.Current;
  next.replace_extension(AOrder.States.front());
  AOrder.States.erase(AOrder.States.begin());
  try {
    platform::RenameNoReplace(AOrder.Current.string(), next.string());
  } catch (const std::exception&) {
    return false;
  }
  AOrder.Current = next;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::TOptions options =
      fake::ParseOptions(argc, argv, "fake-tdbridge", "--orders", "C:\\EPSON\\TDBridge\\Orders\\");
  fs::create_directories(options.Folder);

  std::set<fs::path> seen;
  std::map<fs::path, TOrder> playing;
  size_t taken = 0;
  int finished = 0;
  const pid_t parent = ::getppid();
  while (fake::KeepRunning(options, finished, parent)) {
    std::error_code ec;
    for (fs::directory_iterator it(options.Folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path();
      if (!IsOrderName(file) || !seen.insert(file).second) continue;
      const std::string scenario = fake::ScenarioOf(options, taken++);
      TOrder order{file, StatesOf(scenario), Clock::now() + std::chrono::milliseconds(options.StepMs)};
      std::string image;
      std::string check = "-";
      if (scenario == "done" || scenario == "error") {
        try {
          check = CheckOrder(platform::ReadFileBytes(file.string()), image);
        } catch (const std::exception&) {
          check = "order unreadable";
        }
        if (check != "ok") order = TOrder{file, {".ERR"}, Clock::now()};
      }
      fake::Report(options, file.filename().string(), scenario, check, image);
      if (order.States.empty()) {
        ++finished;
        continue;
      }
      playing.emplace(file, std::move(order));
    }
    const auto now = Clock::now();
    for (auto it = playing.begin(); it != playing.end();) {
      TOrder& order = it->second;
      if (now < order.Due) {
        ++it;
        continue;
      }
      const bool moved = MoveOn(order);
      order.Due = now + std::chrono::milliseconds(options.StepMs);
      if (!moved || order.States.empty()) {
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
