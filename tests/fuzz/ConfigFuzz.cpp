// halvora.conf as the service and the add-on read it, and the mapping of
// its paths. The input is the file.
//
// What holds for every input:
// - the service's reader gives a tree or raises its one error; every value
//   read from it as text is valid UTF-8, and the check interval of every
//   entry lies in its range;
// - every text of the tree, and the input itself, taken as a path: a
//   drive-letter path maps under its drive's folder of the drive root and
//   never leaves it, one that would leave it is refused, a path that begins
//   with two delimiters is refused as a share, and any other is used as it
//   is;
// - a producer without a work folder of its own gets one directly in the
//   temporary folder, and no two producers share one;
// - the add-on's folders are empty or absolute, and its rewrite of the two
//   folders keeps every other member of the file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Enums.h"
#include "Fuzz.h"
#include "HVVarmina.Common.h"
#include "QTK.Exception.h"
#include "QTK.Json.h"
#include "QTK.Log.h"
#include "ServiceFolder.h"
#include "codepage/Codepage.h"
#include "paths/Paths.h"

namespace {

namespace fs = std::filesystem;
using halvora::TJsonObject;
using halvora::fuzz::Shown;

struct TInstallation {
  TInstallation() {
    qtk::Log()->RemoveLogTarget("DEBUGSTR");
    Env.Set("HALVORA_DRIVE_ROOT", Folder / "drives");
    varmina::THalvoraFolders::OverrideConfigFileName(Config);
  }
  ~TInstallation() { varmina::THalvoraFolders::OverrideConfigFileName(""); }
  halvora::test::TServiceFolder Folder;
  halvora::test::TScopedEnv Env;
  const std::string Config = Folder / "halvora.conf";
  const std::string Rewritten = Folder / "rewritten.conf";
};

TInstallation& Installation() {
  static TInstallation installation;
  return installation;
}

bool IsDelimiter(char AChar) { return AChar == '/' || AChar == '\\'; }

// Whether APath, lexically and up to a NUL, stays inside AFolder.
bool Inside(const std::string& APath, const fs::path& AFolder) {
  const fs::path path = fs::path(APath.substr(0, APath.find('\0'))).lexically_normal();
  const fs::path relative = path.lexically_relative(AFolder);
  return !relative.empty() && *relative.begin() != "..";
}

void CheckPath(const std::string& APath) {
  const bool share = APath.size() >= 2 && IsDelimiter(APath[0]) && IsDelimiter(APath[1]);
  const bool drive = APath.size() >= 2 && std::isalpha(static_cast<unsigned char>(APath[0])) && APath[1] == ':' &&
                     (APath.size() == 2 || IsDelimiter(APath[2]));
  std::string expected = APath;
  fs::path driveFolder;
  if (drive) {
    driveFolder = fs::path(platform::DriveRoot()) / std::string(1, platform::LowerAZ(APath[0]));
    std::string rest = APath.substr(2);
    for (char& c : rest)
      if (c == '\\') c = '/';
    expected = driveFolder.string() + (rest.empty() ? "/" : rest);
  }
  const std::string what = Shown(APath);
  try {
    const std::string mapped = platform::MapPath(APath);
    FUZZ_CHECK(!share, what + " was not refused as a share");
    FUZZ_CHECK(mapped == expected, what + " -> " + Shown(mapped));
    if (drive) FUZZ_CHECK(Inside(mapped, driveFolder), what + " -> " + Shown(mapped) + " leaves its drive");
  } catch (const platform::UncPathError&) {
    FUZZ_CHECK(share, what + " refused as a share");
  } catch (const platform::DrivePathError&) {
    FUZZ_CHECK(drive && !share && !Inside(expected, driveFolder), what + " refused, though it stays on its drive");
  }
}

// Every member of AObject read as each kind; every text of it as a path.
void CheckMembers(const TJsonObject& AObject, int ADepth) {
  if (!AObject.is_object()) return;
  for (const auto& [name, value] : AObject.items()) {
    const std::string text = halvora::ConfigString(AObject, name);
    FUZZ_CHECK(platform::IsValidUtf8(text), Shown(text));
    halvora::ConfigInteger(AObject, name);
    halvora::ConfigBoolean(AObject, name);
    FUZZ_CHECK(halvora::ConfigHas(AObject, name) == !value.is_null(), name);
    if (value.is_string()) CheckPath(value.get<std::string>());
    if (ADepth < 3) CheckMembers(value, ADepth + 1);
  }
  const uint32_t interval = halvora::CheckIntervalMilliSecs(halvora::ConfigInteger(AObject, "Check Interval"));
  FUZZ_CHECK(interval >= 1000 && interval <= 2147483000, std::to_string(interval));
  halvora::SecondsToMilliSecs(halvora::ConfigInteger(AObject, "Startup Delay"));
}

void CheckWorkFolders(const TJsonObject& AConfig) {
  const std::string temporary = platform::ServiceStateFolder() + "/";
  std::map<std::string, std::string> owners;
  for (const auto& [id, entry] : halvora::ConfigObject(AConfig, "Producers").items()) {
    const std::string own = halvora::DefaultWorkFolder(id);
    FUZZ_CHECK(own.starts_with(temporary) && own.find('/', temporary.size()) == std::string::npos, Shown(own));
    FUZZ_CHECK(platform::IsValidUtf8(own), Shown(own));
    const auto [at, added] = owners.emplace(own, id);
    FUZZ_CHECK(added, Shown(id) + " and " + Shown(at->second) + " share " + Shown(own));
    try {
      const std::string folder = halvora::ProducerWorkFolder(id, entry);
      FUZZ_CHECK(folder == own || folder.starts_with('/'), Shown(folder));
    } catch (const platform::RefusedPathError&) {
    }
  }
  halvora::ProducerWorkFolders(AConfig, [](const std::string&, const std::exception&) {});
}

void CheckAddOn(const TInstallation& AInstallation) {
  varmina::THalvoraFolders::GetFolders();
  for (const std::string& folder : {varmina::THalvoraFolders::BooksFolder(), varmina::THalvoraFolders::DownloadFolder()})
    FUZZ_CHECK(folder.empty() || folder.starts_with('/'), Shown(folder));
  TJsonObject tree;
  try {
    tree = varmina::ReadConfigTree(AInstallation.Config);
  } catch (const std::exception&) {
    return;
  }
  fs::copy_file(AInstallation.Config, AInstallation.Rewritten, fs::copy_options::overwrite_existing);
  try {
    varmina::WritePathsToConfig(AInstallation.Rewritten, "/in", "/out");
  } catch (const qtk::EConvertError&) {
    FUZZ_CHECK(tree.contains("Paths") && !tree["Paths"].is_object() && !tree["Paths"].is_null(), "refused");
    return;
  }
  auto& paths = tree["Paths"];
  if (paths.is_null()) paths = TJsonObject::object();
  paths["Download Folder"] = "/in";
  paths["Books Folder"] = "/out";
  const TJsonObject rewritten = varmina::ReadConfigTree(AInstallation.Rewritten);
  FUZZ_CHECK(rewritten == tree, rewritten.dump() + "\n" + tree.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(halvora::fuzz::Bytes(AData, ASize));
  TInstallation& installation = Installation();
  CheckPath(bytes);
  installation.Folder.WriteConfigText(bytes);
  TJsonObject config;
  try {
    config = halvora::ReadConfigFile();
  } catch (const qtk::Exception& e) {
    FUZZ_CHECK(std::string(e.what()) == "Misslyckades hämta inställningarna", e.what());
  }
  CheckMembers(config, 0);
  CheckWorkFolders(config);
  CheckAddOn(installation);
  return 0;
}
