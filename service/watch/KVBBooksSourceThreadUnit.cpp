// The books-folder source: its settings, the pass over the books folder,
// the hand-over of one book and the deletion of finished books.
#include "KVBBooksSourceThreadUnit.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.IOUtils.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.Types.Helpers.h"
#include "QTK.ValuePair.h"
#include "RMF.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "inifile/IniFile.h"
#include "QTK.SysUtils.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::TQTKTPathHelper;
using qtk::Variant;

namespace {

constexpr const char* ImageExtension = ".iso";
constexpr const char* ImageMask = "*.iso";
constexpr const char* LockExtension = ".processing";
constexpr const char* LockMask = "*.processing";
constexpr const char* RMFExtension = ".rmf";

// The image test, literal: the name begins with the RMF's base name and ends
// with ".iso", the two parts not overlapping, A to Z without regard to case.
bool IsImageOf(const std::string& AName, const std::string& ABaseName) {
  const size_t extension = std::char_traits<char>::length(ImageExtension);
  if (AName.size() < ABaseName.size() + extension) return false;
  return platform::SameTextAZ(std::string_view(AName).substr(0, ABaseName.size()), ABaseName) &&
         platform::SameTextAZ(std::string_view(AName).substr(AName.size() - extension), ImageExtension);
}

// "copies" as a whole decimal number; 1 when missing or not a number.
int32_t ReadCopies(const std::string& ARMFFileName) {
  const std::string text = platform::ReadIniString(ARMFFileName, rmf::SectionDDP, rmf::KeyCopies, "");
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int32_t copies = 0;
  const auto [end, error] = std::from_chars(first, last, copies);
  if (first == last || error != std::errc() || end != last) return rmf::DefaultCopies;
  return copies;
}

// "mediaType" when present, also when empty; else CD for an identifier that
// begins with a capital C or is missing, DVD otherwise.
std::string ReadMediaType(const std::string& ARMFFileName) {
  if (platform::IniKeyExists(ARMFFileName, rmf::SectionDDP, rmf::KeyMediaType))
    return platform::ReadIniString(ARMFFileName, rmf::SectionDDP, rmf::KeyMediaType, "");
  if (!platform::IniKeyExists(ARMFFileName, rmf::SectionMergeMetaData, rmf::KeyIdentifier)) return MediaTypes[0].Code;
  const std::string id = platform::ReadIniString(ARMFFileName, rmf::SectionMergeMetaData, rmf::KeyIdentifier, "");
  return id.starts_with('C') ? MediaTypes[0].Code : MediaTypes[1].Code;
}

}  // namespace

void TKVBBooksSourceThread::DoCreateThread() {
  auto trace = Log()->Trace(this, "DoCreateThread");
  TSourceThread::DoCreateThread();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& entry = ConfigObject(ConfigObject(config, "Sources"), SourceId());
  FSubFolders = ConfigBoolean(entry, "Sub Folders");
  FLabelFile = ConfigString(entry, "Label File");
  FMediaType = ConfigString(entry, "Media Type");
  FSourceFolder = ConfigPath(ConfigObject(config, "Paths"), "Books Folder");
  FFileMasks = "*.rmf";
  if (TQTKStringHelper::IsEmpty(FSourceFolder)) throw qtk::Exception("Source Folder cannot be empty");
  try {
    platform::ForceDirectories(FSourceFolder);
  } catch (const std::system_error&) {
    throw qtk::Exception(qtk::Format("Producer: Book Source Folder doesn't exist: %s (%s)", {FSourceFolder, SourceId()}));
  }
}

void TKVBBooksSourceThread::RenameFile(const std::string& AOldName, const std::string& ANewName, int ARetries,
                                       int APauseMilliSecs) {
  TQTKTPathHelper::RenameFile(AOldName, ANewName, ARetries, APauseMilliSecs);
}

void TKVBBooksSourceThread::Check() {
  try {
    const std::vector<std::string> rmfFiles = TQTKTPathHelper::Files(FSourceFolder, FFileMasks, FSubFolders);
    for (const std::string& rmfFile : rmfFiles) {
      // A stop leaves the books not yet visited to the next start.
      if (Terminated()) break;
      const std::string base = TQTKStringHelper::ChangeExt(rmfFile, "");
      const std::string baseName = qtk::ExtractFileName(base);
      const std::vector<std::string> images = TQTKTPathHelper::Files(
          qtk::ExtractFilePath(rmfFile), ImageMask, false,
          [&baseName](const std::string&, const qtk::TSearchRec& ARec) { return IsImageOf(ARec.Name, baseName); });
      if (images.size() > 1) {
        Log()->Send("Found more than one ISO file for %s", {qtk::ExtractFileName(rmfFile)});
        continue;
      }
      if (images.empty()) continue;
      if (platform::FileExists(base + LockExtension)) continue;
      const std::string image = base + ImageExtension;
      if (!platform::FileExists(image)) {
        RenameFile(images.front(), image, ImageNameRetries, FileRetryPauseMilliSecs);
        if (!platform::FileExists(image)) {
          Log()->Send(TLogLevel::Warning, "Failed to rename iso file to %s", {image});
          return;
        }
      }
      doAddFileToProduction(rmfFile);
    }
  } catch (const std::exception& e) {
    Log()->Send("Check", e, false);
  }
}

bool TKVBBooksSourceThread::WaitForImage(const std::string& AImageFileName) {
  const std::string rmfFile = TQTKStringHelper::ChangeExt(AImageFileName, RMFExtension);
  Wait(ImagePollMilliSecs);
  while (!platform::FileExists(AImageFileName)) {
    // A book whose RMF file went, or a stop, ends the wait: it would
    // otherwise never end.
    if (Terminated() || !platform::FileExists(rmfFile)) return false;
    Wait(ImagePollMilliSecs);
  }
  // The exclusive wait does not look at the stop request.
  if (!qtk::WaitForFile(AImageFileName, true, ExclusiveWaitMilliSecs)) {
    Log()->Send(TLogLevel::Warning,
                "Unable to get exclusive lock on image file, skipping. The book will get picked up later on.");
    return false;
  }
  return true;
}

void TKVBBooksSourceThread::doAddFileToProduction(const std::string& ARMFFileName) {
  auto trace = Log()->Trace(this, "doAddFileToProduction " + ARMFFileName);
  try {
    const std::string base = TQTKStringHelper::ChangeExt(ARMFFileName, "");
    const std::string image = base + ImageExtension;
    const std::string lock = base + LockExtension;
    if (!WaitForImage(image)) {
      Log()->Send(TLogLevel::Warning, "Time out waiting for exclusive lock on .iso file", Variant(image));
      return;
    }
    TLockEntry entry(*this, lock, SourceId());
    const std::string newBase =
        TQTKStringHelper::ChangeExt(qtk::TQTKGuidHelper::UniqueFileName(qtk::ExtractFilePath(ARMFFileName), RMFExtension), "");
    const std::string newRMF = newBase + RMFExtension;
    const std::string newImage = newBase + ImageExtension;
    const std::string newLock = newBase + LockExtension;
    // The entry is removed from the new name only, also when a move fails
    // before the lock file got there: B.processing then keeps the entry, so
    // the book is never taken for a finished one.
    entry.MovedTo(newLock);
    RenameFile(image, newImage, FileRetries, FileRetryPauseMilliSecs);
    if (!platform::FileExists(newImage))
      throw qtk::Exception(qtk::Format("ISO File rename failed: %s ", {newImage}));
    RenameFile(lock, newLock, FileRetries, FileRetryPauseMilliSecs);
    if (!platform::FileExists(newLock))
      throw qtk::Exception(qtk::Format("Lock File rename failed: %s ", {newLock}));
    std::exception_ptr rmfError;
    try {
      RenameFile(ARMFFileName, newRMF, FileRetries, FileRetryPauseMilliSecs);
    } catch (...) {
      rmfError = std::current_exception();
    }
    if (rmfError || !platform::FileExists(newRMF)) {
      // G.processing is gone with the move back, or must keep the book
      // locked when the image could not go back.
      entry.Keep();
      UndoMoves(base, newImage, newLock);
      if (rmfError) std::rethrow_exception(rmfError);
      throw qtk::Exception(qtk::Format("RMF File rename failed: %s ", {newRMF}));
    }
    const int32_t copies = ReadCopies(newRMF);
    const std::string mediaType = ReadMediaType(newRMF);
    const qtk::TValueListClass params({
        qtk::TP1ValuePair("RMFFileName", Variant(newRMF)),
        qtk::TP1ValuePair("ISOFileName", Variant(newImage)),
        qtk::TP1ValuePair("LockFileName", Variant(newLock)),
        qtk::TP1ValuePair("Copies", Variant(copies)),
        qtk::TP1ValuePair("MediaType", Variant(mediaType)),
    });
    CreateProducers(params);
  } catch (const std::exception& e) {
    Log()->Send("doAddFileToProduction", e, false);
  }
}

void TKVBBooksSourceThread::UndoMoves(const std::string& ABase, const std::string& AMovedImage,
                                      const std::string& AMovedLock) {
  const std::string image = ABase + ImageExtension;
  try {
    RenameFile(AMovedImage, image, FileRetries, FileRetryPauseMilliSecs);
  } catch (const std::exception& e) {
    Log()->Send("doAddFileToProduction", e, false);
  }
  if (!platform::FileExists(image) || platform::FileExists(AMovedImage)) {
    // Without its lock entry the next Cleanup would take the image for a
    // finished book's and delete it.
    Log()->Send(TLogLevel::Error, "Unable to move the image back to %s, the book stays locked by %s",
                {image, AMovedLock});
    return;
  }
  TQTKTPathHelper::DeleteFile(AMovedLock, FileRetries, FileRetryPauseMilliSecs);
  Log()->Send(TLogLevel::Warning, "The book %s is back in the books folder and will get picked up later on.",
              {ABase + RMFExtension});
}

void TKVBBooksSourceThread::Cleanup() {
  try {
    for (const std::string& lock : TQTKTPathHelper::Files(FSourceFolder, LockMask, FSubFolders)) {
      const std::vector<platform::IniEntry> workers = LockFileWorkers(lock);
      // A lock file moved away since the listing reads as empty; its book
      // is being handed over, not finished.
      if (!workers.empty() || !platform::FileExists(lock)) continue;
      auto trace = Log()->Trace(this, "Clearing complete job " + lock);
      TQTKTPathHelper::DeleteFile(TQTKStringHelper::ChangeExt(lock, RMFExtension), FileRetries, FileRetryPauseMilliSecs);
      TQTKTPathHelper::DeleteFile(TQTKStringHelper::ChangeExt(lock, ImageExtension), FileRetries, FileRetryPauseMilliSecs);
      TQTKTPathHelper::DeleteFile(lock, FileRetries, FileRetryPauseMilliSecs);
    }
    for (const std::string& lock : TQTKTPathHelper::Files(FSourceFolder, LockMask, FSubFolders)) {
      platform::TFileTimes times;
      if (!platform::GetFileTimes(lock, times)) continue;
      const int64_t age = qtk::MilliSecondsBetween(qtk::FromSystemTime(times.LastAccessed), qtk::Now());
      if (age < OrphanAgeMilliSecs && age > -OrphanAgeMilliSecs) continue;
      if (platform::FileExists(TQTKStringHelper::ChangeExt(lock, RMFExtension))) continue;
      if (platform::FileExists(TQTKStringHelper::ChangeExt(lock, ImageExtension))) continue;
      auto trace = Log()->Trace(this, "Deleting orphan " + lock);
      TQTKTPathHelper::DeleteFile(lock, FileRetries, FileRetryPauseMilliSecs);
    }
  } catch (const std::exception& e) {
    Log()->Send("Cleanup", e, false);
  }
}

void RegisterKVBBooksSourceType() {
  SourceTypes().Add(KVBBooksSourceTypeId, [](TManagerThread* AManager, const std::string& ASourceId) {
    return TBasicThreadPtr(THalvoraThread::Create<TKVBBooksSourceThread>(AManager, ASourceId));
  });
}

}  // namespace halvora
