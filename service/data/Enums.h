// The configuration file halvora.conf and the service's constant tables.
//
// halvora.conf lies beside the program. It is one JSON object whose sections
// ("halvora", "Paths", "Sources", "Producers", "Processes") are objects; the
// entries of "Sources", "Producers" and "Processes" are members named by
// their ids and are visited in file order. Every thread reads the file anew
// through ReadConfigFile whenever it needs a value; nothing is cached.
//
// Reading values: a missing section or entry reads as an empty object; a
// missing string as "", integer as 0, boolean as false. Values of another
// kind than asked for read as near as they sensibly can: a number or boolean
// asked for as text gives its JSON text; a text asked for as an integer or
// boolean gives its number ("45") or truth ("true", "false", any case) when
// it holds one whole, else 0 or false; a real as an integer is truncated; a
// number as a boolean is true unless 0; null and objects read as missing.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvora {

using TJsonObject = nlohmann::ordered_json;

// The full name of halvora.conf: the program's folder and "halvora.conf".
std::string ConfigFileName();
// Points ConfigFileName at another file for the rest of the process, or back
// at the default for empty text. Tests only: the program never moves it.
void OverrideConfigFileName(const std::string& AFileName);

// Reads ConfigFileName anew and returns its whole object. A missing file is
// an empty object. A file that cannot be read, is no JSON object or nests
// deeper than qtk::JsonMaxDepth levels may be in the middle of being
// rewritten, so it gets three tries 500 ms apart (the last one also followed
// by the pause) before qtk::Exception "Misslyckades hämta inställningarna"
// is raised. A service running as root reads only a file that root owns and
// no one else may change (files/TrustedFile.h); any other is taken as one
// that cannot be read, and an error line names it and says why before the
// exception is raised. The text is decoded
// by byte-order mark, else as UTF-8 when valid, else as Windows-1252.
TJsonObject ReadConfigFile();

// The member AName of AObject as an object; an empty object when missing or
// not an object.
const TJsonObject& ConfigObject(const TJsonObject& AObject, const std::string& AName);
std::string ConfigString(const TJsonObject& AObject, const std::string& AName);
int64_t ConfigInteger(const TJsonObject& AObject, const std::string& AName);
bool ConfigBoolean(const TJsonObject& AObject, const std::string& AName);
// True for a member that exists and is not null ("if present").
bool ConfigHas(const TJsonObject& AObject, const std::string& AName);
// "If present, else": the member when ConfigHas, else ADefault.
std::string ConfigStringOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault);
bool ConfigBooleanOr(const TJsonObject& AObject, const std::string& AName, bool ADefault);
// A path member, through the drive-letter mapping (platform::MapPath); the
// default, a built-in constant, is mapped as well. Raises for a UNC path.
std::string ConfigPath(const TJsonObject& AObject, const std::string& AName);
std::string ConfigPathOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault);
// A folder member as ConfigPath and ConfigPathOr give it, but one that is no
// absolute path once mapped ("12345" would lie in whatever folder the
// service runs in) is refused: an error line names the member and its
// value, and the folder reads as "".
std::string ConfigFolder(const TJsonObject& AObject, const std::string& AName);
std::string ConfigFolderOr(const TJsonObject& AObject, const std::string& AName, const std::string& ADefault);
// The work folder of a producer whose "Work Folder" is blank: one of its own,
// "halvora-work-<id>", in the service's state folder
// (platform::ServiceStateFolder), where only root can make a name, so that
// no other user can take it first and every run of the service finds the
// work copies of the one before.
std::string DefaultWorkFolder(const std::string& AProducerId);
// The mode of the state folder and of a default work folder when the
// service makes them: the device software, which runs as another user,
// reads the work copies there.
inline constexpr unsigned DefaultWorkFolderMode = 0755;
// Makes the state folder and DefaultWorkFolder(AProducerId) in it, or finds
// them again, each a closed folder (files/ClosedFolder.h); the state folder's
// own parent gets no sticky-folder exception either. Raises
// platform::UntrustedPathError for one that someone else could have put
// there or could change, and FileError when one cannot be made.
void MakeDefaultWorkFolder(const std::string& AProducerId);
// Whether both are there and closed, without making anything.
bool HasDefaultWorkFolder(const std::string& AProducerId);
// The work folder of the "Producers" member AProducerId, whose entry is
// AEntry: its mapped "Work Folder" as ConfigFolder gives it, or, when that is
// blank, DefaultWorkFolder. Raises for one that cannot be mapped (a network
// path).
std::string ProducerWorkFolder(const std::string& AProducerId, const TJsonObject& AEntry);
// ProducerWorkFolder of each entry of "Producers", in the configuration's
// order; a default one only when HasDefaultWorkFolder. One that cannot be
// mapped is left out, and AOnError is told of it with the producer's id.
std::vector<std::string> ProducerWorkFolders(
    const TJsonObject& AConfig, const std::function<void(const std::string&, const std::exception&)>& AOnError);

// A configured "Check Interval" in seconds as the thread's interval in
// milliseconds: 0 means 30000; a value below 1 or above 2147483 seconds is
// clamped into that range, with a warning, instead of wrapping.
uint32_t CheckIntervalMilliSecs(int64_t ASeconds);
// Seconds as milliseconds, in 32-bit arithmetic as the file's readers use.
int32_t SecondsToMilliSecs(int64_t ASeconds);

// The type GUIDs of the manager's children, compared exactly as text.
inline constexpr const char* KVBBooksSourceTypeId = "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}";
inline constexpr const char* CleanupProcessTypeId = "{688297A7-22F5-4E89-8C89-042A7AEA290E}";

struct TCodeCaption {
  const char* Code;
  const char* Caption;
};

inline constexpr std::array<TCodeCaption, 5> MediaTypes{{
    {"CDR", "CD"},
    {"DVDR", "DVD"},
    {"DVDR-DL", "DVD Dual Layer"},
    {"DVDR-BD", "BluRay"},
    {"DVDR-DB-DL", "BluRay Dual Layer"},
}};

inline constexpr std::array<TCodeCaption, 8> JobTypes{{
    {"ISO", "Image File"},
    {"Folder", "Folder"},
    {"File", "File"},
    {"FileList", "File List"},
    {"Zip", "Zip file"},
    {"CAB", "Cabinette file"},
    {"Audio", "Audio"},
    {"Copy", "Copy disk"},
}};

}  // namespace halvora
