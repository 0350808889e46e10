// Replacing a whole file's content through a staged file.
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
