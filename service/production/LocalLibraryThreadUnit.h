// TLocalLibraryThread: the producer kind that burns no disc. It stores the
// book in the library database and copies its image into the library's
// image folder, both through the data module's AddBook, and writes no
// production record.
//
// "Image File Folder" of "Paths" only decides whether it works at all: when
// the member is missing or empty the producer skips the book (a value of
// blanks counts as set). The image goes to the data module's own
// LibraryFolder, read from the same member, under its own file name, so a
// book reaches the library as "<GUID>.iso".
//
// Its lock entry stands from its making until AddBook has ended, so the
// source does not delete the book's files before the image is copied; the
// base Cleanup that follows finds no entry and logs the lock file's warning.
// A book that AddBook did not store (a full or read-only library disk, a
// database that cannot be written, an RMF file without title) keeps the
// entry, and with it its files in the books folder; the run ends with the
// line "The book %s was not stored in the library, it stays in the books
// folder", and AddBook has logged why.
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
  // No work folder, no label fields, no work copies.
  void Prepare() override;
  // Adds the book to the library; the base Produce is not run.
  void Produce() override;

 private:
  std::string FImageFileFolder;
};

// Adds the kind to ProducerTypes under LocalLibraryProducerTypeId. Called
// once, from main, before any thread runs.
void RegisterLocalLibraryProducerType();

}  // namespace halvora
