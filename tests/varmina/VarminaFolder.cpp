// The temporary add-on installation of the add-on's tests.
#include "VarminaFolder.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "HVVarmina.Common.h"
#include "QTK.DateTime.h"

namespace varmina::test {

// FScopedClock is built from FClock, which works only because FClock is declared before it in the
// class: members are initialized in declaration order, not in the order of this list.
TVarminaFolder::TVarminaFolder()
    : FClock(std::make_shared<halvora::test::TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 10, 20, 30, 0))),
      FScopedClock(FClock) {
  // The three folders exist before WritePaths names two of them in the config.
  std::filesystem::create_directories(Download());
  std::filesystem::create_directories(Books());
  std::filesystem::create_directories(HomeDownloads());
  FEnv.Set("HOME", FFolder / "home");
  FEnv.Set("XDG_CONFIG_HOME", FFolder / "home/.config");
  FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
  // The config file name is overridden before the folders are cleared, and the destructor undoes
  // both in the same order.
  THalvoraFolders::OverrideConfigFileName(ConfigFile());
  THalvoraFolders::Clear();
  WritePaths(Download(), Books());
}

TVarminaFolder::~TVarminaFolder() {
  THalvoraFolders::OverrideConfigFileName("");
  THalvoraFolders::Clear();
}

void TVarminaFolder::WriteConfig(const std::string& AText) { halvora::test::WriteFileBytes(ConfigFile(), AText); }

// ordered_json keeps "Download Folder" before "Books Folder" in the written text, and dump(2)
// indents it by two spaces.
void TVarminaFolder::WritePaths(const std::string& ADownload, const std::string& ABooks) {
  nlohmann::ordered_json config;
  config["Paths"] = {{"Download Folder", ADownload}, {"Books Folder", ABooks}};
  WriteConfig(config.dump(2));
}

std::vector<std::string> Listing(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder))
    names.push_back(entry.path().filename().string() + (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
  // Plain string order is by byte, so "B" sorts before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varmina::test
