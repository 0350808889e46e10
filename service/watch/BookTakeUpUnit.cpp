// The take-up of books already in work. At the start the books folder is
// walked twice: once, whatever this source's "Sub Folders", to know every job
// that the service's lock files record (so that nothing of a job still in
// work is cleared, and no job number two lock files share is followed),
// then once over this source's own folders to take the books up.
#include "BookTakeUpUnit.h"

#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "BookHandOverUnit.h"
#include "BookProducersUnit.h"
#include "Enums.h"
#include "KVBBooksSourceThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.IOUtils.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "QTK.ValueListClass.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "paths/Paths.h"
#include "system/FileIdentity.h"
#include "system/Processes.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;

namespace {

std::string Joined(const std::vector<std::string>& ATexts, const std::string& ASeparator) {
  std::string text;
  for (const auto& t : ATexts) text += (text.empty() ? "" : ASeparator) + t;
  return text;
}

}  // namespace

TBookTakeUp::TBookTakeUp(TKVBBooksSourceThread& ASource) : FSource(ASource) {}

void TBookTakeUp::TakeUpInterruptedBooks() {
  auto trace = Log()->Trace(&FSource, "TakeUpInterruptedBooks");
  // Each step on its own: temporaries or work folders that cannot be
  // cleared never keep a book from being taken up.
  std::vector<std::string> works;
  try {
    const auto skipped = [](const std::string& AId, const std::exception& AError) {
      Log()->Send(TLogLevel::Warning, "Work Folder of %s not cleared of temporaries: %s",
                  {AId, std::string(AError.what())});
    };
    works = ProducerWorkFolders(ReadConfigFile(), skipped);
  } catch (const std::exception& e) {
    Log()->Send("TakeUpInterruptedBooks", e, false);
  }
  try {
    RemoveLeftTemporaries(works);
  } catch (const std::exception& e) {
    Log()->Send("TakeUpInterruptedBooks", e, false);
  }
  // Every one of the service's lock files in the whole books folder, read
  // once, whatever this source's "Sub Folders": a source beside it may take
  // books from below. A job whose producer has left "Workers" has ended
  // well, or never reached its device.
  std::map<std::string, int> jobs;
  std::set<std::string> inWork;
  bool allRead = true;
  try {
    allRead = WalkBooksFolder(FSource.BooksFolder(), true, FSource.FCheckReports, [&](const TBooksFolder& AFolder) {
      // The temporaries only where this source looks for books.
      if (AFolder.Depth == 0 || FSource.SubFolders()) RemoveLeftTemporaries(AFolder);
      allRead = allRead && AFolder.UnreadableLocks == 0;
      for (const TBooksFolder::TLock& lock : AFolder.ServiceLocks) {
        for (const auto& [id, job] : lock.Record.Jobs) {
          ++jobs[job.JobNo];
          if (lock.Record.Workers.Find(id)) inWork.insert(job.JobNo);
        }
      }
      return true;
    }) && allRead;
  } catch (const std::exception& e) {
    Log()->Send("TakeUpInterruptedBooks", e, false);
    allRead = false;
  }
  FSharedJobs.clear();
  for (const auto& [jobNo, count] : jobs)
    if (count > 1) FSharedJobs.insert(jobNo);
  // While a lock file cannot be read, its jobs are unknown: the work copies
  // of ended jobs are kept.
  if (allRead) {
    try {
      RemoveLeftJobFiles(works, inWork);
    } catch (const std::exception& e) {
      Log()->Send("TakeUpInterruptedBooks", e, false);
    }
  } else {
    Log()->Send(TLogLevel::Warning,
                "Work copies of ended jobs are kept, as not every lock file of the books folder could be read");
  }
  try {
    WalkBooksFolder(FSource.BooksFolder(), FSource.SubFolders(), FSource.FCheckReports,
                    [&](const TBooksFolder& AFolder) {
                      for (const TBooksFolder::TLock& lock : AFolder.ServiceLocks) {
                        if (FSource.Terminated()) return false;
                        try {
                          TakeUpBook(AFolder, lock);
                        } catch (const std::exception& e) {
                          Log()->Send("TakeUpInterruptedBooks", e, false);
                        }
                      }
                      return true;
                    });
  } catch (const std::exception& e) {
    Log()->Send("TakeUpInterruptedBooks", e, false);
  }
}

void TBookTakeUp::RemoveLeftTemporaries(const std::vector<std::string>& AWorkFolders) {
  // Where the service stages files beside the books folder: the library's
  // images, the producers' work copies and the device software's folders
  // (requests, orders). All of them are the service's own.
  std::vector<std::pair<std::string, bool>> folders{{FSource.DataModule().LibraryFolder(), false}};
  for (const std::string& work : AWorkFolders) folders.emplace_back(work, true);
  for (const std::string& folder : DeviceFolders()) folders.emplace_back(folder, false);
  // Only what was written before this run began: a source beside this one
  // may be writing already. One folder that fails never keeps the others.
  const auto started = platform::ProcessStartTime();
  for (const auto& [folder, below] : folders) {
    try {
      for (const std::string& file : platform::RemoveStaleTemporaries(platform::MapPath(folder), below, started))
        Log()->Send("Removed %s, a temporary file that an earlier run left", {file});
    } catch (const std::exception& e) {
      Log()->Send("RemoveLeftTemporaries", e, false);
    }
  }
}

void TBookTakeUp::RemoveLeftTemporaries(const TBooksFolder& AFolder) {
  // The books folder's temporaries are the lock files' (the service's) and
  // those of the add-on's moves (the owners'): each goes as its owner could
  // remove it, only when written before this run began and open nowhere.
  const auto started = platform::ProcessStartTime();
  for (const TBooksFolder::TFile& file : AFolder.Temporaries) {
    try {
      platform::TFileTimes times;
      if (!AFolder.Handle->GetFileTimes(file.Name, times) || times.LastWritten >= started ||
          !AFolder.Handle->HasExclusiveAccess(file.Name))
        continue;
      if (platform::TOwnerRights(file.Owner).Run([&] { return AFolder.Handle->Delete(file.Name); }))
        Log()->Send("Removed %s, a temporary file that an earlier run left", {AFolder.Path() + file.Name});
    } catch (const std::exception& e) {
      Log()->Send("RemoveLeftTemporaries", e, false);
    }
  }
}

void TBookTakeUp::RemoveLeftJobFiles(const std::vector<std::string>& AWorkFolders, const std::set<std::string>& AJobs) {
  // A job's files are "<job number>.<extension>" in a work folder or a
  // device folder, or in a work folder's sub-folder of the job number. Only
  // what was written before this run began, by a job that no lock file
  // records, and that nobody holds open; never an ".ERR", which tells an
  // operator why a job failed, and never a file named otherwise.
  const auto jobOf = [](const std::string& AName) {
    const size_t dot = AName.find('.');
    const std::string jobNo = AName.substr(0, dot);
    if (dot == std::string::npos || dot + 1 == AName.size() || !IsJobNumber(jobNo)) return std::string();
    return platform::SameTextAZ(AName.substr(dot), ".ERR") ? std::string() : jobNo;
  };
  const auto started = platform::ProcessStartTime();
  const std::function<void(const std::string&, bool)> clear = [&](const std::string& AFolder, bool AJobFolders) {
    const std::string folder = qtk::IncludeTrailingPathDelimiter(AFolder);
    std::vector<platform::TDirEntry> entries;
    try {
      entries = platform::ReadFolder(folder);
    } catch (const std::exception&) {
      return;  // a folder not made yet holds nothing
    }
    for (const platform::TDirEntry& entry : entries) {
      const std::string path = folder + entry.Name;
      if (entry.IsDirectory && !entry.IsSymLink) {
        if (AJobFolders && IsJobNumber(entry.Name) && !AJobs.contains(entry.Name)) clear(path, false);
        continue;
      }
      const std::string jobNo = jobOf(entry.Name);
      if (jobNo.empty() || !entry.IsRegular || AJobs.contains(jobNo) || entry.LastWriteTime >= started ||
          !platform::HasExclusiveAccess(path))
        continue;
      try {
        platform::DeleteFile(path);
        Log()->Send("Removed %s, which the job %s left behind when an earlier run ended", {path, jobNo});
      } catch (const std::exception& e) {
        if (platform::PathExists(path)) Log()->Send("RemoveLeftJobFiles", e, false);
      }
    }
  };
  for (const std::string& work : AWorkFolders) clear(work, true);
  for (const std::string& device : DeviceFolders()) clear(platform::MapPath(device), false);
}

bool TBookTakeUp::TakesUpBooksOf(const TLockFileRecord& ARecord) {
  if (ARecord.SameId(ARecord.Source, FSource.SourceId())) return true;
  // A source that is gone from the configuration, or switched off, leaves its
  // books to the first active books-folder source.
  const TJsonObject config = ReadConfigFile();
  std::string first;
  for (const auto& [id, entry] : ConfigObject(config, "Sources").items()) {
    if (!ConfigBoolean(entry, "Active") || ConfigString(entry, "Type") != KVBBooksSourceTypeId) continue;
    if (ARecord.SameId(ARecord.Source, id)) return false;
    if (first.empty()) first = id;
  }
  return first == FSource.SourceId();
}

std::string TBookTakeUp::ProducerIdOf(const TLockFileRecord& ARecord, const std::string& AHeldId) {
  const TJsonObject config = ReadConfigFile();
  for (const auto& [id, entry] : ConfigObject(config, "Producers").items())
    if (ARecord.SameId(AHeldId, id)) return id;
  return AHeldId;
}

std::string TBookTakeUp::ForeignRecord(const TBooksFolder& AFolder, const TBooksFolder::TLock& ALock) {
  const TLockFileRecord& record = ALock.Record;
  for (const auto& [id, job] : record.Jobs)
    if (FSharedJobs.contains(job.JobNo)) return "its job " + job.JobNo + " is recorded in another lock file too";
  const std::string& own = ALock.Book->BaseName();
  const bool handingOver = record.HasWorker(record.Source);
  const auto there = [&](const std::string& ABase, const char* AExtension) {
    return AFolder.Handle->Exists(ABase + AExtension);
  };
  // Producers are only ever made for the book under its new name. Before
  // that the lock file moves second, after the image and before the RMF
  // file: a name of the other side that the order rules out is another
  // book's.
  if (own == record.To) {
    if (!handingOver || (!there(record.From, LockFileExtension) && !there(record.From, ImageExtension))) return "";
  } else if (own == record.From && handingOver) {
    if (!there(record.To, LockFileExtension) && !there(record.To, RMFExtension)) return "";
  }
  return "it does not match the hand-over it records (" + record.From + " to " + record.To + ")";
}

void TBookTakeUp::TakeUpBook(const TBooksFolder& AFolder, const TBooksFolder::TLock& AListed) {
  // A lock file still under the name the book came with gives that name as
  // it is, also where its record holds it only as Windows-1252 could.
  TBooksFolder::TLock ALock = AListed;
  if (ALock.Book->BaseName() != ALock.Record.To && ALock.Record.IsDeliveredName(ALock.Book->BaseName())) {
    ALock.Record.From = ALock.Book->BaseName();
    ALock.Record.FromExact = true;
  }
  const TLockFileRecord& record = ALock.Record;
  const std::string lockFileName = ALock.Book->Path(LockFileExtension);
  // Without entries the book is finished, and Cleanup's.
  if (record.Workers.Entries.empty()) return;
  if (!TakesUpBooksOf(record)) return;
  if (const std::string foreign = ForeignRecord(AFolder, ALock); !foreign.empty()) {
    Log()->Send(TLogLevel::Error, "%s is left as it is: %s", {lockFileName, foreign});
    return;
  }

  std::vector<std::string> done;
  std::vector<std::string> left;  // jobs that ended without success
  bool kept = false;
  const bool handingOver = record.HasWorker(record.Source);
  TBookPtr book = ALock.Book;
  if (handingOver) {
    book = MoveInterruptedBook(AFolder, ALock, done);
    kept = !book && ALock.Book->Has(LockFileExtension);
  }

  if (book) {
    std::vector<TBookJob> jobs;
    if (handingOver)
      for (const std::string& id : FSource.Producers())
        if (!record.Job(id)) jobs.push_back({id, std::nullopt});
    for (const platform::IniEntry& worker : record.Workers.Entries) {
      if (platform::SameTextAZ(worker.Key, record.Source)) continue;
      // The file may hold the id with "?" for what its code page lacks.
      const std::string id = ProducerIdOf(record, worker.Key);
      const TJobRecord* job = record.Job(id);
      if (!job) {
        done.push_back(id + " has no record of its job and is left as it is");
        kept = true;
      } else if (job->Step != TJobStep::Ended) {
        jobs.push_back({id, *job});
      } else {
        // Never run again: its device had it, and may have burned some.
        left.push_back(id + ": job " + job->JobNo + " did not succeed in an earlier run");
      }
    }
    // Before the kill no producer was made: the book goes back as at the
    // end of any hand-over that none took.
    const bool noneMadeYet = handingOver && record.Jobs.empty();
    const TBookOffer offer = TBookProducers(FSource, FSource.FCheckReports)
                                 .Offer(qtk::TValueListClass(JobParameters(*book)), book, jobs, noneMadeYet);
    kept = kept || offer.Kept;
    done.insert(done.end(), offer.Done.begin(), offer.Done.end());
    if (handingOver) {
      // The entry is that of the source that handed the book over, which
      // may be another than this one.
      if (offer.Made == 0 && noneMadeYet && OnlyWorkerIs(*book, record.Source)) {
        if (!record.FromExact) {
          // Without the name it came with it cannot go back; the source's
          // entry keeps it from being taken for a finished book.
          kept = true;
          done.push_back("no producer took it, and it cannot go back to its delivered name, which its lock file "
                         "holds only as " + record.From + ": it stays locked");
        } else {
          const TBookPtr delivered = book->Renamed(record.From);
          if (FSource.FHandOver->UndoMoves(*delivered, *book)) book = delivered;
          done.push_back("no producer took it, it stays in the books folder and will get picked up later on");
        }
      } else {
        RemoveFromLockFile(FSource, *book, record.Source);
      }
    }
  }
  const std::string rmfFileName = book ? book->Path(RMFExtension) : AFolder.Path() + record.From + RMFExtension;
  if (done.empty()) {
    if (!left.empty())
      Log()->Send(TLogLevel::Warning, "The book %s stays in the books folder for an operator: %s",
                  {rmfFileName, Joined(left, "; ")});
    return;
  }
  done.insert(done.end(), left.begin(), left.end());
  Log()->Send(kept || !left.empty() ? TLogLevel::Error : TLogLevel::Warning, "Brought back %s (delivered as %s): %s",
              {rmfFileName, record.From + RMFExtension, Joined(done, "; ")});
}

TBookPtr TBookTakeUp::MoveInterruptedBook(const TBooksFolder& AFolder, const TBooksFolder::TLock& ALock,
                                          std::vector<std::string>& ADone) {
  const TLockFileRecord& record = ALock.Record;
  // The owner of the book's RMF file, or of its image, under either name;
  // its RMF file under the delivered name is named as it was delivered.
  const uid_t toOwner = AFolder.OwnerOf(record.To);
  const TBookPtr from = AFolder.Book(record.From, AFolder.Owners.contains(record.From) ? AFolder.OwnerOf(record.From) : toOwner);
  const TBookPtr to = from->Renamed(record.To);
  // The moves go image, lock file, RMF file, as in the hand-over.
  const char* const extensions[] = {ImageExtension, LockFileExtension, RMFExtension};
  bool forward = true;
  for (const char* extension : extensions) forward = forward && from->Has(extension) != to->Has(extension);
  // Producers are made only once all three have moved.
  if (forward || !record.Jobs.empty()) {
    for (const char* extension : extensions) {
      if (!from->Has(extension) || to->Has(extension)) continue;
      FSource.MoveBookFile(*from, extension, record.To, FileRetries, FileRetryPauseMilliSecs);
      if (!to->Has(extension))
        throw qtk::Exception(qtk::Format("%s cannot be moved to %s", {from->Path(extension), to->Path(extension)}));
    }
    ADone.push_back("its hand-over was finished");
    return to;
  }
  // A file of the book is gone: what is left goes back to its delivered name
  // and waits there for the rest, without a lock file; unless that name is
  // not known as it was, and the book would come back under another.
  if (!record.FromExact && (to->Has(ImageExtension) || to->Has(RMFExtension))) {
    Log()->Send(TLogLevel::Error,
                "The hand-over of the book %s cannot be undone: its lock file %s holds the name it came with only as "
                "%s, which may not be that name; it stays locked for an operator",
                {to->Path(RMFExtension), ALock.Book->Path(LockFileExtension), record.From});
    ADone.push_back("its hand-over can be neither finished nor undone, and it stays locked");
    return nullptr;
  }
  for (const char* extension : {ImageExtension, RMFExtension})
    if (to->Has(extension) && !from->Has(extension))
      FSource.MoveBookFile(*to, extension, record.From, FileRetries, FileRetryPauseMilliSecs);
  if (to->Has(ImageExtension) || to->Has(RMFExtension)) {
    ADone.push_back("its hand-over can be neither finished nor undone, and it stays locked");
    return nullptr;
  }
  FSource.DeleteBookFile(*ALock.Book, LockFileExtension);
  ADone.push_back("a file of it was missing, so its hand-over was undone and it is delivered again");
  return nullptr;
}

void TBookTakeUp::TakeUpLeftHandOvers(const TBooksFolder& AFolder) {
  for (const TBooksFolder::TLock& lock : AFolder.ServiceLocks) {
    if (FSource.Terminated()) return;
    const TLockFileRecord& record = lock.Record;
    const std::string lockFileName = lock.Book->Path(LockFileExtension);
    if (!record.HasWorker(record.Source) || HandOverRuns(lockFileName)) continue;
    // Only a hand-over cut short before its lock file took the book's new
    // name: until then no producer was made, in this process or another, so
    // nothing but that hand-over can have worked on the book. One further on
    // may have producers at work, and only a start takes it up.
    const std::string& base = lock.Book->BaseName();
    if (base == record.To || !record.IsDeliveredName(base)) continue;
    try {
      platform::TFileTimes times;
      if (!AFolder.Handle->GetFileTimes(lock.Name, times)) continue;
      if (qtk::MilliSecondsBetween(qtk::FromSystemTime(times.LastWritten), qtk::Now()) < LeftHandOverMilliSecs)
        continue;
      // Once for each state of the lock file: one that the take-up leaves
      // as it is (the book stays locked for an operator) is said once.
      const std::string state = std::to_string(times.LastWritten.time_since_epoch().count());
      if (!FSource.FCheckReports.IsNew(lockFileName + "|left", state)) continue;
      TakeUpBook(AFolder, lock);
    } catch (const std::exception& e) {
      FSource.ReportBookError("Check", lockFileName, e);
    }
  }
}

void TBookTakeUp::RetryWaitingProducers(const TBooksFolder& AFolder) {
  for (const TBooksFolder::TLock& lock : AFolder.ServiceLocks) {
    if (FSource.Terminated()) return;
    const TLockFileRecord& record = lock.Record;
    try {
      std::vector<TBookJob> jobs;
      for (const auto& [id, job] : record.Jobs)
        if (job.Step == TJobStep::Waiting && record.HasWorker(id)) jobs.push_back({id, job});
      // A book still being handed over is its source's.
      if (jobs.empty() || record.HasWorker(record.Source) || !TakesUpBooksOf(record)) continue;
      const std::string lockFileName = lock.Book->Path(LockFileExtension);
      if (const std::string foreign = ForeignRecord(AFolder, lock); !foreign.empty()) {
        if (FSource.FCheckReports.IsNew(lockFileName, foreign))
          Log()->Send(TLogLevel::Error, "%s is left as it is: %s", {lockFileName, foreign});
        continue;
      }
      for (TBookJob& job : jobs) job.ProducerId = ProducerIdOf(record, job.ProducerId);
      TBookProducers(FSource, FSource.FCheckReports)
          .OfferAgain(qtk::TValueListClass(JobParameters(*lock.Book)), lock.Book, jobs);
    } catch (const std::exception& e) {
      FSource.ReportBookError("Check", lock.Book->Path(LockFileExtension), e);
    }
  }
}

}  // namespace halvora
