// The books-folder source, the service's intake. Each pass lists every folder
// once and judges the books by that listing, matching images by literal
// names, never by a mask made from a name on disk. A hand-over is recorded in
// the lock file before anything moves, and the moves go image, lock file, RMF
// file, so that a start after a kill can finish it or undo it. A book is
// deleted only when its lock file can be read and holds no entry in
// "Workers", and its lock file goes last, so that a deletion cut short is
// found again.
#include "KVBBooksSourceThreadUnit.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "BookProducersUnit.h"
#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.IOUtils.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.Types.Helpers.h"
#include "QTK.ValuePair.h"
#include "RMF.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/Folder.h"
#include "files/LeafFolder.h"
#include "files/Wildcard.h"
#include "files/StagedFile.h"
#include "paths/Paths.h"
#include "system/FaultSeam.h"
#include "system/Processes.h"
#include "ProducerThreadUnit.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::TQTKTPathHelper;
using qtk::Variant;

namespace {

constexpr const char* ImageMask = "*.iso";

// A base name as the books folder compares it: A to Z without regard to case.
std::string BaseKey(const std::string& AFileName) {
  return platform::LowerAZ(TQTKStringHelper::ChangeExt(AFileName, ""));
}

// One folder of the books folder as one listing of it found it, with the
// folder as it was opened for that listing: every step on its books goes
// through Handle, so that a folder swapped for a link meanwhile never leads
// one elsewhere.
struct TFolderListing {
  platform::TFolderPtr Handle;
  std::string Folder;  // Handle's path, with a trailing delimiter: for log lines and job parameters
  // The regular images, each under its name with A to Z lowered, sorted, so
  // that the images whose names begin with one base name are one run.
  std::vector<std::pair<std::string, std::string>> Images;
  // The base keys of the folder's RMF and lock files, of whatever kind.
  std::unordered_set<std::string> RMFBases;
  std::unordered_set<std::string> LockBases;

  // Whether an RMF or a lock file with this base name is there: an image of
  // that base name belongs to that book.
  bool HasBook(const std::string& ABaseKey) const {
    return RMFBases.contains(ABaseKey) || LockBases.contains(ABaseKey);
  }
  // AName in this very folder, for the path-based steps.
  std::string Access(const std::string& AName) const { return Handle->AccessPath(AName); }
};

// The books folder as one pass over it found it: each folder listed once.
struct TBooksListing {
  std::deque<TFolderListing> Folders;  // a deque: RMFs point into it while it grows
  // The regular RMF files in the order of the walk, each with its folder.
  std::vector<std::pair<const TFolderListing*, std::string>> RMFs;
  // The service's own lock files, the same way.
  std::vector<std::pair<const TFolderListing*, std::string>> Locks;
  // Entries named like an RMF file, an image or a lock file that are no
  // regular file, or that have a second hard link (which could be a file of
  // anybody's, anywhere on the file system).
  std::vector<std::string> NotRegular;
  std::vector<std::string> HardLinked;
  // Lock files of another user: no record of the service's.
  std::vector<std::string> ForeignLocks;
};

// For a listing of the service's own lock files only.
bool OwnLockFilesOnly(const std::string&, const qtk::TSearchRec& AEntry) { return IsOwnLockFile(AEntry); }

// Adds AFolder, and with ARecursive every folder below it, to AListing; RMF
// files are the names that match ARMFMask.
void ListFolder(const platform::TFolderPtr& AFolder, const std::string& ARMFMask, bool ARecursive,
                TBooksListing& AListing) {
  TFolderListing& here = AListing.Folders.emplace_back();
  here.Handle = AFolder;
  here.Folder = AFolder->Path();
  for (const platform::TDirEntry& entry : AFolder->List()) {
    const bool rmf = platform::MatchesMask(entry.Name, ARMFMask);
    const bool image = platform::MatchesMask(entry.Name, ImageMask);
    const bool lock = platform::MatchesMask(entry.Name, LockFileMask);
    if (rmf) here.RMFBases.insert(BaseKey(entry.Name));
    if (lock) here.LockBases.insert(BaseKey(entry.Name));
    // Never through a link to a folder: it could leave the tree or loop. A
    // folder swapped for a link since the listing is refused by OpenSub.
    if (entry.IsDirectory && !entry.IsSymLink && ARecursive) {
      platform::TFolderPtr sub;
      try {
        sub = AFolder->OpenSub(entry.Name);
      } catch (const std::system_error& e) {
        const int error = e.code().value();
        if (error != ELOOP && error != ENOTDIR && error != ENOENT) throw;
      }
      if (sub) ListFolder(sub, ARMFMask, true, AListing);
    }
    if (!rmf && !image && !lock) continue;
    if (!entry.IsRegular) {
      AListing.NotRegular.push_back(here.Folder + entry.Name);
      continue;
    }
    if (entry.Links != 1) {
      AListing.HardLinked.push_back(here.Folder + entry.Name);
      continue;
    }
    if (rmf) AListing.RMFs.emplace_back(&here, entry.Name);
    if (image) here.Images.emplace_back(platform::LowerAZ(entry.Name), entry.Name);
    if (lock && !IsOwnLockFile(entry)) AListing.ForeignLocks.push_back(here.Folder + entry.Name);
    else if (lock) AListing.Locks.emplace_back(&here, entry.Name);
  }
  std::sort(here.Images.begin(), here.Images.end());
}

// The books folder, and with ASubFolders every folder below it, each read
// once; errors as those of TQTKTPathHelper::Files.
TBooksListing ListBooksFolder(const std::string& AFolder, const std::string& ARMFMask, bool ASubFolders) {
  if (!platform::DirectoryExists(AFolder)) throw qtk::EDirectoryNotFoundException("The specified path was not found");
  TBooksListing listing;
  try {
    ListFolder(platform::TFolder::Open(AFolder), ARMFMask, ASubFolders, listing);
  } catch (const std::system_error& e) {
    throw qtk::EInOutError(e.code().message());
  }
  return listing;
}

// The images of the book ABaseName in AFolder, as names in it: the regular
// images whose names begin with the base name and which are still there,
// except those of another book, whose own RMF file or lock file exists.
std::vector<std::string> ImagesOf(const TFolderListing& AFolder, const std::string& ABaseName) {
  const std::string key = platform::LowerAZ(ABaseName);
  std::vector<std::string> images;
  for (auto it = std::lower_bound(AFolder.Images.begin(), AFolder.Images.end(), std::make_pair(key, std::string()));
       it != AFolder.Images.end() && it->first.starts_with(key); ++it) {
    const std::string& name = it->second;
    if (!qtk::IsImageOf(name, ABaseName)) continue;
    const std::string own = BaseKey(name);
    if (own != key && AFolder.HasBook(own)) continue;
    // Gone since the listing, with the book it was handed over with.
    if (!AFolder.Handle->IsSingleRegularFile(name)) continue;
    images.push_back(name);
  }
  return images;
}

std::string Joined(const std::vector<std::string>& ATexts, const std::string& ASeparator) {
  std::string text;
  for (const auto& t : ATexts) text += (text.empty() ? "" : ASeparator) + t;
  return text;
}

}  // namespace

void TKVBBooksSourceThread::DoCreateThread() {
  auto trace = Log()->Trace(this, "DoCreateThread");
  TSourceThread::DoCreateThread();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& entry = ConfigObject(ConfigObject(config, "Sources"), SourceId());
  FSubFolders = ConfigBoolean(entry, "Sub Folders");
  FLabelFile = ConfigString(entry, "Label File");
  FMediaType = ConfigString(entry, "Media Type");
  FSourceFolder = ConfigFolder(ConfigObject(config, "Paths"), "Books Folder");
  FFileMasks = "*.rmf";
  if (TQTKStringHelper::IsEmpty(FSourceFolder)) throw qtk::Exception("Source Folder cannot be empty");
  try {
    platform::MakeFolderInExistingParent(FSourceFolder);
  } catch (const std::system_error&) {
    throw qtk::Exception(qtk::Format("Producer: Book Source Folder doesn't exist: %s (%s)", {FSourceFolder, SourceId()}));
  }
}

void TKVBBooksSourceThread::RenameFile(const std::string& AOldName, const std::string& ANewName, int ARetries,
                                       int APauseMilliSecs) {
  TQTKTPathHelper::RenameFile(AOldName, ANewName, ARetries, APauseMilliSecs);
}

void TKVBBooksSourceThread::ReportNotRegular(const std::vector<std::string>& APaths,
                                             const std::vector<std::string>& AHardLinked) {
  for (const std::string& path : APaths)
    if (FCheckReports.IsNew(path, "not a regular file"))
      Log()->Send(TLogLevel::Warning, "%s is not a regular file and is left where it is", {path});
  for (const std::string& path : AHardLinked)
    if (FCheckReports.IsNew(path, "hard linked"))
      Log()->Send(TLogLevel::Warning, "%s has more than one hard link and is left where it is", {path});
}

bool TKVBBooksSourceThread::ReportBookError(const std::string& AContext, const std::string& ARMFFileName,
                                            const std::exception& AError) {
  // A book whose name the hand-over can never take (a line break in it, one
  // too long for its lock file) fails alike at every pass.
  if (!FCheckReports.IsNew(ARMFFileName, AContext + ": " + AError.what())) return false;
  Log()->Send(AContext, AError, false);
  return true;
}

void TKVBBooksSourceThread::Check() {
  // One book: named, then handed over, or left for a later cycle.
  // Every step goes through the folder as the listing opened it.
  const auto checkBook = [this](const TFolderListing& AFolder, const std::string& ARMFName) {
    const std::string rmfFile = AFolder.Folder + ARMFName;
    const std::string baseName = TQTKStringHelper::ChangeExt(ARMFName, "");
    const std::vector<std::string> images = ImagesOf(AFolder, baseName);
    if (images.size() > 1) {
      Log()->Send("Found more than one ISO file for %s", {ARMFName});
      return;
    }
    if (images.empty()) return;
    // Anything under the lock file's name, a link that leads nowhere or
    // another user's file included, keeps the book as it is.
    if (AFolder.Handle->Exists(baseName + LockFileExtension)) return;
    const std::string image = baseName + ImageExtension;
    // Something else under the image's name (reported above) keeps the
    // book waiting: it could be neither renamed over nor handed over.
    const bool named = AFolder.Handle->Exists(image);
    if (named && !AFolder.Handle->IsSingleRegularFile(image)) return;
    std::string takenFrom;
    if (!named) {
      RenameFile(AFolder.Access(images.front()), AFolder.Access(image), ImageNameRetries, FileRetryPauseMilliSecs);
      if (!AFolder.Handle->IsSingleRegularFile(image)) {
        Log()->Send(TLogLevel::Warning, "Failed to rename iso file to %s", {AFolder.Folder + image});
        return;
      }
      // An image named like the book in other letter case is its own.
      if (BaseKey(images.front()) != BaseKey(ARMFName)) takenFrom = AFolder.Folder + images.front();
    }
    doAddFileToProduction(rmfFile, takenFrom, AFolder.Handle);
  };
  try {
    RetryWaitingProducers();
    // One listing of each folder for the whole pass: listing the folder
    // again for every RMF file would grow with the square of the books.
    const TBooksListing listing = ListBooksFolder(FSourceFolder, FFileMasks, FSubFolders);
    ReportNotRegular(listing.NotRegular, listing.HardLinked);
    for (const auto& [folder, rmfName] : listing.RMFs) {
      // A stop leaves the books not yet visited to the next start.
      if (Terminated()) break;
      // A book that cannot be taken up waits for a later cycle; the books
      // after it in this pass are not held up by it.
      try {
        checkBook(*folder, rmfName);
      } catch (const std::exception& e) {
        if (ReportBookError("Check", folder->Folder + rmfName, e))
          Log()->Send(TLogLevel::Warning, "The book %s is passed over and will get picked up later on.",
                      {folder->Folder + rmfName});
      }
    }
  } catch (const std::exception& e) {
    Log()->Send("Check", e, false);
  }
  FCheckReports.EndPass();
  // A book that went, or was taken, starts its wait afresh when it comes.
  std::erase_if(FHeldSince, [this](const auto& AHeld) { return !FHeldSeen.contains(AHeld.first); });
  FHeldSeen.clear();
}

void TKVBBooksSourceThread::RetryWaitingProducers() {
  // Check warns about a lock file that is no regular file, or that is not
  // the service's own.
  for (const std::string& lock : TQTKTPathHelper::Files(FSourceFolder, LockFileMask, FSubFolders, OwnLockFilesOnly)) {
    if (Terminated()) return;
    try {
      const TLockFileRecord record = ReadLockFile(lock);
      std::vector<TBookJob> jobs;
      for (const auto& [id, job] : record.Jobs)
        if (job.Step == TJobStep::Waiting && record.HasWorker(id)) jobs.push_back({id, job});
      // A book still being handed over is its source's.
      if (jobs.empty() || record.Source.empty() || record.HasWorker(record.Source) || !TakesUpBooksOf(record))
        continue;
      if (const std::string foreign = ForeignRecord(lock, record); !foreign.empty()) {
        if (FCheckReports.IsNew(lock, foreign)) Log()->Send(TLogLevel::Error, "%s is left as it is: %s", {lock, foreign});
        continue;
      }
      for (TBookJob& job : jobs) job.ProducerId = ProducerIdOf(record, job.ProducerId);
      const std::string base = TQTKStringHelper::ChangeExt(lock, "");
      TBookProducers(*this, FCheckReports).Offer(qtk::TValueListClass(JobParameters(base)), jobs, false);
    } catch (const std::exception& e) {
      ReportBookError("Check", lock, e);
    }
  }
}

TKVBBooksSourceThread::TImageWait TKVBBooksSourceThread::WaitForImage(const platform::TFolder& AFolder,
                                                                       const std::string& AImageName) {
  const std::string rmfName = TQTKStringHelper::ChangeExt(AImageName, RMFExtension);
  Wait(ImagePollMilliSecs);
  while (!AFolder.Exists(AImageName)) {
    // A book whose RMF file went, or a stop, ends the wait: it would
    // otherwise never end.
    if (Terminated() || !AFolder.Exists(rmfName)) return TImageWait::Failed;
    Wait(ImagePollMilliSecs);
  }
  // An image that somebody still holds open keeps its book for a later
  // pass, never the source: the other books go on meanwhile. Its wait is
  // counted from the first pass that found it so.
  const std::string image = AFolder.Path() + AImageName;
  if (AFolder.IsSingleRegularFile(AImageName) && AFolder.HasExclusiveAccess(AImageName)) {
    FHeldSince.erase(image);
    return TImageWait::Ready;
  }
  FHeldSeen.insert(image);
  const int64_t now = qtk::MonotonicMilliSeconds();
  const auto [held, first] = FHeldSince.try_emplace(image, now);
  if (now - held->second < ExclusiveWaitMilliSecs) return TImageWait::Held;
  FHeldSince.erase(held);
  Log()->Send(TLogLevel::Warning,
              "Unable to get exclusive lock on image file, skipping. The book will get picked up later on.");
  return TImageWait::Failed;
}

void TKVBBooksSourceThread::doAddFileToProduction(const std::string& ARMFFileName,
                                                  const std::string& AImageTakenFrom,
                                                  platform::TFolderPtr AFolder) {
  auto trace = Log()->Trace(this, "doAddFileToProduction " + ARMFFileName);
  try {
    // Every step in the book's folder goes through the folder as it was
    // listed (Access), never through its name again; the names that log
    // lines and the producers get are the folder's own.
    if (!AFolder) AFolder = platform::TFolder::Open(qtk::ExtractFilePath(ARMFFileName));
    const platform::TFolder& folder = *AFolder;
    const std::string baseName = qtk::ExtractFileName(TQTKStringHelper::ChangeExt(ARMFFileName, ""));
    const std::string base = folder.AccessFolder() + baseName;
    const std::string image = base + ImageExtension;
    const std::string lock = base + LockFileExtension;
    const std::string rmfFile = folder.AccessPath(qtk::ExtractFileName(ARMFFileName));
    const TImageWait wait = WaitForImage(folder, baseName + ImageExtension);
    if (wait == TImageWait::Held) return;
    if (wait == TImageWait::Failed) {
      Log()->Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file",
                  Variant(folder.Path() + baseName + ImageExtension));
      return;
    }
    // Images arrive before their RMF files: an image whose own RMF file came
    // while the source waited belongs to that book.
    const std::string takenFrom = qtk::ExtractFileName(AImageTakenFrom);
    if (!takenFrom.empty() && BelongsToAnotherBook(AFolder, takenFrom)) {
      RenameFile(image, folder.AccessPath(takenFrom), ImageNameRetries, FileRetryPauseMilliSecs);
      Log()->Send(TLogLevel::Warning, "%s belongs to another book and gets its name back; %s waits for its own image",
                  {AImageTakenFrom, ARMFFileName});
      return;
    }
    const std::string newName =
        qtk::ExtractFileName(TQTKStringHelper::ChangeExt(qtk::TQTKGuidHelper::UniqueFileName(folder.AccessFolder(), RMFExtension), ""));
    const std::string newBase = folder.AccessFolder() + newName;
    // The hand-over is recorded with the source's entry, in one write, before
    // anything moves: a restart can then finish it or undo it.
    TLockEntry entry(*this, lock, SourceId(), HandOverEntries(SourceId(), baseName, newName));
    platform::FaultPoint("handover-locked");
    const std::string newRMF = newBase + RMFExtension;
    const std::string newImage = newBase + ImageExtension;
    const std::string newLock = newBase + LockFileExtension;
    // The entry is removed from the new name only, also when a move fails
    // before the lock file got there: B.processing then keeps the entry, so
    // the book is never taken for a finished one.
    entry.MovedTo(newLock);
    RenameFile(image, newImage, FileRetries, FileRetryPauseMilliSecs);
    if (!platform::FileExists(newImage))
      throw qtk::Exception(qtk::Format("ISO File rename failed: %s ", {folder.Path() + newName + ImageExtension}));
    platform::FaultPoint("handover-image-moved");
    RenameFile(lock, newLock, FileRetries, FileRetryPauseMilliSecs);
    if (!platform::FileExists(newLock))
      throw qtk::Exception(qtk::Format("Lock File rename failed: %s ", {folder.Path() + newName + LockFileExtension}));
    platform::FaultPoint("handover-lock-moved");
    std::exception_ptr rmfError;
    try {
      RenameFile(rmfFile, newRMF, FileRetries, FileRetryPauseMilliSecs);
    } catch (...) {
      rmfError = std::current_exception();
    }
    if (rmfError || !platform::FileExists(newRMF)) {
      // G.processing is gone with the move back, or must keep the book
      // locked when the image could not go back.
      entry.Keep();
      if (UndoMoves(base, newBase))
        Log()->Send(TLogLevel::Warning, "The book %s is back in the books folder and will get picked up later on.",
                    {ARMFFileName});
      if (rmfError) std::rethrow_exception(rmfError);
      throw qtk::Exception(qtk::Format("RMF File rename failed: %s ", {folder.Path() + newName + RMFExtension}));
    }
    platform::FaultPoint("handover-rmf-moved");
    size_t made = 0;
    bool cutShort = false;
    try {
      // An RMF file that cannot be read now (or was swapped for a link) makes
      // no producer: the book goes the way of one that no producer took.
      made = CreateProducers(qtk::TValueListClass(JobParameters(folder.Path() + newName, newBase)));
    } catch (const std::exception& e) {
      Log()->Send("doAddFileToProduction", e, false);
      cutShort = true;
    }
    platform::FaultPoint("handover-producers-made");
    bool untaken = false;
    try {
      untaken = made == 0 && OnlyWorkerIs(newLock, SourceId());
    } catch (...) {
      // Unread, the lock file keeps the source's entry: locked, not lost.
      entry.Keep();
      throw;
    }
    if (untaken) {
      // Without an entry the next Cleanup would take the book for a finished
      // one and delete it unproduced. It goes back to the names it came
      // with, so that a book no producer can take keeps them from pass to
      // pass, and its warning is written once while it stays so.
      entry.Keep();
      if (UndoMoves(base, newBase) && FCheckReports.IsNew(ARMFFileName, "untaken"))
        Log()->Send(TLogLevel::Warning,
                    "No producer took the book %s, it stays in the books folder and will get picked up later on.",
                    {ARMFFileName});
    } else if (cutShort) {
      // A producer that could not be recorded as waiting for the book has no
      // entry: the source's keeps the book, and the next start finishes the
      // hand-over with every producer that has no job yet.
      entry.Keep();
      Log()->Send(TLogLevel::Error,
                  "The hand-over of the book %s was cut short: it stays locked in the books folder, and the next "
                  "start gives it to the producers that did not get it",
                  {newRMF});
    }
  } catch (const std::exception& e) {
    ReportBookError("doAddFileToProduction", ARMFFileName, e);
  }
}

bool TKVBBooksSourceThread::BelongsToAnotherBook(const platform::TFolderPtr& AFolder, const std::string& AImageName) {
  TBooksListing now;
  ListFolder(AFolder, FFileMasks, false, now);
  return now.Folders.front().HasBook(BaseKey(AImageName));
}

bool TKVBBooksSourceThread::UndoMoves(const std::string& ABase, const std::string& ANewBase) {
  // The RMF file first, so that a book whose RMF file cannot go back stays
  // whole under its new name. Never over a file that came under the old name
  // meanwhile: RenameFile does not replace, and the book stays where it is.
  const std::pair<const char*, const char*> files[] = {
      {RMFExtension, "Unable to move the RMF file back to %s, the book stays locked by %s"},
      {ImageExtension, "Unable to move the image back to %s, the book stays locked by %s"}};
  for (const auto& [extension, failed] : files) {
    const std::string moved = ANewBase + extension;
    const std::string original = ABase + extension;
    if (!platform::FileExists(moved)) continue;
    try {
      RenameFile(moved, original, FileRetries, FileRetryPauseMilliSecs);
    } catch (const std::exception& e) {
      Log()->Send("doAddFileToProduction", e, false);
    }
    if (!platform::FileExists(original) || platform::FileExists(moved)) {
      // Without its lock entry the next Cleanup would take the file for a
      // finished book's and delete it.
      Log()->Send(TLogLevel::Error, failed,
                  {platform::ReadablePath(original), platform::ReadablePath(ANewBase + LockFileExtension)});
      return false;
    }
  }
  TQTKTPathHelper::DeleteFile(ANewBase + LockFileExtension, FileRetries, FileRetryPauseMilliSecs);
  return true;
}

void TKVBBooksSourceThread::DoBeforeExecute() {
  TSourceThread::DoBeforeExecute();
  TakeUpInterruptedBooks();
}

void TKVBBooksSourceThread::TakeUpInterruptedBooks() {
  auto trace = Log()->Trace(this, "TakeUpInterruptedBooks");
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
  // Every lock file of the whole books folder, each read once, whatever this
  // source's "Sub Folders": a source beside it may take books from below.
  std::map<std::string, TLockFileRecord> records;
  bool allRead = true;
  std::vector<std::string> locks;
  try {
    const std::vector<std::string> all = TQTKTPathHelper::Files(FSourceFolder, LockFileMask, true);
    for (const std::string& lock : all) {
      try {
        records.emplace(lock, ReadLockFile(lock));
      } catch (const std::exception& e) {
        // Its book's turn reports it again.
        if (allRead)
          Log()->Send(TLogLevel::Warning, "Work copies of ended jobs are kept, as %s cannot be read: %s",
                      {lock, std::string(e.what())});
        allRead = false;
      }
    }
    // Only the service's own lock files are taken up: one that another user
    // wrote, or a second link to some file, is no record of the service's.
    // (Any lock file's jobs keep their work copies above, as the more
    // careful side.)
    locks = TQTKTPathHelper::Files(FSourceFolder, LockFileMask, FSubFolders, OwnLockFilesOnly);
  } catch (const std::exception& e) {
    Log()->Send("TakeUpInterruptedBooks", e, false);
    allRead = false;
  }
  // A job number is one book's: one that two lock files record (a copy of
  // a book's files, say) is taken up for neither, so that no producer
  // follows, or clears away, the job of another book. A job whose producer
  // has left "Workers" has ended well, or never reached its device.
  std::map<std::string, int> jobs;
  std::set<std::string> inWork;
  for (const auto& [lock, record] : records) {
    for (const auto& [id, job] : record.Jobs) {
      ++jobs[job.JobNo];
      if (record.Workers.Find(id)) inWork.insert(job.JobNo);
    }
  }
  FSharedJobs.clear();
  for (const auto& [jobNo, count] : jobs)
    if (count > 1) FSharedJobs.insert(jobNo);
  // While a lock file cannot be read, its jobs are unknown.
  if (allRead) {
    try {
      RemoveLeftJobFiles(works, inWork);
    } catch (const std::exception& e) {
      Log()->Send("TakeUpInterruptedBooks", e, false);
    }
  }
  for (const std::string& lock : locks) {
    if (Terminated()) return;
    try {
      const auto read = records.find(lock);
      TakeUpBook(lock, read != records.end() ? read->second : ReadLockFile(lock));
    } catch (const std::exception& e) {
      Log()->Send("TakeUpInterruptedBooks", e, false);
    }
  }
}

std::string TKVBBooksSourceThread::ForeignRecord(const std::string& ALockFileName, const TLockFileRecord& ARecord) {
  for (const auto& [id, job] : ARecord.Jobs)
    if (FSharedJobs.contains(job.JobNo)) return "its job " + job.JobNo + " is recorded in another lock file too";
  const std::string folder = qtk::ExtractFilePath(ALockFileName);
  const std::string own = qtk::ExtractFileName(TQTKStringHelper::ChangeExt(ALockFileName, ""));
  const bool handingOver = ARecord.HasWorker(ARecord.Source);
  const auto there = [&](const std::string& ABase, const char* AExtension) {
    return platform::PathExists(folder + ABase + AExtension);
  };
  // Producers are only ever made for the book under its new name. Before
  // that the lock file moves second, after the image and before the RMF
  // file: a name of the other side that the order rules out is another
  // book's.
  if (own == ARecord.To) {
    if (!handingOver || (!there(ARecord.From, LockFileExtension) && !there(ARecord.From, ImageExtension))) return "";
  } else if (own == ARecord.From && handingOver) {
    if (!there(ARecord.To, LockFileExtension) && !there(ARecord.To, RMFExtension)) return "";
  }
  return "it does not match the hand-over it records (" + ARecord.From + " to " + ARecord.To + ")";
}

void TKVBBooksSourceThread::RemoveLeftTemporaries(const std::vector<std::string>& AWorkFolders) {
  // Where the service stages files: the books folder (the lock files), the
  // library's images, the producers' work copies and the device software's
  // folders (requests, orders).
  std::vector<std::pair<std::string, bool>> folders{{FSourceFolder, FSubFolders},
                                                    {DataModule().LibraryFolder(), false}};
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

void TKVBBooksSourceThread::RemoveLeftJobFiles(const std::vector<std::string>& AWorkFolders,
                                               const std::set<std::string>& AJobs) {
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

bool TKVBBooksSourceThread::TakesUpBooksOf(const TLockFileRecord& ARecord) {
  if (ARecord.SameId(ARecord.Source, SourceId())) return true;
  // A source that is gone from the configuration, or switched off, leaves its
  // books to the first active books-folder source.
  const TJsonObject config = ReadConfigFile();
  std::string first;
  for (const auto& [id, entry] : ConfigObject(config, "Sources").items()) {
    if (!ConfigBoolean(entry, "Active") || ConfigString(entry, "Type") != KVBBooksSourceTypeId) continue;
    if (ARecord.SameId(ARecord.Source, id)) return false;
    if (first.empty()) first = id;
  }
  return first == SourceId();
}

std::string TKVBBooksSourceThread::ProducerIdOf(const TLockFileRecord& ARecord, const std::string& AHeldId) {
  const TJsonObject config = ReadConfigFile();
  for (const auto& [id, entry] : ConfigObject(config, "Producers").items())
    if (ARecord.SameId(AHeldId, id)) return id;
  return AHeldId;
}

void TKVBBooksSourceThread::TakeUpBook(const std::string& ALockFileName, const TLockFileRecord& ARecord) {
  // Without entries the book is finished, and Cleanup's; without the section
  // the file is none of the service's, and Cleanup says so.
  if (ARecord.Workers.Entries.empty()) return;
  if (ARecord.Source.empty()) {
    Log()->Send(TLogLevel::Warning, "%s has no record of its hand-over and is left as it is", {ALockFileName});
    return;
  }
  if (!TakesUpBooksOf(ARecord)) return;
  if (const std::string foreign = ForeignRecord(ALockFileName, ARecord); !foreign.empty()) {
    Log()->Send(TLogLevel::Error, "%s is left as it is: %s", {ALockFileName, foreign});
    return;
  }

  std::vector<std::string> done;
  std::vector<std::string> left;  // jobs that ended without success
  bool kept = false;
  const bool handingOver = ARecord.HasWorker(ARecord.Source);
  std::string base = TQTKStringHelper::ChangeExt(ALockFileName, "");
  if (handingOver) {
    base = MoveInterruptedBook(ALockFileName, ARecord, done);
    kept = base.empty() && platform::FileExists(ALockFileName);
  }

  if (!base.empty()) {
    std::vector<TBookJob> jobs;
    if (handingOver)
      for (const std::string& id : Producers())
        if (!ARecord.Job(id)) jobs.push_back({id, std::nullopt});
    for (const platform::IniEntry& worker : ARecord.Workers.Entries) {
      if (platform::SameTextAZ(worker.Key, ARecord.Source)) continue;
      // The file may hold the id with "?" for what its code page lacks.
      const std::string id = ProducerIdOf(ARecord, worker.Key);
      const TJobRecord* job = ARecord.Job(id);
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
    const bool noneMadeYet = handingOver && ARecord.Jobs.empty();
    const TBookOffer offer =
        TBookProducers(*this, FCheckReports).Offer(qtk::TValueListClass(JobParameters(base)), jobs, noneMadeYet);
    kept = kept || offer.Kept;
    done.insert(done.end(), offer.Done.begin(), offer.Done.end());
    if (handingOver) {
      const std::string lock = base + LockFileExtension;
      // The entry is that of the source that handed the book over, which
      // may be another than this one.
      if (offer.Made == 0 && noneMadeYet && OnlyWorkerIs(lock, ARecord.Source)) {
        const std::string delivered = qtk::ExtractFilePath(ALockFileName) + ARecord.From;
        if (UndoMoves(delivered, base)) base = delivered;
        done.push_back("no producer took it, it stays in the books folder and will get picked up later on");
      } else {
        RemoveFromLockFile(*this, lock, ARecord.Source);
      }
    }
  }
  const std::string book = (base.empty() ? qtk::ExtractFilePath(ALockFileName) + ARecord.From : base) + RMFExtension;
  if (done.empty()) {
    if (!left.empty())
      Log()->Send(TLogLevel::Warning, "The book %s stays in the books folder for an operator: %s",
                  {book, Joined(left, "; ")});
    return;
  }
  done.insert(done.end(), left.begin(), left.end());
  Log()->Send(kept || !left.empty() ? TLogLevel::Error : TLogLevel::Warning, "Brought back %s (delivered as %s): %s",
              {book, ARecord.From + RMFExtension, Joined(done, "; ")});
}

std::string TKVBBooksSourceThread::MoveInterruptedBook(const std::string& ALockFileName, const TLockFileRecord& ARecord,
                                                       std::vector<std::string>& ADone) {
  const std::string folder = qtk::ExtractFilePath(ALockFileName);
  const std::string from = folder + ARecord.From;
  const std::string to = folder + ARecord.To;
  // The moves go image, lock file, RMF file, as in the hand-over.
  const char* const extensions[] = {ImageExtension, LockFileExtension, RMFExtension};
  bool forward = true;
  for (const char* extension : extensions)
    forward = forward && platform::FileExists(from + extension) != platform::FileExists(to + extension);
  // Producers are made only once all three have moved.
  if (forward || !ARecord.Jobs.empty()) {
    for (const char* extension : extensions) {
      if (!platform::FileExists(from + extension) || platform::FileExists(to + extension)) continue;
      RenameFile(from + extension, to + extension, FileRetries, FileRetryPauseMilliSecs);
      if (!platform::FileExists(to + extension))
        throw qtk::Exception(qtk::Format("%s cannot be moved to %s", {from + extension, to + extension}));
    }
    ADone.push_back("its hand-over was finished");
    return to;
  }
  // A file of the book is gone: what is left goes back to its delivered name
  // and waits there for the rest, without a lock file.
  for (const char* extension : {ImageExtension, RMFExtension})
    if (platform::FileExists(to + extension) && !platform::FileExists(from + extension))
      RenameFile(to + extension, from + extension, FileRetries, FileRetryPauseMilliSecs);
  if (platform::FileExists(to + ImageExtension) || platform::FileExists(to + RMFExtension)) {
    ADone.push_back("its hand-over can be neither finished nor undone, and it stays locked");
    return "";
  }
  TQTKTPathHelper::DeleteFile(ALockFileName, FileRetries, FileRetryPauseMilliSecs);
  ADone.push_back("a file of it was missing, so its hand-over was undone and it is delivered again");
  return "";
}

void TKVBBooksSourceThread::Cleanup() {
  // A finished book goes whole; a lock file whose book has gone goes once it
  // has not been touched for a while. Each step goes through the folder as
  // the listing opened it: a sub-folder swapped for a link to another folder
  // meanwhile never has a file of that other folder deleted.
  const auto clearFinished = [this](const TFolderListing& AFolder, const std::string& ALock) {
    const std::string display = AFolder.Folder + ALock;
    const platform::IniSection workers = ReadLockFileWorkers(AFolder.Access(ALock));
    // A lock file moved away since the listing reads as empty; its book is
    // being handed over, not finished.
    if (!workers.Entries.empty() || !AFolder.Handle->IsSingleRegularFile(ALock)) return;
    if (!workers.Found) {
      // Only the service's own record of a finished book lets it go: an
      // empty file, or one cut short or garbled (a power loss, a failed
      // copy), says nothing of the book.
      if (FCleanupReports.IsNew(display, "no workers"))
        Log()->Send(TLogLevel::Warning, "%s is left as it is: it has no section \"Workers\", so it is no record of a finished book",
                    {display});
      return;
    }
    auto trace = Log()->Trace(this, "Clearing complete job " + display);
    for (const char* extension : {RMFExtension, ImageExtension})
      TQTKTPathHelper::DeleteFile(AFolder.Access(TQTKStringHelper::ChangeExt(ALock, extension)), FileRetries,
                                  FileRetryPauseMilliSecs);
    TQTKTPathHelper::DeleteFile(AFolder.Access(ALock), FileRetries, FileRetryPauseMilliSecs);
  };
  const auto deleteOrphan = [this](const TFolderListing& AFolder, const std::string& ALock) {
    platform::TFileTimes times;
    if (!AFolder.Handle->GetFileTimes(ALock, times)) return;
    const int64_t age = qtk::MilliSecondsBetween(qtk::FromSystemTime(times.LastAccessed), qtk::Now());
    if (age < OrphanAgeMilliSecs && age > -OrphanAgeMilliSecs) return;
    if (AFolder.Handle->Exists(TQTKStringHelper::ChangeExt(ALock, RMFExtension))) return;
    if (AFolder.Handle->Exists(TQTKStringHelper::ChangeExt(ALock, ImageExtension))) return;
    auto trace = Log()->Trace(this, "Deleting orphan " + AFolder.Folder + ALock);
    TQTKTPathHelper::DeleteFile(AFolder.Access(ALock), FileRetries, FileRetryPauseMilliSecs);
  };
  // One listing a cycle, and each lock file on its own: one that cannot be
  // read or deleted waits for a later cycle, and the books after it are
  // cleared all the same. A lock file that is no regular file is left alone
  // (Check warns about it): reading one could follow a link or wait on a
  // FIFO. One that another user owns is no record of the service's, however
  // empty: its book is neither deleted nor taken.
  const auto guarded = [this](const auto& AStep, const TFolderListing& AFolder, const std::string& ALock) {
    try {
      AStep(AFolder, ALock);
    } catch (const std::exception& e) {
      Log()->Send("Cleanup", e, false);
    }
  };
  try {
    const TBooksListing listing = ListBooksFolder(FSourceFolder, FFileMasks, FSubFolders);
    for (const std::string& lock : listing.ForeignLocks)
      if (FCleanupReports.IsNew(lock, "foreign lock file"))
        Log()->Send(TLogLevel::Warning,
                    "%s is left as it is, and so is its book: another user owns it, so it is no lock file of the service",
                    {lock});
    for (const auto& [folder, lock] : listing.Locks) {
      guarded(clearFinished, *folder, lock);
      guarded(deleteOrphan, *folder, lock);
    }
  } catch (const std::exception& e) {
    Log()->Send("Cleanup", e, false);
  }
  FCleanupReports.EndPass();
}

void RegisterKVBBooksSourceType() {
  SourceTypes().Add(KVBBooksSourceTypeId, [](TManagerThread* AManager, const std::string& ASourceId) {
    return TBasicThreadPtr(THalvoraThread::Create<TKVBBooksSourceThread>(AManager, ASourceId));
  });
}

}  // namespace halvora
