// TBookClearing: the books-folder source's Cleanup, which deletes the books
// that every producer has finished, and the lock files left alone by books
// that went.
//
// What it guarantees:
// - A book goes only when its lock file is the service's own record of it
//   (BooksListingUnit) and, read again just before, has its section
//   "Workers" with no entry left: then its RMF file and image go, as their
//   owner could delete them, and its lock file last, so that a deletion cut
//   short is found again by the next cycle. A lock file that cannot be read
//   is never taken for an empty one.
// - A lock file alone goes only when its RMF file and image are both gone
//   and nobody has read it for OrphanAgeMilliSecs.
// - Every step goes through the folder as the pass listed it.
// - One lock file that cannot be read or deleted is logged and waits for a
//   later cycle; the books after it are cleared all the same.
// Used on the source's thread.
#pragma once

#include <cstdint>

#include "BooksListingUnit.h"

namespace halvora {

class TKVBBooksSourceThread;

class TBookClearing {
 public:
  // How long a lock file without its book's files must have gone unread
  // before it is deleted.
  static constexpr int64_t OrphanAgeMilliSecs = 3600000;

  explicit TBookClearing(TKVBBooksSourceThread& ASource);

  // Clears the finished books and old orphaned lock files of AFolder; errors
  // are logged under "Cleanup".
  void Clear(const TBooksFolder& AFolder);

 private:
  // Deletes the book of ALock when it is finished.
  void ClearFinished(const TBooksFolder::TLock& ALock);
  // Deletes ALock when it is an old orphan.
  void DeleteOrphan(const TBooksFolder::TLock& ALock);

  TKVBBooksSourceThread& FSource;
};

}  // namespace halvora
