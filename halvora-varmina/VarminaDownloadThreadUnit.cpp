// The download mover. Each cycle refreshes the folders and makes one pass
// over the download folder; a book is delivered image first and RMF last,
// each by a rename that never replaces, so that the books folder never holds
// an RMF without its whole image and nothing there is ever overwritten. A
// stop ends the pass before the next book.
#include "VarminaDownloadThreadUnit.h"

#include <exception>
#include <optional>
#include <system_error>

#include "HVVarmina.Common.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.IOUtils.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "files/Files.h"
#include "files/OwnedFolder.h"
#include "files/TrustedFile.h"

namespace varmina {
namespace {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;

constexpr const char* RMFMask = "*.rmf";
constexpr const char* ImageMask = "*.iso";
constexpr const char* ImageExtension = ".iso";

[[noreturn]] void Refuse(const std::string& AText, const std::string& APath) {
  throw qtk::EAssertionFailed(AText + " (" + APath + ")");
}

}  // namespace

void TVarminaDownloadThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  auto trace = Log()->Trace(this, "doCreateThread");
  SetIntervalMilliSecs(CycleIntervalMilliSecs);
}

void TVarminaDownloadThread::DoCycle() {
  try {
    THalvoraFolders::GetFolders();
    const std::string download = THalvoraFolders::DownloadFolder();
    if (TQTKStringHelper::IsEmpty(download) || !platform::DirectoryExists(download)) {
      Log()->Send("Download folder [%s] is unassigned or doesn't exists. Skipping out", {download});
    } else {
      // As root the pass runs with the rights of the download folder's
      // owner, so that it reads, moves and removes only what the owner
      // could, and what it writes into the books folder is the owner's, as
      // when the tray program moves it. Left before the catch below.
      std::optional<platform::TScopedFileIdentity> identity;
      if (!platform::RunsAsRoot() || TakeOwnersIdentity(download, identity))
        doMoveFiles(qtk::TQTKTPathHelper::Files(download, RMFMask, false));
    }
  } catch (const std::exception& e) {
    Log()->Send("Failed to check for new files", e, false);
  }
  FReported.swap(FReportedThisPass);
  FReportedThisPass.clear();
}

bool TVarminaDownloadThread::TakeOwnersIdentity(const std::string& AFolder,
                                                std::optional<platform::TScopedFileIdentity>& AIdentity) {
  uid_t owner = 0;
  try {
    owner = platform::OpenOwnedFolder(AFolder).Owner;
  } catch (const platform::UntrustedPathError& e) {
    ReportOnce(TLogLevel::Error,
               "The download folder %s is reached through the link %s, which root does not own; nothing is moved",
               {AFolder, e.Where()});
    return false;
  }
  // Root's own folder: root's rights.
  if (owner == 0) return true;
  try {
    AIdentity.emplace(platform::IdentityOfUser(owner));
    return true;
  } catch (const std::system_error& e) {
    ReportOnce(TLogLevel::Error,
               "The mover cannot act as the owner (user id %d) of the download folder %s: %s; nothing is moved",
               {static_cast<int32_t>(owner), AFolder, e.code().message()});
    return false;
  }
}

void TVarminaDownloadThread::ReportOnce(TLogLevel ALevel, const std::string& AFormat, const qtk::TVarRecs& AArgs) {
  const std::string line = qtk::Format(AFormat, AArgs);
  const bool reported = FReported.contains(line);
  if (FReportedThisPass.insert(line).second && !reported) Log()->Send(ALevel, line);
}

bool TVarminaDownloadThread::IsBookFile(const std::string& APath) {
  if (!platform::IsRegularFile(APath)) {
    // Gone since the listing, perhaps delivered by the other program's mover.
    if (platform::PathExists(APath))
      ReportOnce(TLogLevel::Warning, "%s is not a regular file and is left where it is", {APath});
    return false;
  }
  if (!platform::MayReadAndRemove(APath)) {
    ReportOnce(TLogLevel::Warning,
               "%s cannot be read and removed with the rights of the download folder's owner and is left where it is",
               {APath});
    return false;
  }
  return true;
}

void TVarminaDownloadThread::doMoveFiles(const std::vector<std::string>& AFiles) {
  qtk::ITracerPtr trace;
  if (FTraceMoves) trace = Log()->Trace(this, "doMoveFiles");
  for (const std::string& rmf : AFiles) {
    // The stop waits only so long; the books not yet visited wait for the
    // next start.
    if (Terminated()) break;
    if (!IsBookFile(rmf)) continue;
    const std::string folder = qtk::ExtractFilePath(rmf);
    const std::string baseName = qtk::ExtractFileName(qtk::ChangeFileExt(rmf, ""));
    const std::vector<std::string> images = qtk::TQTKTPathHelper::Files(
        folder, ImageMask, false,
        [&baseName](const std::string&, const qtk::TSearchRec& ARec) { return qtk::IsImageOf(ARec.Name, baseName); });
    if (images.size() != 1) {
      Log()->Send("Found %d ISO files for %s", {static_cast<int32_t>(images.size()), qtk::ExtractFileName(rmf)});
      continue;
    }
    if (!IsBookFile(images.front())) continue;
    const std::string image = qtk::ChangeFileExt(rmf, ImageExtension);
    if (!platform::FileExists(image)) {
      try {
        // No file that the mover renames keeps the bits of a program.
        platform::DropProgramBits(images.front());
        platform::RenameNoReplace(images.front(), image, false);
      } catch (const std::system_error&) {
        // Told by the test below.
      }
    }
    if (!platform::FileExists(image)) {
      Log()->Send(TLogLevel::Warning, "Failed to rename iso file to %s", {image});
      continue;
    }
    // Still being written, or read by somebody: the next cycle tries again.
    if (!qtk::WaitForFile(image, true, ExclusiveWaitMilliSecs)) continue;
    // A link put in its place meanwhile is still no book.
    if (!IsBookFile(image)) continue;
    try {
      const std::string books = THalvoraFolders::BooksFolder();
      const std::string target = qtk::IncludeTrailingPathDelimiter(books);
      const std::string targetRMF = target + qtk::ExtractFileName(rmf);
      const std::string targetImage = target + qtk::ExtractFileName(image);
      if (platform::PathExists(targetRMF)) Refuse("RMF file already exists in destination", targetRMF);
      if (platform::PathExists(targetImage)) Refuse("ISO file already exists in destination", targetImage);
      // A blank books folder would put the book at the root of the file
      // system.
      if (TQTKStringHelper::IsEmpty(books) || !platform::DirectoryExists(target))
        throw qtk::EAssertionFailed(qtk::Format("Target folder %s doesn't exists",
                                                {TQTKStringHelper::IsEmpty(books) ? books : target}));
      {
        auto moving = Log()->Trace(this, "Moving ISO file %s", {image});
        MoveFile(image, targetImage, true);
      }
      if (platform::PathExists(image)) {
        Log()->Send("ISO file not deleted from source, terminating thread");
        Terminate();
        return;
      }
      Log()->Send("Moving RMF file ", qtk::Variant(rmf));
      MoveFile(rmf, targetRMF, false);
      if (platform::PathExists(rmf)) {
        Log()->Send("RMF file not deleted from source, terminating thread");
        Terminate();
        return;
      }
    } catch (const std::exception& e) {
      Log()->Send("Error moving file", e, false);
    }
  }
}

void TVarminaDownloadThread::MoveFile(const std::string& ASource, const std::string& ADestination, bool AStoppable) {
  // No test of the two names first: the rename itself refuses a missing
  // source and, at the last moment, a destination that is taken.
  try {
    // A rename within one file system keeps the file's mode, a copy between
    // two keeps only its read and write bits: either way no program arrives
    // in the books folder.
    platform::DropProgramBits(ASource);
    if (AStoppable) {
      platform::RenameNoReplace(ASource, ADestination, true, [this] { return Terminated(); });
    } else {
      platform::RenameNoReplace(ASource, ADestination);
    }
  } catch (const std::system_error& e) {
    // The trace line of the move names no file, so the error does.
    throw qtk::EOSError(qtk::OSError(e.code().value()).Message() + " (" + ASource + " to " + ADestination + ")");
  }
}

}  // namespace varmina
