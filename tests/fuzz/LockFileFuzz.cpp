// A book's lock file written as the service writes it, step by step, and
// read back. The input is NUL-separated fields: the book's base name as
// delivered, the source's id, and then one step a field, its first byte
// choosing the step (its value modulo 8; "0" to "7" in the seeds) and the
// rest its text:
//   0  a producer of that id enters its job, in the work folder set last
//   1  the work folder of the jobs entered from now on
//   2 to 6  the job of one producer (the rest's first byte picks which)
//          is taken up again, recorded, submitted, waits or ends
//   7  that job succeeds, and its producer leaves the book
// Ids and folders are what halvora.conf could hold (UTF-8, no NUL).
//
// What holds for every input whose name WhyNoLockFileFor accepts (the
// hand-over takes no other book):
// - the book's lock file reads back as the records written: the
//   hand-over names the book exactly, each job has its number, its last
//   step and its work folder (or none, where one would not read back as
//   it was), in the order the jobs were entered, and "Workers" holds
//   exactly the source and the producers that have not left;
// - a write that the INI layer refuses (an id it cannot hold) changes
//   nothing in the file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BookUnit.h"
#include "Fuzz.h"
#include "HalvoraThreadUnit.h"
#include "LockFileUnit.h"
#include "QTK.Guid.h"
#include "QTK.Log.h"
#include "ServiceFolder.h"
#include "TestSupport.h"
#include "codepage/Codepage.h"
#include "files/Folder.h"
#include "inifile/IniFile.h"

namespace {

using halvora::TJobRecord;
using halvora::TJobStep;
using halvora::fuzz::Shown;

class TWriter : public halvora::THalvoraThread {
 public:
  using THalvoraThread::THalvoraThread;
};

struct TInstallation {
  TInstallation() {
    qtk::Log()->RemoveLogTarget("DEBUGSTR");
    std::filesystem::create_directories(Folder.BooksFolder());
    Books = platform::TFolder::Open(Folder.BooksFolder());
    Writer = halvora::THalvoraThread::Create<TWriter>(nullptr, "S1");
  }
  halvora::test::TServiceFolder Folder;
  platform::TFolderPtr Books;
  std::shared_ptr<TWriter> Writer;
};

TInstallation& Installation() {
  static TInstallation installation;  // its folder goes when the process ends
  return installation;
}

std::vector<std::string> Fields(std::string_view AInput) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (true) {
    const size_t end = AInput.find('\0', at);
    fields.emplace_back(AInput.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

// A job as the model has it: its producer's id as written, and its record.
struct TJob {
  std::string ProducerId;
  TJobRecord Record;
  bool Working = true;
};

bool SameId(const std::string& A, const std::string& B) {
  return platform::SameTextAZ(platform::TrimBlanks(A), platform::TrimBlanks(B));
}

// Whether a work folder comes back from the record as it went in; one that
// would not is left out of it.
bool FolderReadsBack(const std::string& AFolder) {
  if (AFolder.empty() || !AFolder.starts_with('/') || !platform::IsValidUtf8(AFolder)) return false;
  if (static_cast<unsigned char>(AFolder.back()) <= 0x20) return false;
  if (std::any_of(AFolder.begin(), AFolder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return false;
  const std::string padded = AFolder + "/";
  return padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos;
}

void CheckRecord(const halvora::TBook& ABook, const std::string& ASource, const std::string& ANewBase,
                 const std::vector<TJob>& AJobs) {
  const halvora::TLockFileRecord record = halvora::ReadLockFile(ABook);
  const std::string& name = ABook.BaseName();
  FUZZ_CHECK(record.From == name, Shown(record.From) + " for " + Shown(name));
  FUZZ_CHECK(record.To == ANewBase, Shown(record.To));
  FUZZ_CHECK(SameId(record.Source, ASource), Shown(record.Source) + " for " + Shown(ASource));
  FUZZ_CHECK(record.IsDeliveredName(name) && record.IsRecordOf(name) && record.IsRecordOf(ANewBase), Shown(name));
  FUZZ_CHECK(record.FromExact || (record.Workers.HeldInAnsi && name.find('?') != std::string::npos), Shown(name));

  FUZZ_CHECK(record.Jobs.size() == AJobs.size(), std::to_string(record.Jobs.size()) + " jobs");
  size_t working = 1;
  for (size_t i = 0; i < AJobs.size(); ++i) {
    const auto& [heldId, held] = record.Jobs[i];
    const TJob& job = AJobs[i];
    const std::string what = Shown(job.ProducerId) + ": " + Shown(halvora::JobRecordText(held));
    FUZZ_CHECK(record.SameId(heldId, job.ProducerId), what);
    FUZZ_CHECK(held.JobNo == job.Record.JobNo && held.Step == job.Record.Step, what);
    FUZZ_CHECK(held.WorkFolder == (FolderReadsBack(job.Record.WorkFolder) ? job.Record.WorkFolder : ""), what);
    FUZZ_CHECK(record.HasWorker(job.ProducerId) == job.Working, what);
    if (job.Working) ++working;
  }
  FUZZ_CHECK(record.HasWorker(ASource), Shown(ASource));
  FUZZ_CHECK(record.Workers.Entries.size() == working, std::to_string(record.Workers.Entries.size()) + " workers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TInstallation& installation = Installation();
  const std::vector<std::string> fields = Fields(halvora::fuzz::Bytes(AData, ASize));
  if (fields.size() < 2) return 0;
  const std::string& name = fields[0];
  const std::string source = platform::ToValidUtf8(fields[1]);
  // No file of that name can lie in a folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return 0;
  if (!halvora::WhyNoLockFileFor(name).empty()) return 0;

  const auto book = halvora::TBook::Make(installation.Books, name, ::getuid());
  const std::string lockFile = installation.Folder.BooksFolder() + "/" + book->Name(halvora::LockFileExtension);
  const std::string newBase = qtk::TGUID::NewGuid().ToBaseName();
  struct TRemove {
    std::string File;
    ~TRemove() { std::filesystem::remove(File); }
  } remove{lockFile};
  try {
    halvora::CreateLockFile(*installation.Writer, *book, source, newBase);
  } catch (const platform::IniArgumentError&) {
    FUZZ_CHECK(!std::filesystem::exists(lockFile), Shown(source));
    return 0;
  }

  std::vector<TJob> jobs;
  std::string folder;
  for (size_t i = 2; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    const int step = static_cast<unsigned char>(fields[i][0]) % 8;
    const std::string text = platform::ToValidUtf8(std::string_view(fields[i]).substr(1));
    if (step == 1) {
      folder = text;
      continue;
    }
    const std::string before = halvora::test::ReadFileBytes(lockFile);
    if (step == 0) {
      // A producer enters its job once, and no source is one.
      if (SameId(text, source) ||
          std::any_of(jobs.begin(), jobs.end(), [&](const TJob& AJob) { return SameId(AJob.ProducerId, text); }))
        continue;
      const TJob job{text, {qtk::TGUID::NewGuid().ToJobNumber(), TJobStep::Made, folder}};
      try {
        halvora::EnterJob(*installation.Writer, *book, job.ProducerId, job.Record);
        jobs.push_back(job);
      } catch (const platform::IniArgumentError&) {
        FUZZ_CHECK(halvora::test::ReadFileBytes(lockFile) == before, Shown(text));
      }
    } else if (!jobs.empty()) {
      TJob& job = jobs[text.empty() ? 0 : static_cast<unsigned char>(text[0]) % jobs.size()];
      static constexpr TJobStep Steps[] = {TJobStep::Made, TJobStep::Recorded, TJobStep::Submitted,
                                           TJobStep::Waiting, TJobStep::Ended};
      std::string error;
      bool landed = false;
      switch (step) {
        case 2: landed = halvora::JobTakenUp(*book, job.ProducerId, job.Record, &error); break;
        case 3: landed = halvora::JobRecorded(*book, job.ProducerId, job.Record, &error); break;
        case 4: landed = halvora::JobSubmitted(*book, job.ProducerId, job.Record, &error); break;
        case 5: landed = halvora::JobWaiting(*book, job.ProducerId, job.Record, &error); break;
        case 6: landed = halvora::JobEnded(*book, job.ProducerId, job.Record, &error); break;
        default: landed = halvora::JobSucceeded(*installation.Writer, *book, job.ProducerId, &error); break;
      }
      FUZZ_CHECK(landed, error);
      if (step < 7) job.Record.Step = Steps[step - 2];
      else job.Working = false;
    }
    CheckRecord(*book, source, newBase, jobs);
  }
  CheckRecord(*book, source, newBase, jobs);
  return 0;
}
