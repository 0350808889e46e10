// TLocalLibraryThread: the producer kind that burns no disc. A book it takes
// ends up in the library: the data module's AddBook records it in the
// database and copies its image, in one call. No production record is made.
//
// "Image File Folder" of "Paths" only switches the producer on: while the
// member is missing or empty every book is skipped (blanks count as a value).
// Where the image goes is the data module's own LibraryFolder, which reads
// the same member, and the copy keeps the image's file name, so the library
// holds the book as "<GUID>.iso".
//
// The books folder keeps a book until the library has it. The producer's lock
// entry is held until AddBook is over, so the source cannot delete the files
// while they are being copied; once the book is stored the entry goes, and
// the base Cleanup, finding nothing left to remove, logs the lock file's
// warning. When AddBook stores nothing the entry is kept, so the book's files
// stay where they are, and AddBook has logged the cause. A book that the
// library refuses by what it is (no RMF file, no section MergeMetaData, a
// blank title, an image that is no regular file) stays for an operator, its
// job recorded as "ended". A store that failed (a library disk that is full
// or read-only, a database that refuses the write) ends the run with "The
// book %s was not stored in the library, it stays in the books folder", and
// the source tries the job again at its next cycle.
#pragma once

#include <string>

#include "ProducerThreadUnit.h"

namespace halvora {

class TLocalLibraryThread : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;

  const std::string& ImageFileFolder() const { return FImageFileFolder; }

 protected:
  // The thread base's settings and data module, then "Image File Folder".
  void DoCreateThread() override;
  // Does nothing: storing a book needs neither a work folder nor label
  // fields nor copies of the files.
  void Prepare() override;
  // Adds the book to the library; the base Produce is not run.
  void Produce() override;
  // A book is stored whatever number of copies it asks for.
  bool MakesDiscs() const override { return false; }

 private:
  std::string FImageFileFolder;
};

// Adds the kind to ProducerTypes under LocalLibraryProducerTypeId. Called
// once, from main, before any thread runs.
void RegisterLocalLibraryProducerType();

}  // namespace halvora
