// The user's Downloads and Documents folders: user-dirs.dirs, the usual
// names as the fallback, and nothing for a folder that is not there.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "TestEnv.h"
#include "TestSupport.h"
#include "system/KnownFolders.h"
#include "system/SystemNames.h"

using namespace platform;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

// Each case gets its own temporary folder with HOME and XDG_CONFIG_HOME pointed inside it, so only
// the case's own user-dirs.dirs and folders can decide the Downloads path.
TEST(KnownFolders, UserDirsThenTheUsualNameAndOnlyFoldersThatExist) {
  struct Case {
    const char* name;
    std::optional<std::string> userDirs;  // "@" stands for the temporary folder
    std::vector<std::string> folders;     // made under the temporary folder
    std::string downloads;                // "" or relative to the temporary folder
  };
  const Case cases[] = {
      {"usual name", std::nullopt, {"home/Downloads"}, "home/Downloads"},
      {"nothing there", std::nullopt, {}, ""},
      {"user dirs", "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n",
       {"home/Downloads", "home/Hämtningar"}, "home/Hämtningar"},
      {"absolute, quoted", "XDG_DOWNLOAD_DIR=\"@/Ned \\\"laddat\\\"/\"\n", {"Ned \"laddat\""}, "Ned \"laddat\""},
      {"last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\n  XDG_DOWNLOAD_DIR=\"$HOME/b\"\n", {"home/a", "home/b"},
       "home/b"},
      {"named but missing", "XDG_DOWNLOAD_DIR=\"$HOME/Borta\"\n", {"home/Downloads"}, ""},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Hämtningar\"\n", {"home/Downloads", "home/Hämtningar"},
       "home/Downloads"},
      {"other keys only", "XDG_DOCUMENTS_DIR=\"$HOME/Dok\"\n", {"home/Downloads"}, "home/Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("HOME", tmp / "home");
    env.Set("XDG_CONFIG_HOME", tmp / "config");
    if (c.userDirs) {
      std::string text = *c.userDirs;
      // Every "@" becomes the temporary folder's path before the file is written, so "@/Ned..."
      // turns into an absolute path that does not go through $HOME.
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, tmp.Path().string());
      WriteFileBytes(tmp / "config/user-dirs.dirs", text);
    }
    for (const auto& f : c.folders) fs::create_directories(tmp / f);
    // An empty expectation means no path at all: "named but missing" gives "" even though
    // home/Downloads exists, while a relative value counts as not set and falls back to the usual
    // name.
    EXPECT_EQ(KnownFolderPath(TKnownFolder::Downloads), c.downloads.empty() ? "" : tmp / c.downloads);
  }
}

TEST(KnownFolders, DocumentsAndARelativeConfigHome) {
  TTempFolder tmp;
  TScopedEnv env;
  env.Set("HOME", tmp / "home");
  env.Set("XDG_CONFIG_HOME", "relative/config");  // ignored: $HOME/.config
  WriteFileBytes(tmp / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokument\"\n");
  fs::create_directories(tmp / "home/Dokument");
  // Documents is read from the same user-dirs.dirs file, with the same $HOME expansion as
  // Downloads.
  EXPECT_EQ(KnownFolderPath(TKnownFolder::Documents), tmp / "home/Dokument");
}

TEST(KnownFolders, WithoutHomeThePasswordDataDecides) {
  TScopedEnv env;
  // An empty HOME is treated like an unset one, so the home must come from the password entry of
  // the effective user.
  env.Set("HOME", "");
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(HomeFolder(), entry->pw_dir);
}
