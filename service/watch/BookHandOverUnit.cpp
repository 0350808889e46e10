// The hand-over of one book. It is recorded in the lock file before anything
// moves, and the moves go image, lock file, RMF file, so that a start after
// a kill can finish it or undo it (BookTakeUpUnit). Each step is made on the
// book as the pass listed it.
#include "BookHandOverUnit.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <exception>
#include <utility>
#include <vector>

#include "BookProducersUnit.h"
#include "KVBBooksSourceThreadUnit.h"
#include "LockFileUnit.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "QTK.ValueListClass.h"
#include "codepage/Codepage.h"
#include "system/FaultSeam.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

namespace {

std::mutex& RunningLock() {
  static std::mutex lock;
  return lock;
}

std::multiset<std::string>& Running() {
  static std::multiset<std::string> running;
  return running;
}

// The lock file's two names listed as in hand-over for the scope: the
// sources of the process, which all watch one books folder, tell a hand-over
// that one of them is running from one that a killed run left.
class TRunningHandOver {
 public:
  TRunningHandOver(std::string AFrom, std::string ATo) : FNames{std::move(AFrom), std::move(ATo)} {
    std::lock_guard<std::mutex> lock(RunningLock());
    for (const std::string& name : FNames) Running().insert(name);
  }
  ~TRunningHandOver() {
    std::lock_guard<std::mutex> lock(RunningLock());
    for (const std::string& name : FNames) Running().erase(Running().find(name));
  }
  TRunningHandOver(const TRunningHandOver&) = delete;
  TRunningHandOver& operator=(const TRunningHandOver&) = delete;

 private:
  std::string FNames[2];
};

}  // namespace

bool HandOverRuns(const std::string& ALockFileName) {
  std::lock_guard<std::mutex> lock(RunningLock());
  return Running().contains(ALockFileName);
}

TBookHandOver::TBookHandOver(TKVBBooksSourceThread& ASource) : FSource(ASource) {}

std::vector<std::string> TBookHandOver::ImagesOf(const TBooksFolder& AFolder, const std::string& ABaseName,
                                                 uid_t AOwner) {
  const std::string key = platform::LowerAZ(ABaseName);
  std::vector<std::string> images;
  const auto first = std::lower_bound(AFolder.Images.begin(), AFolder.Images.end(), key,
                                      [](const TBooksFolder::TImage& AImage, const std::string& AKey) {
                                        return AImage.Key < AKey;
                                      });
  for (auto it = first; it != AFolder.Images.end() && it->Key.starts_with(key); ++it) {
    const std::string& name = it->Name;
    if (!qtk::IsImageOf(name, ABaseName)) continue;
    const std::string own = BaseKey(name);
    if (own != key && AFolder.HasBook(own)) continue;
    // The owner of the RMF file could neither have renamed nor read
    // another user's image: giving it to the book would hand that user's
    // image to whoever wrote the RMF file.
    if (it->Owner != AOwner) {
      const std::string image = AFolder.Path() + name;
      if (FSource.FCheckReports.IsNew(image, "another owner's for " + ABaseName))
        Log()->Send(TLogLevel::Warning,
                    "%s is not taken for the book %s: it belongs to user %d, and the RMF file to user %d",
                    {image, AFolder.Path() + ABaseName + RMFExtension, static_cast<int64_t>(it->Owner),
                     static_cast<int64_t>(AOwner)});
      continue;
    }
    // Gone since the listing, with the book it was handed over with.
    if (!AFolder.Handle->IsSingleRegularFile(name)) continue;
    images.push_back(name);
  }
  return images;
}

void TBookHandOver::Offer(const TBooksFolder& AFolder, const TBooksFolder::TFile& ARMF) {
  const std::string baseName = qtk::TQTKStringHelper::ChangeExt(ARMF.Name, "");
  // A name that its lock file could not give back as it is would leave the
  // book under another name, or not to be undone: it is not taken.
  if (const std::string why = WhyNoLockFileFor(baseName); !why.empty()) {
    const std::string rmfFileName = AFolder.Path() + ARMF.Name;
    if (FSource.FCheckReports.IsNew(rmfFileName, why))
      Log()->Send(TLogLevel::Warning, "The book %s is left where it is: %s, which its lock file cannot hold; rename "
                                      "its files to have it taken",
                  {rmfFileName, why});
    return;
  }
  const std::vector<std::string> images = ImagesOf(AFolder, baseName, ARMF.Owner);
  if (images.size() > 1) {
    if (FSource.FCheckReports.IsNew(AFolder.Path() + ARMF.Name, "more than one image"))
      Log()->Send("Found more than one ISO file for %s", {ARMF.Name});
    return;
  }
  if (images.empty()) return;
  // Anything under the lock file's name, a link that leads nowhere or
  // another user's file included, keeps the book as it is.
  const TBookPtr book = TBook::Make(AFolder.Handle, baseName, ARMF.Owner, ARMF.Name);
  if (book->Has(LockFileExtension)) return;
  // Something else under the image's name (reported by the walk) keeps the
  // book waiting: it could be neither renamed over nor handed over.
  const bool named = book->Has(ImageExtension);
  if (named && !book->HasRegularFile(ImageExtension)) return;
  // An image under the book's own name goes with it only as its owner's,
  // as any other image does.
  if (named) {
    const uid_t imageOwner = book->Entry(ImageExtension)->Owner;
    if (imageOwner != ARMF.Owner) {
      if (FSource.FCheckReports.IsNew(book->Path(ImageExtension), "another owner's for " + baseName))
        Log()->Send(TLogLevel::Warning,
                    "%s is not taken for the book %s: it belongs to user %d, and the RMF file to user %d",
                    {book->Path(ImageExtension), book->Path(RMFExtension), static_cast<int64_t>(imageOwner),
                     static_cast<int64_t>(ARMF.Owner)});
      return;
    }
  }
  // Whatever the service does with a book, its owner could have done: a
  // book that its owner may not rename here is left as it is, before any
  // lock file is made for it.
  if (!book->OwnerMayMove(named ? book->Name(ImageExtension) : images.front())) {
    const std::string rmfFileName = book->Path(RMFExtension);
    if (FSource.FCheckReports.IsNew(rmfFileName, "owner may not move"))
      Log()->Send(TLogLevel::Warning,
                  "The book %s is left where it is: its owner, user %d, may not rename and read its files in their "
                  "folder",
                  {rmfFileName, static_cast<int64_t>(ARMF.Owner)});
    return;
  }
  std::string takenFrom;
  if (!named) {
    FSource.RenameFile(*book, images.front(), book->Name(ImageExtension), ImageNameRetries, FileRetryPauseMilliSecs);
    if (!book->HasRegularFile(ImageExtension)) {
      if (FSource.FCheckReports.IsNew(book->Path(ImageExtension), "not renamed"))
        Log()->Send(TLogLevel::Warning, "Failed to rename iso file to %s", {book->Path(ImageExtension)});
      return;
    }
    // An image named like the book in other letter case is its own.
    if (BaseKey(images.front()) != BaseKey(ARMF.Name)) takenFrom = images.front();
  }
  HandOver(book, takenFrom);
}

TBookHandOver::TImageWait TBookHandOver::WaitForImage(const TBook& ABook) {
  FSource.Wait(ImagePollMilliSecs);
  while (!ABook.Has(ImageExtension)) {
    // A book whose RMF file went, or a stop, ends the wait: it would
    // otherwise never end.
    if (FSource.Terminated() || !ABook.Has(RMFExtension)) return TImageWait::Failed;
    FSource.Wait(ImagePollMilliSecs);
  }
  // An image that somebody still holds open keeps its book for a later
  // pass, never the source: the other books go on meanwhile. Its wait is
  // counted from the first pass that found it so.
  const std::string image = ABook.Path(ImageExtension);
  if (ABook.HasRegularFile(ImageExtension) && ABook.Folder().HasExclusiveAccess(ABook.Name(ImageExtension))) {
    FHeldSince.erase(image);
    return TImageWait::Ready;
  }
  FHeldSeen.insert(image);
  const int64_t now = qtk::MonotonicMilliSeconds();
  const auto [held, first] = FHeldSince.try_emplace(image, THeld{now, false});
  // Said once, after the whole wait, and not again while it stays held.
  if (now - held->second.Since < ExclusiveWaitMilliSecs || held->second.Reported) return TImageWait::Held;
  held->second.Reported = true;
  Log()->Send(TLogLevel::Warning,
              "Unable to get exclusive lock on image file, skipping. The book will get picked up later on.");
  return TImageWait::Failed;
}

void TBookHandOver::EndPass() {
  std::erase_if(FHeldSince, [this](const auto& AHeld) { return !FHeldSeen.contains(AHeld.first); });
  FHeldSeen.clear();
}

void TBookHandOver::HandOver(const TBookPtr& ABook, const std::string& AImageTakenFrom) {
  const std::string rmfFileName = ABook->Path(RMFExtension);
  // The wait comes before the trace: a book whose image is held open is
  // looked at again at every pass, and says nothing while it waits.
  TImageWait wait = TImageWait::Failed;
  try {
    wait = WaitForImage(*ABook);
  } catch (const std::exception& e) {
    FSource.ReportBookError("doAddFileToProduction", rmfFileName, e);
    return;
  }
  if (wait == TImageWait::Held) return;
  if (wait == TImageWait::Failed) {
    Log()->Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file",
                Variant(ABook->Path(ImageExtension)));
    return;
  }
  auto trace = Log()->Trace(&FSource, "doAddFileToProduction " + rmfFileName);
  try {
    // Images arrive before their RMF files: an image whose own RMF file came
    // while the source waited belongs to that book.
    if (!AImageTakenFrom.empty() && BelongsToAnotherBook(*ABook, AImageTakenFrom)) {
      FSource.RenameFile(*ABook, ABook->Name(ImageExtension), AImageTakenFrom, ImageNameRetries,
                         FileRetryPauseMilliSecs);
      Log()->Send(TLogLevel::Warning, "%s belongs to another book and gets its name back; %s waits for its own image",
                  {ABook->Folder().Path() + AImageTakenFrom, rmfFileName});
      return;
    }
    const std::string newName = qtk::ExtractFileName(qtk::TQTKStringHelper::ChangeExt(
        qtk::TQTKGuidHelper::UniqueFileName(ABook->Folder().Path(), RMFExtension), ""));
    const TBookPtr moved = ABook->Renamed(newName);
    // The hand-over is recorded with the source's entry, in one write, before
    // anything moves: a restart can then finish it or undo it. The lock file
    // is made here or not at all: one that appeared since the pass looked is
    // not the service's, and the book waits.
    const TRunningHandOver running(ABook->Path(LockFileExtension), moved->Path(LockFileExtension));
    std::optional<TLockEntry> entry;
    try {
      entry.emplace(FSource, ABook, FSource.SourceId(), TLockEntry::THandOver{newName});
    } catch (const platform::IniFileError& e) {
      // Another source took the book first, or a user made the name: either
      // way it is not this hand-over's, which leaves nothing of its own.
      if (e.code().value() == EEXIST) return;
      throw;
    }
    // Another source may have taken the book between this one's look at it
    // and its lock: then the image or the RMF file has gone already, and the
    // lock file is this hand-over's alone, made for nothing.
    if (!ABook->HasRegularFile(ImageExtension) || !ABook->HasRegularFile(RMFExtension)) {
      entry->Keep();
      FSource.DeleteBookFile(*ABook, LockFileExtension);
      return;
    }
    platform::FaultPoint("handover-locked");
    // The entry is removed from the new name only, also when a move fails
    // before the lock file got there: B.processing then keeps the entry, so
    // the book is never taken for a finished one.
    entry->MovedTo(moved);
    FSource.MoveBookFile(*ABook, ImageExtension, newName, FileRetries, FileRetryPauseMilliSecs);
    if (!moved->Has(ImageExtension))
      throw qtk::Exception(qtk::Format("ISO File rename failed: %s ", {moved->Path(ImageExtension)}));
    platform::FaultPoint("handover-image-moved");
    FSource.MoveBookFile(*ABook, LockFileExtension, newName, FileRetries, FileRetryPauseMilliSecs);
    if (!moved->Has(LockFileExtension))
      throw qtk::Exception(qtk::Format("Lock File rename failed: %s ", {moved->Path(LockFileExtension)}));
    platform::FaultPoint("handover-lock-moved");
    std::exception_ptr rmfError;
    try {
      FSource.MoveBookFile(*ABook, RMFExtension, newName, FileRetries, FileRetryPauseMilliSecs);
    } catch (...) {
      rmfError = std::current_exception();
    }
    if (rmfError || !moved->Has(RMFExtension)) {
      // G.processing is gone with the move back, or must keep the book
      // locked when the image could not go back.
      entry->Keep();
      if (UndoMoves(*ABook, *moved))
        Log()->Send(TLogLevel::Warning, "The book %s is back in the books folder and will get picked up later on.",
                    {rmfFileName});
      if (rmfError) std::rethrow_exception(rmfError);
      throw qtk::Exception(qtk::Format("RMF File rename failed: %s ", {moved->Path(RMFExtension)}));
    }
    platform::FaultPoint("handover-rmf-moved");
    size_t made = 0;
    bool cutShort = false;
    try {
      // An RMF file that cannot be read now (or was swapped for a link) makes
      // no producer: the book goes the way of one that no producer took.
      made = FSource.CreateProducers(qtk::TValueListClass(JobParameters(*moved)), moved);
    } catch (const std::exception& e) {
      Log()->Send("doAddFileToProduction", e, false);
      cutShort = true;
    }
    platform::FaultPoint("handover-producers-made");
    bool untaken = false;
    try {
      untaken = made == 0 && OnlyWorkerIs(*moved, FSource.SourceId());
    } catch (...) {
      // Unread, the lock file keeps the source's entry: locked, not lost.
      entry->Keep();
      throw;
    }
    if (untaken) {
      // Without an entry the next Cleanup would take the book for a finished
      // one and delete it unproduced. It goes back to the names it came
      // with, so that a book no producer can take keeps them from pass to
      // pass, and its warning is written once while it stays so.
      entry->Keep();
      if (UndoMoves(*ABook, *moved) && FSource.FCheckReports.IsNew(rmfFileName, "untaken"))
        Log()->Send(TLogLevel::Warning,
                    "No producer took the book %s, it stays in the books folder and will get picked up later on.",
                    {rmfFileName});
    } else if (cutShort) {
      // A producer that could not be recorded as waiting for the book has no
      // entry: the source's keeps the book, and the next start finishes the
      // hand-over with every producer that has no job yet.
      entry->Keep();
      Log()->Send(TLogLevel::Error,
                  "The hand-over of the book %s was cut short: it stays locked in the books folder, and a later "
                  "cycle, or the next start, gives it to the producers that did not get it",
                  {moved->Path(RMFExtension)});
    }
  } catch (const std::exception& e) {
    FSource.ReportBookError("doAddFileToProduction", rmfFileName, e);
  }
}

bool TBookHandOver::BelongsToAnotherBook(const TBook& ABook, const std::string& AImageName) {
  return HasBookNow(ABook.Folder(), BaseKey(AImageName));
}

bool TBookHandOver::UndoMoves(const TBook& ABook, const TBook& AMoved) {
  // The RMF file first, so that a book whose RMF file cannot go back stays
  // whole under its new name. Never over a file that came under the old name
  // meanwhile: RenameFile does not replace, and the book stays where it is.
  const std::pair<const char*, const char*> files[] = {
      {RMFExtension, "Unable to move the RMF file back to %s, the book stays locked by %s"},
      {ImageExtension, "Unable to move the image back to %s, the book stays locked by %s"}};
  for (const auto& [extension, failed] : files) {
    if (!AMoved.Has(extension)) continue;
    try {
      FSource.RenameFile(AMoved, AMoved.Name(extension), ABook.Name(extension), FileRetries, FileRetryPauseMilliSecs);
    } catch (const std::exception& e) {
      Log()->Send("doAddFileToProduction", e, false);
    }
    if (!ABook.Has(extension) || AMoved.Has(extension)) {
      // Without its lock entry the next Cleanup would take the file for a
      // finished book's and delete it.
      Log()->Send(TLogLevel::Error, failed, {ABook.Path(extension), AMoved.Path(LockFileExtension)});
      return false;
    }
  }
  FSource.DeleteBookFile(AMoved, LockFileExtension);
  return true;
}

}  // namespace halvora
