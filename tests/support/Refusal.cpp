// The verdicts of the walk's table tests.
#include "Refusal.h"

#include <cerrno>

#include "files/PathWalk.h"
#include "inifile/IniFile.h"

namespace halvora::test {

std::string Refusal(const std::function<void()>& AUse) {
  try {
    AUse();
    return "";
  } catch (const platform::UntrustedPathError& e) {
    return e.Reason();
  } catch (const platform::IniFileError& e) {
    // An IniFileError with ENOENT, for example, gives "errno 2".
    return e.code().value() == EPERM ? e.what() : "errno " + std::to_string(e.code().value());
  } catch (const platform::FileError& e) {
    return "errno " + std::to_string(e.code().value());
  }
}

}  // namespace halvora::test
