// ReplaceFileContents: the staged file of files/StagedFile.h in its shortest
// use, for contents already in memory. Every promise is the staged file's:
// the bytes and then the folder are on the disk before the call returns, and
// a failure leaves the old file untouched and no temporary file behind.
#include "atomicfile/AtomicFile.h"

#include "files/StagedFile.h"

namespace platform {

void ReplaceFileContents(const std::string& AFileName, std::string_view ABytes) {
  TStagedFile file(AFileName);
  file.Write(ABytes);
  // Replacing the old content is the point here.
  file.Commit(TCommit::Replace);
}

}  // namespace platform
