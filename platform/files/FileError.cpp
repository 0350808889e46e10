// FileError's message: the name of the failed step and the path, to which
// std::system_error adds the system's text for the errno, so that every
// whole-file failure reads alike in the log, whichever caller raised it.
#include "files/FileError.h"

namespace platform {
namespace {

const char* StepName(TFileStep AStep) {
  switch (AStep) {
    case TFileStep::Open: return "open";
    case TFileStep::Create: return "create";
    case TFileStep::Read: return "read";
    case TFileStep::Write: return "write";
    case TFileStep::Rename: return "rename";
  }
  return "?";
}

}  // namespace

FileError::FileError(TFileStep AStep, int AErrno, const std::string& APath)
    : std::system_error(AErrno, std::generic_category(), std::string(StepName(AStep)) + " " + APath),
      FStep(AStep),
      FPath(APath) {}

}  // namespace platform
