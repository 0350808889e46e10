// halvora.conf and the service's constant tables. Nothing is cached: every
// call reads the file anew. The configuration program replaces the file by a
// rename, so readers need no lock, and a read that fails anyway (a file in
// the middle of a change by other means) is tried again before it raises.
// Values of an unexpected JSON kind are converted as far as they sensibly go
// rather than raised over.
#include "Enums.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "QTK.Clock.h"
#include "QTK.Enums.h"
#include "QTK.Exception.h"
#include "QTK.Json.h"
#include "QTK.Log.h"
#include "codepage/Codepage.h"
#include "QTK.SysUtils.h"
#include "files/ClosedFolder.h"
#include "files/Files.h"
#include "files/TrustedFile.h"
#include "paths/Paths.h"

namespace halvora {
namespace {

std::mutex& ConfigNameLock() {
  static std::mutex m;
  return m;
}

std::string& ConfigNameOverride() {
  static std::string name;
  return name;
}

enum class TAttempt { Read, Missing, Failed };

// ARefusal gets why a service running as root does not read the file, when
// that is why the attempt failed.
TAttempt TryRead(const std::string& AFileName, TJsonObject& AResult, std::string& ARefusal) {
  // The configuration program replaces the file whole by a rename, so a
  // reader sees the old file or the new one and needs no lock.
  std::string bytes;
  ARefusal.clear();
  try {
    bytes = platform::ReadCheckedFileBytes(AFileName);
  } catch (const platform::UntrustedPathError& e) {
    ARefusal = e.Reason();
    return TAttempt::Failed;
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    return error == ENOENT || error == ENOTDIR ? TAttempt::Missing : TAttempt::Failed;
  }
  try {
    // A file nested too deep is one that cannot be parsed.
    TJsonObject tree = qtk::ParseJson(platform::DecodeText(bytes));
    if (!tree.is_object()) return TAttempt::Failed;
    AResult = std::move(tree);
    return TAttempt::Read;
  } catch (...) {
    return TAttempt::Failed;
  }
}

const TJsonObject* Member(const TJsonObject& AObject, const std::string& AName) {
  if (!AObject.is_object()) return nullptr;
  const auto it = AObject.find(AName);
  return (it == AObject.end() || it->is_null()) ? nullptr : &*it;
}

bool WholeInteger(const std::string& AText, int64_t& AValue) {
  if (AText.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(AText.c_str(), &end, 10);
  if (errno != 0 || end == AText.c_str() || *end != '\0') return false;
  AValue = v;
  return true;
}

}  // namespace

std::string ConfigFileName() {
  static const std::string beside_program = qtk::ApplicationFolder() + "halvora.conf";
  std::lock_guard<std::mutex> g(ConfigNameLock());
  return ConfigNameOverride().empty() ? beside_program : ConfigNameOverride();
}

void OverrideConfigFileName(const std::string& AFileName) {
  std::lock_guard<std::mutex> g(ConfigNameLock());
  ConfigNameOverride() = AFileName;
}

TJsonObject ReadConfigFile() {
  const std::string name = ConfigFileName();
  std::string refusal;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TJsonObject tree;
    switch (TryRead(name, tree, refusal)) {
      case TAttempt::Read:
        return tree;
      case TAttempt::Missing:
        return TJsonObject::object();
      case TAttempt::Failed:
        qtk::Sleep(500);
        break;
    }
  }
  if (!refusal.empty())
    qtk::Log()->Send(qtk::TLogLevel::Error, "Refusing the configuration file %s, so no settings are read: %s",
                     {name, refusal});
  throw qtk::Exception("Misslyckades hämta inställningarna");
}

const TJsonObject& ConfigObject(const TJsonObject& AObject, const std::string& AName) {
  static const TJsonObject empty = TJsonObject::object();
  const TJsonObject* m = Member(AObject, AName);
  return (m != nullptr && m->is_object()) ? *m : empty;
}

std::string ConfigString(const TJsonObject& AObject, const std::string& AName) {
  const TJsonObject* m = Member(AObject, AName);
  if (m == nullptr || m->is_object() || m->is_array()) return "";
  if (m->is_string()) return m->get<std::string>();
  return m->dump();
}

int64_t ConfigInteger(const TJsonObject& AObject, const std::string& AName) {
  const TJsonObject* m = Member(AObject, AName);
  if (m == nullptr) return 0;
  if (m->is_number_unsigned()) {
    const uint64_t v = m->get<uint64_t>();
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  if (m->is_number_float()) {
    const double v = m->get<double>();
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
  }
  if (m->is_boolean()) return m->get<bool>() ? 1 : 0;
  int64_t v = 0;
  if (m->is_string() && WholeInteger(m->get<std::string>(), v)) return v;
  return 0;
}

bool ConfigBoolean(const TJsonObject& AObject, const std::string& AName) {
  const TJsonObject* m = Member(AObject, AName);
  if (m == nullptr) return false;
  if (m->is_boolean()) return m->get<bool>();
  if (m->is_number()) return m->get<double>() != 0.0;
  if (m->is_string()) return platform::SameTextAZ(m->get<std::string>(), "true");
  return false;
}

bool ConfigHas(const TJsonObject& AObject, const std::string& AName) { return Member(AObject, AName) != nullptr; }

std::string ConfigStringOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault) {
  return ConfigHas(AObject, AName) ? ConfigString(AObject, AName) : ADefault;
}

bool ConfigBooleanOr(const TJsonObject& AObject, const std::string& AName, bool ADefault) {
  return ConfigHas(AObject, AName) ? ConfigBoolean(AObject, AName) : ADefault;
}

std::string ConfigPath(const TJsonObject& AObject, const std::string& AName) {
  return platform::MapPath(ConfigString(AObject, AName));
}

std::string ConfigPathOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault) {
  return platform::MapPath(ConfigStringOr(AObject, AName, ADefault));
}

namespace {

std::string AbsoluteFolder(const std::string& AName, const std::string& AFolder) {
  if (platform::IsBlank(AFolder) || AFolder.starts_with('/')) return AFolder;
  qtk::Log()->Send(qtk::TLogLevel::Error, "The setting \"%s\" is no absolute path and is taken as empty: %s",
                   {AName, AFolder});
  return "";
}

}  // namespace

std::string ConfigFolder(const TJsonObject& AObject, const std::string& AName) {
  return AbsoluteFolder(AName, ConfigPath(AObject, AName));
}

std::string ConfigFolderOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault) {
  return AbsoluteFolder(AName, ConfigPathOr(AObject, AName, ADefault));
}

std::string DefaultWorkFolder(const std::string& AProducerId) {
  // Every byte but a letter, a digit, "-" and "_" as %XX: no id gives a "/",
  // and no two ids give one name.
  static const char* const Hex = "0123456789ABCDEF";
  std::string name = "halvora-work-";
  for (const unsigned char c : AProducerId) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += Hex[c >> 4];
      name += Hex[c & 15];
    }
  }
  return qtk::IncludeTrailingPathDelimiter(platform::ServiceStateFolder()) + name;
}

// Two walks, so that the state folder is judged as the last step of one: its
// parent then gets no sticky-folder exception, since the service may have to
// make the state folder there.
void MakeDefaultWorkFolder(const std::string& AProducerId) {
  platform::MakeClosedFolder(platform::ServiceStateFolder(), DefaultWorkFolderMode);
  platform::MakeClosedFolder(DefaultWorkFolder(AProducerId), DefaultWorkFolderMode);
}

bool HasDefaultWorkFolder(const std::string& AProducerId) {
  return platform::IsClosedFolder(platform::ServiceStateFolder()) &&
         platform::IsClosedFolder(DefaultWorkFolder(AProducerId));
}

std::string ProducerWorkFolder(const std::string& AProducerId, const TJsonObject& AEntry) {
  const std::string folder = ConfigFolder(AEntry, "Work Folder");
  return platform::IsBlank(folder) ? DefaultWorkFolder(AProducerId) : folder;
}

std::vector<std::string> ProducerWorkFolders(
    const TJsonObject& AConfig, const std::function<void(const std::string&, const std::exception&)>& AOnError) {
  std::vector<std::string> folders;
  for (const auto& [id, entry] : ConfigObject(AConfig, "Producers").items()) {
    try {
      const std::string folder = ProducerWorkFolder(id, entry);
      // A default one that is not closed is no producer's: it is refused
      // when a producer would work in it, and never cleared.
      if (folder != DefaultWorkFolder(id) || HasDefaultWorkFolder(id)) folders.push_back(folder);
    } catch (const std::exception& e) {
      AOnError(id, e);
    }
  }
  return folders;
}

int32_t SecondsToMilliSecs(int64_t ASeconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(ASeconds) * 1000u);
}

uint32_t CheckIntervalMilliSecs(int64_t ASeconds) {
  constexpr int64_t max_seconds = INT32_MAX / 1000;  // 2147483
  if (ASeconds == 0) return 30000;
  const int64_t seconds = ASeconds < 1 ? 1 : (ASeconds > max_seconds ? max_seconds : ASeconds);
  if (seconds != ASeconds) {
    qtk::Log()->Send(qtk::TLogLevel::Warning, "Check Interval %d ligger utanför 1 till %d sekunder, använder %d",
                     {ASeconds, max_seconds, seconds});
  }
  return static_cast<uint32_t>(seconds * 1000);
}

}  // namespace halvora
