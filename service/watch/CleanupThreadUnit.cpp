// The cleanup process. All it deletes is job folders at least a day old in
// the producers' work folders, through FolderTree, which never leaves a
// folder by a symbolic link, so nothing outside a work folder is lost to it.
// Ages count either way round and the current time is read through the clock
// seam, so a clock set back keeps no folder for ever.
#include "CleanupThreadUnit.h"

#include <cstdlib>
#include <exception>

#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "files/FolderTree.h"
#include "files/Wildcard.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::Variant;

namespace {

// The distance between two date-times, whichever comes first.
int64_t DistanceMilliSecs(qtk::TDateTime A, qtk::TDateTime B) { return std::llabs(qtk::MilliSecondsBetween(A, B)); }

}  // namespace

void TCleanupThread::DoCreateThread() {
  qtk::TLogMethodScope scope(this, "DoCreateThread");
  THalvoraThread::DoCreateThread();
  FWorkFolders.clear();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& paths = ConfigObject(config, "Paths");
  FImageFileFolder = ConfigString(paths, "Image File Folder");
  FBooksFolder = ConfigString(paths, "Books Folder");
  Log()->Send("Image File Folder", Variant(FImageFileFolder));
  Log()->Send("Books Folder", Variant(FBooksFolder));
  // A network path, say: that producer's folder is not cleaned, the others
  // are.
  FWorkFolders = ProducerWorkFolders(config, [this](const std::string& AId, const std::exception& AError) {
    Log()->Send(TLogLevel::Warning, "Work Folder of %s not cleaned: %s", {AId, std::string(AError.what())});
  });
}

void TCleanupThread::DoDestroyThread() {
  FWorkFolders.clear();
  THalvoraThread::DoDestroyThread();
}

void TCleanupThread::Check() {
  const qtk::TDateTime now = qtk::Now();
  if (DistanceMilliSecs(FLastCheck, now) < CheckEveryMilliSecs) return;
  FLastCheck = now;
  if (!Terminated()) CleanHouse();
}

void TCleanupThread::CleanHouse() {
  qtk::TLogMethodScope scope(this, "CleanHouse");
  for (const auto& folder : FWorkFolders) {
    if (Terminated()) return;
    std::vector<platform::TDirEntry> entries;
    try {
      entries = platform::ReadFolder(folder);
    } catch (const std::exception&) {
      continue;  // a work folder that is not there (yet) holds nothing old
    }
    for (const auto& entry : entries) {
      if (Terminated()) return;
      if (platform::MatchesMask(entry.Name, JobFolderMask)) CleanEntry(folder, entry.Name);
    }
  }
}

void TCleanupThread::CleanEntry(const std::string& AFolder, const std::string& AName) {
  if (AName.starts_with(".")) return;
  const std::string path = qtk::IncludeTrailingPathDelimiter(AFolder) + AName;
  try {
    const qtk::TDateTime created = qtk::FromSystemTime(platform::FolderCreationTime(path));
    // What cannot be deleted now is tried again at the next run.
    if (DistanceMilliSecs(created, qtk::Now()) >= OldAfterMilliSecs) platform::DeleteFolderTree(path);
  } catch (const std::exception& e) {
    Log()->Send(TLogLevel::Warning, "Error deleting file %s, message %s", {path, std::string(e.what())});
  }
}

void RegisterCleanupProcessType() {
  ProcessTypes().Add(CleanupProcessTypeId, [](TManagerThread* AManager, const std::string& AProcessId) {
    return TBasicThreadPtr(THalvoraThread::Create<TCleanupThread>(AManager, AProcessId));
  });
}

}  // namespace halvora
