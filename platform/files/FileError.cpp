// FileError's message: the name of the failed step and the path, to which
// std::system_error adds the system's text for the errno, so that every
// whole-file failure reads alike in the log, whichever caller raised it.
#include "files/FileError.h"

#include <utility>

namespace platform {
namespace {

const char* StepName(TFileStep AStep) {
  switch (AStep) {
    case TFileStep::Open: return "open";
    case TFileStep::Create: return "create";
    case TFileStep::Read: return "read";
    case TFileStep::Write: return "write";
    case TFileStep::Rename: return "rename";
    case TFileStep::Delete: return "delete";
    case TFileStep::List: return "list";
    case TFileStep::CreateFolder: return "create folder";
    case TFileStep::Flush: return "flush";
    case TFileStep::Stat: return "stat";
  }
  return "?";
}

}  // namespace

FileError::FileError(TFileStep AStep, int AErrno, const std::string& APath)
    : FileError(AStep, AErrno, APath,
                std::string(StepName(AStep)) + " " + APath + ": " + std::generic_category().message(AErrno)) {}

FileError::FileError(TFileStep AStep, int AErrno, const std::string& APath, std::string AMessage)
    : std::system_error(AErrno, std::generic_category()), FStep(AStep), FPath(APath), FMessage(std::move(AMessage)) {}

}  // namespace platform
