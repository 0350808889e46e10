// The program's own folder, found once from its executable.
#include "QTK.Enums.h"

#include "paths/Paths.h"

namespace qtk {

const std::string& ApplicationFolder() {
  static const std::string folder = platform::ExecutableFolder();
  return folder;
}

}  // namespace qtk
