// A stand-in for the disc publisher's software that takes job files from a
// producer's work folder, for tests: it watches the folder for jobs
// ("<job>.NWP") and plays a scenario for each, moving the job file on from
// state to state as the real software would.
//
//   fake-netpublisher --jobs FOLDER [--scenario S[,S...]] [--step-ms N]
//                     [--release FILE] [--journal FILE] [--keep FOLDER]
//                     [--exit-after N]
//
// The scenarios are taken in turn, one per job, the last one repeating:
//   done    the job file becomes ".QRJ", then ".INP", then ".DON", N ms apart
//           (default 300)
//   error   ".QRJ", then ".INP", then ".ERR"
//   stall   ".QRJ", then ".INP", and nothing more
//   ignore  the job file is left where it is
// Each state is the file of the one before it renamed, the first one the job
// file itself. With --release, ".DON" and ".ERR" come only once FILE exists. Before it plays "done" or "error" the fake checks the job: six
// lines, each ending with CR LF, "Media = CDR" and "Filetype = IMAGE" first,
// a whole number of copies, a "file = " whose file exists and can be read,
// and a "merge = " text of one line of nineteen quoted values, each followed
// by a comma (a value holding '",' counts twice). A job that fails the check
// goes to ".ERR" at once.
//
// The journal's detail is the copies value. With --keep, the job file and
// its merge text are copied into FOLDER as the fake takes them, so that a
// test can read them after the producer has cleaned up. The other options,
// the journal and when the fake ends are those of FakeDeviceSoftware.h.
#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceSoftware.h"
#include "codepage/Codepage.h"

namespace fs = std::filesystem;

namespace {

std::string ValueOf(const std::vector<std::string>& ALines, const std::string& AKey) {
  for (const auto& line : ALines)
    if (line.rfind(AKey, 0) == 0) return platform::AnsiToUtf8(line.substr(AKey.size()));
  return "";
}

// "ok", or why the job would be refused. ACopies gets the copies value.
std::string CheckJob(const std::vector<std::string>& ALines, std::string& ACopies) {
  if (ALines.size() != 6) return "not six lines";
  if (ALines[0] != "Media = CDR") return "no Media = CDR first";
  if (ALines[1] != "Filetype = IMAGE") return "no Filetype = IMAGE";
  ACopies = ValueOf(ALines, "copies = ");
  if (ACopies.empty() || ACopies.find_first_not_of("0123456789") != std::string::npos) return "no copies";
  if (const std::string image = fake::CheckReadable(ValueOf(ALines, "file = ")); !image.empty())
    return "image " + image;
  const std::string merge = ValueOf(ALines, "merge = ");
  std::string text;
  std::vector<std::string> mergeLines;
  if (merge.empty() || !fake::ReadBytes(merge, text)) return "merge text missing";
  if (fake::SplitCrLfLines(text, mergeLines) != "ok" || mergeLines.size() != 1) return "merge text not one line";
  const std::string& line = mergeLines.front();
  size_t values = 0;
  for (size_t at = line.find("\","); at != std::string::npos; at = line.find("\",", at + 2)) ++values;
  if (line.empty() || line.front() != '"' || !line.ends_with("\",") || values != 19) return "merge text not 19 values";
  return "ok";
}

// Copies the job file and the merge text it names into AKeep.
void Keep(const fs::path& AKeep, const fs::path& AJob, const std::vector<std::string>& ALines) {
  std::error_code ec;
  fs::create_directories(AKeep, ec);
  fs::copy_file(AJob, AKeep / AJob.filename(), fs::copy_options::overwrite_existing, ec);
  const fs::path merge = ValueOf(ALines, "merge = ");
  if (!merge.empty()) fs::copy_file(merge, AKeep / merge.filename(), fs::copy_options::overwrite_existing, ec);
}

fake::TTakenJob Take(const std::string& AKeep, const fs::path& AJob, const std::string& AScenario) {
  fake::TTakenJob job;
  std::vector<std::string> states = fake::JobStates(AScenario);
  if (AScenario == "done" || AScenario == "error") {
    std::string bytes;
    std::vector<std::string> lines;
    if (!fake::ReadBytes(AJob.string(), bytes)) job.Check = "job file unreadable";
    else if (const std::string split = fake::SplitCrLfLines(bytes, lines); split != "ok") job.Check = split;
    else job.Check = CheckJob(lines, job.Detail);
    if (job.Detail.empty()) job.Detail = "-";
    if (!AKeep.empty()) Keep(AKeep, AJob, lines);
    if (job.Check != "ok") states = {".ERR"};
  }
  // Each state is the file of the one before it, renamed; a job file taken
  // away meanwhile ends the job.
  auto current = std::make_shared<fs::path>(AJob);
  for (const auto& ext : states) {
    job.Steps.push_back([ext, current] {
      fs::path next = *current;
      next.replace_extension(ext);
      std::error_code ec;
      fs::rename(*current, next, ec);
      *current = next;
      return !ec;
    });
  }
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::TOptions options =
      fake::ParseOptions(argc, argv, {"fake-netpublisher", "--jobs", "", {{"--keep", "FOLDER"}}});
  const std::string keep = options.ExtraValue("--keep");
  return fake::Run(options, ".NWP",
                   [&keep](const fs::path& AJob, const std::string& AScenario) { return Take(keep, AJob, AScenario); });
}
