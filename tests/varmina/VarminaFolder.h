// An installation of the download add-on in a temporary folder: its
// halvora.conf, a download folder and a books folder, a home folder with
// its own Downloads (so the defaults never reach the real user's), a drive
// root, a fake clock on which retries pass at once, and a log capture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "TestEnv.h"
#include "TestSupport.h"

namespace varmina::test {

class TVarminaFolder {
 public:
  // Writes a halvora.conf that names Download() and Books().
  TVarminaFolder();
  ~TVarminaFolder();
  TVarminaFolder(const TVarminaFolder&) = delete;
  TVarminaFolder& operator=(const TVarminaFolder&) = delete;

  std::string operator/(const std::string& ARelative) const { return FFolder / ARelative; }
  std::string ConfigFile() const { return FFolder / "halvora.conf"; }
  std::string Download() const { return FFolder / "download"; }
  std::string Books() const { return FFolder / "books"; }
  std::string HomeDownloads() const { return FFolder / "home/Downloads"; }
  std::string DefaultBooks() const { return FFolder / "drives/c/KVBBooks"; }

  void WriteConfig(const std::string& AText);
  // A "Paths" section with the two folders.
  void WritePaths(const std::string& ADownload, const std::string& ABooks);

  halvora::test::TCaptureLogTarget& Log() { return FCapture.Target(); }
  halvora::test::TFakeClock& Clock() { return *FClock; }

 private:
  halvora::test::TTempFolder FFolder;
  halvora::test::TScopedEnv FEnv;
  std::shared_ptr<halvora::test::TFakeClock> FClock;
  qtk::TScopedClock FScopedClock;
  halvora::test::TScopedLogCapture FCapture;
};

// The names in AFolder, sorted; sub-folders end with "/".
std::vector<std::string> Listing(const std::string& AFolder);

}  // namespace varmina::test
