// Who and where the program runs, for log lines, the production server's
// connection name and the user's own folders. The user comes from the
// password database by the effective user id, so a service started by systemd
// is named as the account it really runs as; the home folder is $HOME when
// set. The computer name is cut to the short upper-case form that Windows
// peers use.
#include "system/SystemNames.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "paths/Paths.h"

namespace platform {
namespace {

// One field of the effective user's password entry; "" when there is none.
std::string PasswordField(char* passwd::*AField) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry {};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->*AField == nullptr)
    return "";
  return result->*AField;
}

}  // namespace

std::string CurrentUserName() { return PasswordField(&passwd::pw_name); }

std::string HomeFolder() {
  const std::string home = EnvOr("HOME", "");
  return home.empty() ? PasswordField(&passwd::pw_dir) : home;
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
