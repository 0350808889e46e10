// The add-on's two folders, which the movers of the service and of the tray
// program and the configuration dialog all read. A refresh works out both
// folders from the defaults and the file, then stores them in one step under
// the values' lock, so that a reader never meets a folder half-way through a
// refresh; refreshes run one at a time. A folder's change is logged once,
// when it happens, not at every cycle.
#include "HVVarmina.Common.h"

#include <exception>
#include <mutex>
#include <optional>

#include "QTK.Enums.h"
#include "QTK.Exception.h"
#include "QTK.Json.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "files/TrustedFile.h"
#include "paths/Paths.h"
#include "system/KnownFolders.h"

namespace varmina {
namespace {

using qtk::Log;

constexpr const char* DefaultBooksFolder = "C:\\KVBBooks";
constexpr int ReadAttempts = 3;
constexpr int ReadPauseMilliSecs = 500;

struct TFolders {
  std::string Download;
  std::string Books;
};

std::mutex gRefreshLock;  // one refresh at a time
std::mutex gValuesLock;   // the values and the file name
TFolders gFolders;
std::string gConfigFileOverride;

TFolders Defaults() {
  std::string download = platform::KnownFolderPath(platform::TKnownFolder::Downloads);
  if (download.empty()) download = platform::KnownFolderPath(platform::TKnownFolder::Documents);
  return {download, platform::MapPath(DefaultBooksFolder)};
}

// A folder member's text: as written for a text, the JSON text for a
// number or a truth value, empty for an object or a list.
std::string FolderText(const nlohmann::ordered_json& AValue) {
  if (AValue.is_string()) return AValue.get<std::string>();
  if (AValue.is_object() || AValue.is_array()) return "";
  return AValue.dump();
}

// The members of "Paths" that are there and not null, as written.
struct TConfigured {
  std::optional<std::string> Download;
  std::optional<std::string> Books;
};

// One attempt. Raises when the file cannot be read or parsed.
TConfigured ReadPaths(const std::string& AFileName) {
  const auto root = ReadConfigTree(AFileName);
  TConfigured configured;
  const auto paths = root.find("Paths");
  if (paths == root.end() || !paths->is_object()) return configured;
  if (const auto books = paths->find("Books Folder"); books != paths->end() && !books->is_null())
    configured.Books = FolderText(*books);
  if (const auto download = paths->find("Download Folder"); download != paths->end() && !download->is_null())
    configured.Download = FolderText(*download);
  return configured;
}

// The drive-letter mapping of the configured folder AName; a UNC path, or
// one that is no absolute path once mapped (it would lie in whatever folder
// the program runs in), leaves the folder empty.
std::string Mapped(const std::string& AName, const std::string& AFolder) {
  try {
    const std::string folder = platform::MapPath(AFolder);
    if (platform::IsBlank(folder) || folder.starts_with('/')) return folder;
    Log()->Send(qtk::TLogLevel::Error, "The setting \"%s\" is no absolute path and is taken as empty: %s",
                {AName, folder});
  } catch (const std::exception& e) {
    Log()->Send("Load config", e, false);
  }
  return "";
}

void ReportChange(const char* AMessage, const std::string& APrevious, const std::string& ACurrent) {
  if (!platform::SameTextAZ(APrevious, ACurrent)) Log()->Send(AMessage, {ACurrent});
}

}  // namespace

nlohmann::ordered_json ReadConfigTree(const std::string& AFileName) {
  std::string bytes;
  try {
    bytes = platform::ReadCheckedFileBytes(AFileName);
  } catch (const platform::UntrustedPathError& e) {
    throw qtk::EFOpenError("Refusing the configuration file \"" + AFileName + "\": " + e.Reason());
  } catch (const platform::FileError& e) {
    if (e.Step() == platform::TFileStep::Open) throw qtk::EFOpenError("Cannot open file \"" + AFileName + "\"");
    throw qtk::EReadError("Stream read error on \"" + AFileName + "\"");
  }
  // Parsed with a limit on its nesting, in place and never copied: a copy
  // recurses as deep as the file nests.
  auto root = qtk::ParseJson(platform::DecodeText(bytes));
  if (!root.is_object()) throw qtk::EConvertError("The configuration file holds no JSON object");
  return root;
}

void THalvoraFolders::GetFolders() {
  std::lock_guard<std::mutex> refresh(gRefreshLock);
  try {
    TFolders previous;
    {
      std::lock_guard<std::mutex> g(gValuesLock);
      previous = gFolders;
    }
    TFolders current = Defaults();
    const auto store = [&current] {
      std::lock_guard<std::mutex> g(gValuesLock);
      gFolders = current;
    };
    const std::string fileName = ConfigFileName();
    Log()->Send("Using config file", qtk::Variant(fileName));
    if (!platform::FileExists(fileName)) {
      Log()->Send("Config file not found, using defaults");
      store();
      return;
    }
    TConfigured configured;
    qtk::Retry(ReadAttempts, ReadPauseMilliSecs, [&](int, bool& ADone) {
      try {
        configured = ReadPaths(fileName);
        ADone = true;
      } catch (const std::exception& e) {
        Log()->Send("Load config", e, false);
      }
    });
    if (configured.Books) current.Books = Mapped("Books Folder", *configured.Books);
    if (configured.Download) current.Download = Mapped("Download Folder", *configured.Download);
    store();
    ReportChange("Using download folder %s", previous.Download, current.Download);
    ReportChange("Using books folder %s", previous.Books, current.Books);
  } catch (...) {
    // Only a failing log target gets here; the folders stand as they were
    // last set, and the caller's cycle goes on.
  }
}

std::string THalvoraFolders::DownloadFolder() {
  std::lock_guard<std::mutex> g(gValuesLock);
  return gFolders.Download;
}

std::string THalvoraFolders::BooksFolder() {
  std::lock_guard<std::mutex> g(gValuesLock);
  return gFolders.Books;
}

std::string THalvoraFolders::ConfigFileName() {
  std::lock_guard<std::mutex> g(gValuesLock);
  return gConfigFileOverride.empty() ? qtk::ApplicationFolder() + "halvora.conf" : gConfigFileOverride;
}

void THalvoraFolders::OverrideConfigFileName(const std::string& AFileName) {
  std::lock_guard<std::mutex> g(gValuesLock);
  gConfigFileOverride = AFileName;
}

void THalvoraFolders::Clear() {
  std::lock_guard<std::mutex> g(gValuesLock);
  gFolders = {};
}

void WritePathsToConfig(const std::string& AFileName, const std::string& ADownloadFolder,
                        const std::string& ABooksFolder) {
  // The staged file needs its folder; it then names the file at the end of
  // any link, which is the one read and replaced.
  const std::string folder = qtk::ExtractFilePath(AFileName);
  if (!folder.empty()) platform::ForceDirectories(folder);
  platform::TStagedFile file(AFileName, {.ThroughLink = true});

  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  if (platform::FileExists(file.Target())) root = ReadConfigTree(file.Target());
  auto& paths = root["Paths"];
  if (paths.is_null()) paths = nlohmann::ordered_json::object();
  if (!paths.is_object()) throw qtk::EConvertError("The member \"Paths\" of the configuration file is no JSON object");
  paths["Download Folder"] = ADownloadFolder;
  paths["Books Folder"] = ABooksFolder;

  // A JSON text holds no raw line break, so every one is a line end.
  std::string text;
  for (const char c : root.dump(2) + "\n") {
    if (c == '\n') text += '\r';
    text += c;
  }
  file.Write(text);
  file.Commit(platform::TCommit::Replace);
}

}  // namespace varmina
