// A stand-in for the disc producer's order software, for tests and the
// example run: it watches an order folder for orders ("<job>.JDF") and plays
// a scenario for each, moving the order through the names that carry its
// state as the real software would.
//
//   fake-tdbridge [--orders FOLDER] [--scenario S[,S...]] [--step-ms N]
//                 [--release FILE] [--journal FILE] [--exit-after N]
//
// FOLDER defaults to C:\EPSON\TDBridge\Orders\ under the drive-letter
// mapping. The scenarios are taken in turn, one per order, the last one
// repeating; each step comes N ms after the one before (default 300), the
// first N ms after the order appeared:
//   done    the order is taken (".JDF" renamed to ".RDF"), then ".DON"
//   error   taken, then ".ERR"
//   stall   taken, and nothing more
//   ignore  nothing at all: the order stays as it is
// With --release, ".DON" and ".ERR" come only once FILE exists.
// Before it plays "done" or "error" the fake checks the order: CR LF after
// every line, a "JOB_ID=" first line, and an "IMAGE=" whose file exists and
// can be read. An order that fails the check becomes ".ERR" at once. Where
// the producer has moved the order on itself (a time-out turns ".RDF" into
// ".ERR"), the fake leaves it alone from then on.
//
// The journal's detail is the IMAGE value; the options, the journal and when
// the fake ends are those of FakeDeviceSoftware.h.
#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceSoftware.h"
#include "codepage/Codepage.h"

namespace fs = std::filesystem;

namespace {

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

std::vector<std::string> OrderStates(const std::string& AScenario) {
  if (AScenario == "done") return {".RDF", ".DON"};
  if (AScenario == "error") return {".RDF", ".ERR"};
  if (AScenario == "stall") return {".RDF"};
  return {};
}

fake::TTakenJob Take(const fs::path& AOrder, const std::string& AScenario) {
  fake::TTakenJob job;
  job.FirstAtOnce = false;
  std::vector<std::string> states = OrderStates(AScenario);
  if (AScenario == "done" || AScenario == "error") {
    std::string bytes;
    std::string image;
    job.Check = fake::ReadBytes(AOrder.string(), bytes) ? CheckOrder(bytes, image) : "order unreadable";
    if (!image.empty()) job.Detail = image;
    if (job.Check != "ok") {
      states = {".ERR"};
      job.FirstAtOnce = true;
    }
  }
  // Each state is the order under its last name, renamed; an order that is
  // no longer where the fake left it ends the job.
  auto current = std::make_shared<fs::path>(AOrder);
  for (const auto& ext : states) {
    job.Steps.push_back([ext, current] {
      fs::path next = *current;
      next.replace_extension(ext);
      try {
        platform::RenameNoReplace(current->string(), next.string());
      } catch (const std::exception&) {
        return false;
      }
      *current = next;
      return true;
    });
  }
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::TOptions options =
      fake::ParseOptions(argc, argv, {"fake-tdbridge", "--orders", "C:\\EPSON\\TDBridge\\Orders\\", {}});
  return fake::Run(options, ".JDF", Take);
}
