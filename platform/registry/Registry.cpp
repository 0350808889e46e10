// The registry store: the framework's Windows-style settings kept as plain
// files, one folder a key and one ".values" file in it, in a text form close
// to exported registry files:
//   "Description"="Halvora Service"
//   "TypesSupported"=dword:00000007
//
// Every write replaces the ".values" file whole under one lock, so readers
// need none. The values that Linux reads elsewhere, a service's display name
// and description and an entry that starts a program at logon, are first
// written to their systemd drop-in or desktop file, escaped for that format,
// and only then stored, so that the store never holds a value that systemd
// or the desktop does not see.
#include "registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>

#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "paths/Paths.h"

namespace platform {
namespace {

// The file that holds a key's values, inside the key's folder. UsableName refuses this name, so no
// key folder and no autostart entry can take it.
constexpr const char* kValuesFile = ".values";

// One lock serves every key in this process. Write and DeleteValue each hold it from Load through
// Store, so two threads cannot both read the old values and have the second store drop the first
// one's change.
std::mutex gWriteLock;

// Each name becomes one folder or file name under its parent. An empty name, ".", "..", a "/" or a
// NUL would name another place or cut short the path the system is given. Open returns null for
// such a key, and Write refuses such an autostart value name.
bool UsableName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos &&
         AName.find('\0') == std::string::npos && AName != kValuesFile;
}

// Splits on "\" only and drops empty names, so "\Software\\Run\" gives {"Software", "Run"}. A "/"
// stays inside its name, and UsableName then refuses that name.
std::vector<std::string> SplitKeyPath(const std::string& APath) {
  std::vector<std::string> names;
  std::string current;
  for (char c : APath) {
    if (c == '\\') {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names.push_back(current);
  return names;
}

// An empty or unset XDG_CONFIG_HOME falls back to $HOME/.config, and an unset HOME falls back to
// /root/.config. The user hive and the autostart folder both derive from this.
std::string ConfigHome() {
  std::string home = EnvOr("XDG_CONFIG_HOME", "");
  return home.empty() ? EnvOr("HOME", "/root") + "/.config" : home;
}

std::string AutostartFolder() { return ConfigHome() + "/autostart"; }

// True only when ANames is exactly APath followed by AExtra more names. Each name of APath is
// compared after LowerAZ, so APath must be written in lower case. Example: {"SYSTEM",
// "CurrentControlSet", "Services", "svc"} matches {"system", "currentcontrolset", "services"} with
// AExtra 1.
bool IsKey(const std::vector<std::string>& ANames, std::initializer_list<const char*> APath, size_t AExtra) {
  if (ANames.size() != APath.size() + AExtra) return false;
  size_t i = 0;
  for (const char* name : APath)
    if (LowerAZ(ANames[i++]) != name) return false;
  return true;
}

// Only the current user's Run key itself is reflected to autostart. Its subkeys are not (AExtra
// 0).
bool IsRunKey(THive AHive, const std::vector<std::string>& ANames) {
  return AHive == THive::CurrentUser && IsKey(ANames, {"software", "microsoft", "windows", "currentversion", "run"}, 0);
}

// The entry of AFolder whose name equals AName up to the case of A to Z.
std::string FindEntry(const std::string& AFolder, const std::string& AName) {
  // An exact spelling is tried first with lstat, so it needs no listing. Otherwise the first entry
  // in listing order that matches up to A-Z case wins. An empty result means none was found, since
  // no entry has an empty name. A folder that cannot be listed leaves ec set and yields nothing.
  struct stat st {};
  if (::lstat((AFolder + "/" + AName).c_str(), &st) == 0) return AName;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (SameTextAZ(name, AName)) return name;
  }
  return "";
}


// A file that is already missing counts as removed, so removing a reflection twice is not an
// error. Any other unlink failure raises FileError with the Delete step.
void RemoveFile(const std::string& AFile) {
  if (::unlink(AFile.c_str()) != 0 && errno != ENOENT) throw FileError(TFileStep::Delete, errno, AFile);
}

// Backslash and quote are escaped, and line breaks are written as \n and \r. This keeps each value
// on one line of the values file, which Load reads line by line; Unquote reverses it.
std::string Quote(const std::string& AText) {
  std::string out = "\"";
  for (char c : AText) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text at APos; false when the line is malformed.
bool Unquote(const std::string& ALine, size_t& APos, std::string& AOut) {
  // For the line "a\"b"=dword:1, this yields a"b and leaves APos on the "=". Any other escaped
  // character is taken as itself. A line that ends before the closing quote is malformed.
  if (APos >= ALine.size() || ALine[APos] != '"') return false;
  AOut.clear();
  for (++APos; APos < ALine.size(); ++APos) {
    char c = ALine[APos];
    if (c == '"') {
      ++APos;
      return true;
    }
    if (c == '\\' && APos + 1 < ALine.size()) {
      c = ALine[++APos];
      if (c == 'n') c = '\n';
      else if (c == 'r') c = '\r';
    }
    AOut += c;
  }
  return false;
}

// The desktop-entry string rule: "\" and line breaks escaped.
std::string EscapeDesktopString(const std::string& AText) {
  // Unlike Quote, this leaves double quotes as they are and also escapes tabs.
  std::string out;
  for (char c : AText) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// The one message form for a value that could not be set, whether its name, its reflection or the
// store failed.
[[noreturn]] void FailSet(const std::string& AName, const std::string& AReason) {
  throw RegistryError("Failed to set data for '" + AName + "': " + AReason);
}

}  // namespace

// Read at every call, so a change to the variable takes effect on the next call.
std::string SystemdFolder() { return EnvOr("HALVORA_SYSTEMD_DIR", "/etc/systemd/system"); }

// Example: "100% up\nnow" becomes "100%% up now".
std::string SystemdValue(const std::string& AText) {
  std::string out;
  for (char c : AText) {
    if (c == '%') out += "%%";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

// The machine key whose Description and DisplayName ReflectionOf maps to the service's drop-in.
static std::string ServiceKeyPath(const std::string& AServiceName) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + AServiceName;
}

bool WriteServiceDescription(const std::string& AServiceName, const std::string& ADescription) {
  // Opened with create and write, so a missing key is made. Null means a folder could not be made
  // or the key is not writable, and that is reported as false.
  auto key = TRegistryKey::Open(THive::LocalMachine, ServiceKeyPath(AServiceName), true, true);
  if (!key) return false;
  key->WriteString("Description", ADescription);
  return true;
}

bool WriteServiceDisplayName(const std::string& AServiceName, const std::string& ADisplayName) {
  auto key = TRegistryKey::Open(THive::LocalMachine, ServiceKeyPath(AServiceName), true, true);
  if (!key) return false;
  key->WriteString("DisplayName", ADisplayName);
  return true;
}

void DeleteServiceKey(const std::string& AServiceName) {
  // Opened without create, so a missing key leaves only the drop-in to remove.
  if (auto key = TRegistryKey::Open(THive::LocalMachine, ServiceKeyPath(AServiceName), false, true)) {
    key->DeleteValue("Description");
    key->DeleteValue("DisplayName");
    // The key and the keys above it that hold nothing else go too, down to
    // the hive's own folder: they were made for this service.
    if (key->ValueNames().empty()) {
      std::string folder = key->Folder();
      RemoveFile(folder + "/" + kValuesFile);
      // rmdir removes only empty folders, so the climb stops at the first key that still holds a
      // subkey or a values file. Each step cuts the last "/name". Example: from .../Services/svc
      // it goes to Services, then CurrentControlSet, and never reaches the hive's own length.
      const std::string hive = HiveFolder(THive::LocalMachine);
      while (folder.size() > hive.size() && ::rmdir(folder.c_str()) == 0) folder.resize(folder.rfind('/'));
    }
  }
  // The drop-in also goes where the value is gone or was never stored here.
  try {
    RemoveFile(SystemdFolder() + "/" + AServiceName + ".service.d/description.conf");
  } catch (const std::system_error& e) {
    // The message names Description because the drop-in is that value's reflection.
    throw RegistryError("Failed to delete value 'Description': " + e.code().message());
  }
}

// LocalMachine goes under HALVORA_REGISTRY_ROOT; any other hive goes under the user's config home.
std::string HiveFolder(THive AHive) {
  if (AHive == THive::LocalMachine) return EnvOr("HALVORA_REGISTRY_ROOT", "/var/lib/halvora/registry");
  return ConfigHome() + "/halvora/registry";
}

std::string DesktopExecLine(const std::string& ACommandLine) {
  std::vector<std::string> arguments;
  std::string current;
  // quoted flips at each lone quote. any records that an argument has begun, so "" yields an empty
  // argument while a run of blanks yields none. Example: app "a b" "" gives app, a b and an empty
  // argument.
  bool quoted = false, any = false;
  for (size_t i = 0; i < ACommandLine.size(); ++i) {
    const char c = ACommandLine[i];
    if (c == '"' && quoted && i + 1 < ACommandLine.size() && ACommandLine[i + 1] == '"') {
      // A doubled quote inside quotes is one quote of the argument.
      current += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);

  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string line;
  for (const auto& argument : arguments) {
    std::string word;
    if (argument.empty() || argument.find_first_of(reserved) != std::string::npos) {
      word = "\"";
      for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') word += '\\';
        word += c;
      }
      word += "\"";
    } else {
      word = argument;
    }
    // "%" is doubled after quoting, since Exec expands % codes. EscapeDesktopString then doubles
    // each "\" again, so one "\" of an argument ends up as four. Example: a\b becomes "a\\b" and
    // then "a\\\\b".
    std::string escaped;
    for (char c : word) {
      if (c == '%') escaped += "%%";
      else escaped += c;
    }
    if (!line.empty()) line += ' ';
    line += EscapeDesktopString(escaped);
  }
  return line;
}

TRegistryKey::TRegistryKey(THive AHive, std::vector<std::string> ANames, std::string AFolder)
    : FHive(AHive), FNames(std::move(ANames)), FFolder(std::move(AFolder)) {}

std::unique_ptr<TRegistryKey> TRegistryKey::Open(THive AHive, const std::string& AKeyPath, bool ACreate, bool AWrite) {
  // Every name is checked before anything is made, so a refused path creates no folders.
  const std::vector<std::string> wanted = SplitKeyPath(AKeyPath);
  for (const auto& name : wanted)
    if (!UsableName(name)) return nullptr;
  const bool runKey = IsRunKey(AHive, wanted);
  // The Run key is created on open even when ACreate is clear.
  const bool create = ACreate || runKey;

  std::string folder = HiveFolder(AHive);
  if (!DirectoryExists(folder)) {
    if (!create) return nullptr;
    try {
      ForceDirectories(folder);
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
  std::vector<std::string> names;
  for (const auto& name : wanted) {
    // Each level is looked up without regard to A-Z case, so an existing folder keeps its
    // spelling. A missing folder is made as written. EEXIST is accepted, since another writer may
    // make it between the lookup and mkdir.
    std::string found = FindEntry(folder, name);
    if (found.empty()) {
      if (!create) return nullptr;
      if (::mkdir((folder + "/" + name).c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
      found = name;
    }
    folder += "/" + found;
    // A match may be a file rather than a folder, and then the key cannot be opened.
    if (!DirectoryExists(folder)) return nullptr;
    names.push_back(found);
  }
  // Write access is checked with the effective IDs, on the key's own folder only.
  if (AWrite && ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
  if (runKey) {
    try {
      ForceDirectories(AutostartFolder());
    } catch (const std::system_error&) {
      // Written, and reported, when a value is stored.
    }
  }
  return std::unique_ptr<TRegistryKey>(new TRegistryKey(AHive, std::move(names), std::move(folder)));
}

std::vector<TRegistryKey::TValue> TRegistryKey::Load() const {
  std::vector<TValue> values;
  std::string text;
  try {
    text = ReadFileBytes(FFolder + "/" + kValuesFile);
  } catch (const std::system_error&) {
    // A key without a values file has no values; one that cannot be read
    // shows none either.
    return values;
  }
  std::istringstream in(text);
  std::string line;
  // A line that does not parse is skipped. A dword takes the hex digits after "dword:" as strtoul
  // reads them, so no digits reads as 0.
  while (std::getline(in, line)) {
    TValue value;
    size_t pos = 0;
    if (!Unquote(line, pos, value.Name) || pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    if (line.compare(pos, 6, "dword:") == 0) {
      value.IsInteger = true;
      value.Number = static_cast<uint32_t>(std::strtoul(line.c_str() + pos + 6, nullptr, 16));
    } else if (!Unquote(line, pos, value.Text)) {
      continue;
    }
    values.push_back(std::move(value));
  }
  return values;
}

void TRegistryKey::Store(const std::vector<TValue>& AValues, const std::string& AName) {
  std::ostringstream out;
  for (const auto& value : AValues) {
    out << Quote(value.Name) << '=';
    if (value.IsInteger) {
      char hex[16];
      // "dword:" plus eight hex digits and the NUL fit in 16 bytes. Example: 7 is written as
      // dword:00000007, the form Load reads back.
      std::snprintf(hex, sizeof hex, "dword:%08x", value.Number);
      out << hex;
    } else {
      out << Quote(value.Text);
    }
    out << '\n';
  }
  try {
    ReplaceFileContents(FFolder + "/" + kValuesFile, out.str());
  } catch (const std::system_error& e) {
    FailSet(AName, e.code().message());
  }
}

TRegistryKey::TReflection TRegistryKey::ReflectionOf(const std::string& AValueName) const {
  // The service drop-in applies only to a key exactly one level below Services, and only to these
  // two value names.
  if (FHive == THive::LocalMachine && IsKey(FNames, {"system", "currentcontrolset", "services"}, 1) &&
      (LowerAZ(AValueName) == "description" || LowerAZ(AValueName) == "displayname"))
    return TReflection::ServiceDescription;
  if (IsRunKey(FHive, FNames)) return TReflection::AutoStart;
  return TReflection::None;
}

std::optional<std::string> TRegistryKey::ReadString(const std::string& AName) const {
  // Names are compared up to A-Z case. An integer reads as decimal text, so dword:00000010 reads
  // as "16".
  for (const auto& value : Load())
    if (SameTextAZ(value.Name, AName)) return value.IsInteger ? std::to_string(value.Number) : value.Text;
  return std::nullopt;
}

std::optional<uint32_t> TRegistryKey::ReadInteger(const std::string& AName) const {
  for (const auto& value : Load())
    if (SameTextAZ(value.Name, AName) && value.IsInteger) return value.Number;
  return std::nullopt;
}

bool TRegistryKey::ValueExists(const std::string& AName) const {
  for (const auto& value : Load())
    if (SameTextAZ(value.Name, AName)) return true;
  return false;
}

std::vector<std::string> TRegistryKey::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& value : Load()) names.push_back(value.Name);
  return names;
}

void TRegistryKey::WriteString(const std::string& AName, const std::string& AValue) {
  TValue value;
  value.Name = AName;
  value.Text = AValue;
  Write(std::move(value));
}

void TRegistryKey::WriteInteger(const std::string& AName, uint32_t AValue) {
  TValue value;
  value.Name = AName;
  value.IsInteger = true;
  value.Number = AValue;
  Write(std::move(value));
}

void TRegistryKey::Reflect(const std::vector<TValue>& AValues, const std::string& AName, bool ADeleted) {
  switch (ReflectionOf(AName)) {
    case TReflection::ServiceDescription: {
      // The drop-in's Description= is what "systemctl status" shows after
      // the unit's name: the display name first, as the unit itself has it,
      // then the description.
      const TValue* description = nullptr;
      const TValue* displayName = nullptr;
      for (const auto& value : AValues) {
        if (SameTextAZ(value.Name, "Description")) description = &value;
        if (SameTextAZ(value.Name, "DisplayName")) displayName = &value;
      }
      // FNames.back() is the service name as spelled on disk.
      const std::string dropIn = SystemdFolder() + "/" + FNames.back() + ".service.d";
      // Without a Description there is no drop-in. Writing DisplayName first makes none, and
      // deleting Description removes it.
      if (description == nullptr) {
        RemoveFile(dropIn + "/description.conf");
        break;
      }
      const std::string text = TextOf(*description);
      ForceDirectories(dropIn);
      ReplaceFileContents(dropIn + "/description.conf",
                          "[Unit]\nDescription=" +
                              SystemdValue(displayName == nullptr ? text : TextOf(*displayName) + ": " + text) + "\n");
      break;
    }
    case TReflection::AutoStart: {
      if (ADeleted) {
        RemoveFile(AutostartFolder() + "/" + AName + ".desktop");
        break;
      }
      const TValue* value = nullptr;
      for (const auto& v : AValues)
        if (v.Name == AName) value = &v;
      if (value == nullptr) break;
      ForceDirectories(AutostartFolder());
      ReplaceFileContents(AutostartFolder() + "/" + AName + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(AName) +
                              "\nExec=" + DesktopExecLine(TextOf(*value)) + "\nX-GNOME-Autostart-enabled=true\n");
      break;
    }
    case TReflection::None: break;
  }
}

std::string TRegistryKey::TextOf(const TValue& AValue) {
  return AValue.IsInteger ? std::to_string(AValue.Number) : AValue.Text;
}

void TRegistryKey::Write(TValue AValue) {
  std::lock_guard<std::mutex> lock(gWriteLock);
  // Checked before Load, so a refused name changes neither the store nor the autostart folder.
  if (ReflectionOf(AValue.Name) == TReflection::AutoStart && !UsableName(AValue.Name))
    FailSet(AValue.Name, "not a usable autostart name");
  std::vector<TValue> values = Load();
  bool replaced = false;
  for (auto& value : values) {
    if (SameTextAZ(value.Name, AValue.Name)) {
      // A replaced value keeps its first writer's spelling, which then flows into Reflect and the
      // desktop file's name.
      AValue.Name = value.Name;
      value = AValue;
      replaced = true;
    }
  }
  const std::string name = AValue.Name;
  if (!replaced) values.push_back(std::move(AValue));
  // The reflection is written before Store. When it fails, the values file stays as it was.
  try {
    Reflect(values, name, false);
  } catch (const std::system_error& e) {
    FailSet(name, e.code().message());
  }
  Store(values, name);
}

bool TRegistryKey::DeleteValue(const std::string& AName) {
  std::lock_guard<std::mutex> lock(gWriteLock);
  std::vector<TValue> values = Load();
  std::vector<TValue> kept;
  std::string found;
  for (auto& value : values) {
    if (SameTextAZ(value.Name, AName)) found = value.Name;
    else kept.push_back(std::move(value));
  }
  if (found.empty()) return false;
  try {
    // Reflect gets the values that are kept. Deleting DisplayName rewrites the drop-in with the
    // Description alone, and deleting Description removes the drop-in.
    Reflect(kept, found, true);
  } catch (const std::system_error& e) {
    throw RegistryError("Failed to delete value '" + found + "': " + e.code().message());
  }
  Store(kept, found);
  return true;
}

}  // namespace platform
