// A small file-backed registry: keys, string values and 32-bit integers.
//
// HKEY_LOCAL_MACHINE lives under $HALVORA_REGISTRY_ROOT (default
// /var/lib/halvora/registry) and is writable by whoever may write there,
// which by default is root alone. HKEY_CURRENT_USER lives under
// $XDG_CONFIG_HOME/halvora/registry (default ~/.config/halvora/registry).
// A key is a folder; its values are one file in it, replaced whole on every
// write (temporary name, then rename), so a reader sees the old values or
// the new ones. Key and value names are matched without regard to the case
// of A to Z and keep the spelling of their first writer. Writes within one
// process are serialised.
//
// Two kinds of value are also reflected where Linux reads them:
// - SYSTEM\CurrentControlSet\Services\<name>\Description (machine) becomes
//   the systemd drop-in <systemd dir>/<name>.service.d/description.conf,
//   [Unit] Description=..., the systemd dir being $HALVORA_SYSTEMD_DIR or
//   /etc/systemd/system. Where the key also holds a DisplayName, as an
//   installed service's key does, Description= is "<DisplayName>: <Description>",
//   so that systemd shows both; without a Description there is no drop-in;
// - each value of Software\Microsoft\Windows\CurrentVersion\Run (current
//   user) becomes $XDG_CONFIG_HOME/autostart/<value name>.desktop with
//   Exec= set to the value's command line in desktop-entry quoting. That key
//   exists on every account: opening it creates it and the autostart folder.
// The reflection is written first; when it fails the value is not stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

enum class THive { LocalMachine, CurrentUser };

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder that holds a hive.
std::string HiveFolder(THive AHive);

class TRegistryKey {
 public:
  // AKeyPath names the key with "\" between its names. Returns null when the
  // key is missing (and ACreate is clear), cannot be created, or is not
  // writable while AWrite is set. A name that is ".", ".." or holds a "/"
  // makes a key that cannot be opened.
  static std::unique_ptr<TRegistryKey> Open(THive AHive, const std::string& AKeyPath, bool ACreate, bool AWrite);

  std::optional<std::string> ReadString(const std::string& AName) const;
  std::optional<uint32_t> ReadInteger(const std::string& AName) const;
  bool ValueExists(const std::string& AName) const;
  std::vector<std::string> ValueNames() const;

  // Raise RegistryError "Failed to set data for '<name>'" with the reason.
  void WriteString(const std::string& AName, const std::string& AValue);
  void WriteInteger(const std::string& AName, uint32_t AValue);
  // False when there was no such value; RegistryError when it stays.
  bool DeleteValue(const std::string& AName);

  const std::string& Folder() const { return FFolder; }

 private:
  struct TValue {
    std::string Name;
    bool IsInteger = false;
    std::string Text;
    uint32_t Number = 0;
  };
  enum class TReflection { None, ServiceDescription, AutoStart };

  TRegistryKey(THive AHive, std::vector<std::string> ANames, std::string AFolder);
  std::vector<TValue> Load() const;
  void Store(const std::vector<TValue>& AValues, const std::string& AName);
  void Write(TValue AValue);
  TReflection ReflectionOf(const std::string& AValueName) const;
  // Writes, or with ADeleted removes, what Linux reads of the value AName,
  // from the key's values AValues as they are to be stored.
  void Reflect(const std::vector<TValue>& AValues, const std::string& AName, bool ADeleted);
  static std::string TextOf(const TValue& AValue);

  THive FHive;
  std::vector<std::string> FNames;  // as found on disk
  std::string FFolder;
};

// Where systemd units are installed: $HALVORA_SYSTEMD_DIR, else
// /etc/systemd/system; no trailing "/".
std::string SystemdFolder();

// A text as the value of a systemd unit setting: "%" doubled (systemd
// expands specifiers) and line breaks as blanks.
std::string SystemdValue(const std::string& AText);

// The "Description" and "DisplayName" values of the machine key
// SYSTEM\CurrentControlSet\Services\<AServiceName>, which are also the
// service's systemd drop-in (see above). Write: false when the key cannot be
// opened for writing; RegistryError when the value cannot be written.
// DeleteServiceKey removes both values and the drop-in file, where they
// exist, and then the key and each key above it that is left empty, down to
// the hive's folder, which stays; RegistryError when a value or the drop-in
// stays.
bool WriteServiceDescription(const std::string& AServiceName, const std::string& ADescription);
bool WriteServiceDisplayName(const std::string& AServiceName, const std::string& ADisplayName);
void DeleteServiceKey(const std::string& AServiceName);

// The desktop-entry form of a command line (Exec=): the line is split into
// arguments at blanks outside double quotes (two quotes inside quotes stand
// for one quote of the argument), and each argument that holds a
// reserved character is quoted; "%" is doubled and "\" escaped as the
// string rule wants.
std::string DesktopExecLine(const std::string& ACommandLine);

}  // namespace platform
