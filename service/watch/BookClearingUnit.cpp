// The clearing of finished books. The listing says which lock files are the
// service's; the decision to delete rests on the lock file as it reads just
// before, since its producers write it from their own threads meanwhile.
#include "BookClearingUnit.h"

#include <exception>

#include "KVBBooksSourceThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::Log;

TBookClearing::TBookClearing(TKVBBooksSourceThread& ASource) : FSource(ASource) {}

void TBookClearing::Clear(const TBooksFolder& AFolder) {
  // Each lock file on its own: one that cannot be read or deleted waits for
  // a later cycle, and the books after it are cleared all the same.
  for (const TBooksFolder::TLock& lock : AFolder.ServiceLocks) {
    for (void (TBookClearing::*step)(const TBooksFolder::TLock&) : {&TBookClearing::ClearFinished,
                                                                    &TBookClearing::DeleteOrphan}) {
      try {
        (this->*step)(lock);
      } catch (const std::exception& e) {
        // Once while the same failure recurs, naming the book.
        FSource.ReportBookError("Cleanup", lock.Book->Path(LockFileExtension), e);
      }
    }
  }
}

void TBookClearing::ClearFinished(const TBooksFolder::TLock& ALock) {
  const TBook& book = *ALock.Book;
  // Read again: its producers may have written it since the listing. A
  // lock file moved away since reads as one without the section, and its
  // book is being handed over, not finished.
  const platform::IniSection workers = ReadLockFileWorkers(book);
  if (!workers.Found || !workers.Entries.empty() || !book.HasRegularFile(LockFileExtension)) return;
  auto trace = Log()->Trace(&FSource, "Clearing complete job " + book.Path(LockFileExtension));
  for (const char* extension : {RMFExtension, ImageExtension, LockFileExtension})
    FSource.DeleteBookFile(book, extension);
}

void TBookClearing::DeleteOrphan(const TBooksFolder::TLock& ALock) {
  const TBook& book = *ALock.Book;
  platform::TFileTimes times;
  if (!book.Folder().GetFileTimes(book.Name(LockFileExtension), times)) return;
  const int64_t age = qtk::MilliSecondsBetween(qtk::FromSystemTime(times.LastAccessed), qtk::Now());
  if (age < OrphanAgeMilliSecs && age > -OrphanAgeMilliSecs) return;
  if (book.Has(RMFExtension) || book.Has(ImageExtension)) return;
  auto trace = Log()->Trace(&FSource, "Deleting orphan " + book.Path(LockFileExtension));
  FSource.DeleteBookFile(book, LockFileExtension);
}

}  // namespace halvora
