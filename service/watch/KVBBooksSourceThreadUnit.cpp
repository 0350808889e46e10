// The books-folder source: its settings, and the pass that walks the books
// folder once and has each folder cleared and searched for new books by the
// units that do so.
#include "KVBBooksSourceThreadUnit.h"

#include <exception>
#include <system_error>

#include "BookClearingUnit.h"
#include "BookHandOverUnit.h"
#include "BookTakeUpUnit.h"
#include "BooksListingUnit.h"
#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.IOUtils.h"
#include "QTK.Log.h"
#include "QTK.Types.Helpers.h"
#include "files/Files.h"
#include "files/LeafFolder.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;

TKVBBooksSourceThread::TKVBBooksSourceThread(TManagerThread* AManager, const std::string& ASourceId)
    : TSourceThread(AManager, ASourceId),
      FHandOver(std::make_unique<TBookHandOver>(*this)),
      FClearing(std::make_unique<TBookClearing>(*this)),
      FTakeUp(std::make_unique<TBookTakeUp>(*this)) {}

TKVBBooksSourceThread::~TKVBBooksSourceThread() = default;

void TKVBBooksSourceThread::DoCreateThread() {
  auto trace = Log()->Trace(this, "DoCreateThread");
  TSourceThread::DoCreateThread();
  const TJsonObject config = ReadConfigFile();
  const TJsonObject& entry = ConfigObject(ConfigObject(config, "Sources"), SourceId());
  FSubFolders = ConfigBoolean(entry, "Sub Folders");
  FLabelFile = ConfigString(entry, "Label File");
  FMediaType = ConfigString(entry, "Media Type");
  FSourceFolder = ConfigFolder(ConfigObject(config, "Paths"), "Books Folder");
  FFileMasks = RMFMask;
  if (TQTKStringHelper::IsEmpty(FSourceFolder)) throw qtk::Exception("Source Folder cannot be empty");
  try {
    platform::MakeFolderInExistingParent(FSourceFolder);
  } catch (const std::system_error&) {
    throw qtk::Exception(qtk::Format("Producer: Book Source Folder doesn't exist: %s (%s)", {FSourceFolder, SourceId()}));
  }
}

void TKVBBooksSourceThread::DoBeforeExecute() {
  TSourceThread::DoBeforeExecute();
  TakeUpInterruptedBooks();
}

void TKVBBooksSourceThread::DoCycle() { Pass(true, true); }

void TKVBBooksSourceThread::Check() { Pass(false, true); }

void TKVBBooksSourceThread::Cleanup() { Pass(true, false); }

void TKVBBooksSourceThread::TakeUpInterruptedBooks() { FTakeUp->TakeUpInterruptedBooks(); }

void TKVBBooksSourceThread::doAddFileToProduction(const TBookPtr& ABook, const std::string& AImageTakenFrom) {
  FHandOver->HandOver(ABook, AImageTakenFrom);
}

platform::TFolderPtr TKVBBooksSourceThread::BooksFolder() const {
  // The administrator's path: followed as it is set, links included, once
  // for the whole pass.
  if (!platform::DirectoryExists(FSourceFolder)) throw qtk::EDirectoryNotFoundException("The specified path was not found");
  try {
    return platform::TFolder::Open(FSourceFolder);
  } catch (const std::system_error& e) {
    throw qtk::EInOutError(e.code().message());
  }
}

void TKVBBooksSourceThread::Pass(bool AClear, bool ACheck) {
  try {
    WalkBooksFolder(BooksFolder(), FSubFolders, FCheckReports, [&](const TBooksFolder& AFolder) {
      if (AClear) FClearing->Clear(AFolder);
      if (ACheck) CheckFolder(AFolder);
      // A stop leaves the books not yet visited to the next start.
      return !Terminated();
    });
  } catch (const std::exception& e) {
    // The books folder itself: gone, or not to be listed.
    if (AClear) Log()->Send("Cleanup", e, false);
    if (ACheck) Log()->Send("Check", e, false);
  }
  // A pass that only clears adds its lines to the next full one, so that a
  // Cleanup between two Checks does not have their lines written again.
  if (!ACheck) return;
  FCheckReports.EndPass();
  FHandOver->EndPass();
}

void TKVBBooksSourceThread::CheckFolder(const TBooksFolder& AFolder) {
  FTakeUp->TakeUpLeftHandOvers(AFolder);
  FTakeUp->RetryWaitingProducers(AFolder);
  for (const TBooksFolder::TFile& rmf : AFolder.RMFs) {
    if (Terminated()) return;
    // A book that cannot be taken up waits for a later cycle; the books
    // after it in this pass are not held up by it.
    try {
      FHandOver->Offer(AFolder, rmf);
    } catch (const std::exception& e) {
      if (ReportBookError("Check", AFolder.Path() + rmf.Name, e))
        Log()->Send(TLogLevel::Warning, "The book %s is passed over and will get picked up later on.",
                    {AFolder.Path() + rmf.Name});
    }
  }
}

void TKVBBooksSourceThread::RenameFile(const TBook& ABook, const std::string& AOldName, const std::string& ANewName,
                                       int ARetries, int APauseMilliSecs) {
  qtk::TQTKTPathHelper::RenameFile([&] { return ABook.Folder().Exists(ANewName); },
                                   [&] { ABook.Rename(AOldName, ANewName); }, ARetries, APauseMilliSecs);
}

void TKVBBooksSourceThread::DeleteBookFile(const TBook& ABook, const char* AExtension) {
  qtk::TQTKTPathHelper::DeleteFile([&] { return ABook.Has(AExtension); },
                                   [&] { ABook.Delete(AExtension); }, FileRetries, FileRetryPauseMilliSecs);
}

bool TKVBBooksSourceThread::ReportBookError(const std::string& AContext, const std::string& ARMFFileName,
                                            const std::exception& AError) {
  // A book whose name the hand-over can never take (a line break in it, one
  // too long for its lock file) fails alike at every pass.
  if (!FCheckReports.IsNew(ARMFFileName, AContext + ": " + AError.what())) return false;
  Log()->Send(AContext, AError, false);
  return true;
}

void RegisterKVBBooksSourceType() {
  SourceTypes().Add(KVBBooksSourceTypeId, [](TManagerThread* AManager, const std::string& ASourceId) {
    return TBasicThreadPtr(THalvoraThread::Create<TKVBBooksSourceThread>(AManager, ASourceId));
  });
}

}  // namespace halvora
