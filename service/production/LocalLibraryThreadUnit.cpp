// The local library producer: the image folder setting and the book's
// storing.
#include "LocalLibraryThreadUnit.h"

#include <exception>

#include "Enums.h"
#include "QTK.SysUtils.h"
#include "system/FaultSeam.h"

namespace halvora {

using qtk::Log;
using qtk::Variant;

void TLocalLibraryThread::DoCreateThread() {
  TProducerThread::DoCreateThread();
  // Read as written, without the drive-letter mapping: it is only tested
  // for emptiness here, the data module maps it for the copy.
  FImageFileFolder = ConfigString(ConfigObject(ReadConfigFile(), "Paths"), "Image File Folder");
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
  const TLockEntry entry(*this, LockFileName(), ProducerId());
  DataModule().AddBook(RMFFileName(), ISOFileName());
  platform::FaultPoint("producer-stored");
}

void RegisterLocalLibraryProducerType() {
  ProducerTypes().Add(LocalLibraryProducerTypeId, ProducerType<TLocalLibraryThread>());
}

}  // namespace halvora
