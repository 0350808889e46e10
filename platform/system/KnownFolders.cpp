// The user's Downloads and Documents folders, which the download add-on takes
// its default download folder from. user-dirs.dirs is read by the quoting
// rules its writers use, without running a shell, so a folder that the
// desktop user renamed is found; a folder is given only when it exists, so
// that a caller can always fall back to its next choice.
#include "system/KnownFolders.h"

#include <fstream>

#include "files/Files.h"
#include "paths/Paths.h"
#include "system/SystemNames.h"

namespace platform {
namespace {

struct TFolderNames {
  const char* Key;       // in user-dirs.dirs
  const char* Fallback;  // under the home folder
};

TFolderNames NamesOf(TKnownFolder AFolder) {
  switch (AFolder) {
    case TKnownFolder::Downloads: return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case TKnownFolder::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
  }
  return {"", ""};
}

std::string ConfigHome(const std::string& AHome) {
  const std::string configured = EnvOr("XDG_CONFIG_HOME", "");
  // The base-directory rules ignore a relative value.
  if (configured.starts_with('/')) return configured;
  return AHome.empty() ? std::string() : AHome + "/.config";
}

// The value of one line of user-dirs.dirs: "$HOME/Name" or "/absolute" in
// double quotes, a backslash taking the next character literally. The file
// is read by the shell, so an unquoted value is taken up to the first
// blank. False for anything else; the home folder is put in for "$HOME".
bool ParseValue(const std::string& AText, const std::string& AHome, std::string& AValue) {
  std::string value;
  if (AText.starts_with('"')) {
    size_t i = 1;
    for (; i < AText.size() && AText[i] != '"'; ++i) {
      if (AText[i] == '\\' && i + 1 < AText.size()) ++i;
      value += AText[i];
    }
    if (i >= AText.size()) return false;
  } else {
    value = AText.substr(0, AText.find_first_of(" \t"));
  }
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    if (AHome.empty()) return false;
    value = AHome + value.substr(5);
  }
  if (!value.starts_with('/')) return false;
  while (value.size() > 1 && value.ends_with('/')) value.pop_back();
  AValue = value;
  return true;
}

// The folder that user-dirs.dirs names under AKey (its last line wins, as
// in the shell); "" when it names none.
std::string FromUserDirs(const char* AKey, const std::string& AHome) {
  const std::string configHome = ConfigHome(AHome);
  if (configHome.empty()) return "";
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line, found;
  const std::string key = std::string(AKey) + "=";
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value;
    if (ParseValue(line.substr(start + key.size()), AHome, value)) found = value;
  }
  return found;
}

}  // namespace

std::string KnownFolderPath(TKnownFolder AFolder) {
  const TFolderNames names = NamesOf(AFolder);
  std::string home = HomeFolder();
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  std::string folder = FromUserDirs(names.Key, home);
  if (folder.empty() && !home.empty()) folder = (home == "/" ? "" : home) + "/" + names.Fallback;
  return DirectoryExists(folder) ? folder : "";
}

}  // namespace platform
