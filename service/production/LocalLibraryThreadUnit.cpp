// The local library producer. Its lock entry is a scope around AddBook, so
// that the source leaves the book's files alone until the library holds the
// image, and the entry is kept when AddBook stored nothing, so that a book
// that did not reach the library is never deleted unstored.
#include "LocalLibraryThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.SysUtils.h"
#include "system/FaultSeam.h"

namespace halvora {

using qtk::Log;
using qtk::Variant;

void TLocalLibraryThread::DoCreateThread() {
  TProducerThread::DoCreateThread();
  // Only tested for emptiness here; the data module copies into it. Read as
  // the data module reads it, so that a folder the module cannot use (no
  // absolute path, a network path) stores nothing rather than somewhere else.
  FImageFileFolder = ConfigFolder(ConfigObject(ReadConfigFile(), "Paths"), "Image File Folder");
  Log()->Send("Image File Folder", Variant(FImageFileFolder));
}

void TLocalLibraryThread::Prepare() {}

void TLocalLibraryThread::Produce() {
  auto trace = Log()->Trace(this, "Produce");
  if (FImageFileFolder.empty()) {
    Log()->Send("Local Library folder not set, skipping");
    return;
  }
  Log()->Send("Adding book to library", Variant(qtk::ExtractFileName(ISOFileName())));
  // The book's files stay until AddBook has copied the image.
  TLockEntry entry(*this, SharedBook(), ProducerId());
  std::string refused;
  if (DataModule().AddBook(Book(), &refused)) {
    platform::FaultPoint("producer-stored");
    return;
  }
  // A book that did not reach the library is kept, not deleted unstored.
  entry.Keep();
  if (!refused.empty()) {
    // No later try would store it: it stays for an operator.
    KeepBook("the library refuses the book: " + refused, true);
    return;
  }
  // Leaving Produce with an exception skips the Cleanup that would remove
  // the entry; the job is tried again at the source's next cycle.
  throw qtk::Exception(qtk::Format(
      "The book %s was not stored in the library, it stays in the books folder", {RMFFileName()}));
}

void RegisterLocalLibraryProducerType() {
  ProducerTypes().Add(LocalLibraryProducerTypeId, ProducerType<TLocalLibraryThread>());
}

}  // namespace halvora
