// ApplicationFolder: the program's own folder, beside which halvora.conf, the
// log files and the device libraries are looked for. It is found once, from
// the executable, and then kept, so every call gives the same folder whatever
// the working folder has become.
#include "QTK.Enums.h"

#include "paths/Paths.h"

namespace qtk {

const std::string& ApplicationFolder() {
  static const std::string folder = platform::ExecutableFolder();
  return folder;
}

}  // namespace qtk
