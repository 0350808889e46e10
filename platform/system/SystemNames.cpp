// The effective user's login name and the short host name.
#include "system/SystemNames.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace platform {

std::string CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry {};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
    return "";
  return result->pw_name;
}

std::string ComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string text = name;
  text = text.substr(0, text.find('.'));
  if (text.size() > 15) text.resize(15);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace platform
