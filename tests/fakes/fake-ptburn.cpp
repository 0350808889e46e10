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
// With --release, ".DON" and ".ERR" are written only once FILE exists.
// Before it plays "done" or "error" the fake checks the request: CR LF after
// every line, a "JobID=" first line, and an "ImageFile=" whose file exists
// and can be read. A request that fails the check gets ".ERR" at once.
//
// The journal's detail is the ImageFile value; the options, the journal and
// when the fake ends are those of FakeDeviceSoftware.h.
#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceSoftware.h"
#include "codepage/Codepage.h"
#include "files/StagedFile.h"

namespace fs = std::filesystem;

namespace {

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

fs::path WithExtension(const fs::path& ARequest, const std::string& AExt) {
  fs::path result = ARequest;
  return result.replace_extension(AExt);
}

fake::TTakenJob Take(const fs::path& ARequest, const std::string& AScenario) {
  fake::TTakenJob job;
  std::vector<std::string> states = fake::JobStates(AScenario);
  if (AScenario == "done" || AScenario == "error") {
    std::string bytes;
    std::string image;
    job.Check = fake::ReadBytes(ARequest.string(), bytes) ? CheckRequest(bytes, image) : "request unreadable";
    if (!image.empty()) job.Detail = image;
    if (job.Check != "ok") states = {".ERR"};
  }
  // Every state replaces the one before it.
  auto current = std::make_shared<std::string>();
  for (const auto& ext : states) {
    job.Steps.push_back([ARequest, ext, current] {
      platform::ReplaceFileContents(WithExtension(ARequest, ext).string(), "Status=" + ext.substr(1) + "\r\n");
      std::error_code ec;
      if (!current->empty()) fs::remove(WithExtension(ARequest, *current), ec);
      *current = ext;
      return true;
    });
  }
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::TOptions options = fake::ParseOptions(argc, argv, {"fake-ptburn", "--jobs", "c:\\PTBurnJobs\\", {}});
  return fake::Run(options, ".JRQ", Take);
}
