// The walk of the books folder. Each folder is listed once, judged by that
// listing, handed to the caller and let go before the walk goes down into
// its sub-folders, so that a deep or wide tree holds no more than one
// listing and the descriptors of one way down at a time.
#include "BooksListingUnit.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "QTK.Log.h"
#include "QTK.Types.Helpers.h"
#include "codepage/Codepage.h"
#include "files/StagedFile.h"
#include "files/Wildcard.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;

namespace {

void Warn(TPassReports& AReports, const std::string& APath, const std::string& ACause, const std::string& AFormat,
          const std::vector<qtk::Variant>& AArgs) {
  if (AReports.IsNew(APath, ACause)) Log()->Send(TLogLevel::Warning, AFormat, AArgs);
}

// Adds the service's own lock files among ANames to AFolder, each with its
// record, once the folder's owners are known; warns about the others.
void JudgeLockFiles(TBooksFolder& AFolder, const std::vector<std::string>& ANames, TPassReports& AReports) {
  for (const std::string& name : ANames) {
    const std::string path = AFolder.Path() + name;
    const std::string base = qtk::TQTKStringHelper::ChangeExt(name, "");
    TBooksFolder::TLock lock{name, AFolder.Book(base), {}};
    try {
      lock.Record = ReadLockFile(*lock.Book);
    } catch (const std::exception& e) {
      Warn(AReports, path, std::string("unreadable: ") + e.what(),
           "%s cannot be read, so it and its book are left as they are: %s", {path, std::string(e.what())});
      ++AFolder.UnreadableLocks;
      continue;
    }
    const TLockFileRecord& record = lock.Record;
    if (!record.Workers.Found) {
      // An empty file, or one cut short or garbled (a power loss, a failed
      // copy), says nothing of the book.
      Warn(AReports, path, "no workers",
           "%s is left as it is: it has no section \"Workers\", so it is no record of a finished book", {path});
    } else if (record.To.empty()) {
      Warn(AReports, path, "no hand-over",
           "%s is left as it is, and so is its book: it records no hand-over, so it is no lock file of the service",
           {path});
    } else if (!record.IsRecordOf(base)) {
      // Moved here from beside the book that the service locked with it.
      Warn(AReports, path, "another book's",
           "%s is left as it is, and so is its book: it records the hand-over of the book %s as %s, so it is no lock "
           "file of this one",
           {path, record.From, record.To});
    } else {
      AFolder.ServiceLocks.push_back(std::move(lock));
    }
  }
}

// Lists AFolder.Handle into AFolder; returns the names of its sub-folders.
std::vector<std::string> ListFolder(TBooksFolder& AFolder, TPassReports& AReports) {
  std::vector<std::string> subFolders;
  std::vector<std::string> ownLocks;
  AFolder.Handle->List([&](const platform::TDirEntry& AEntry) {
    const std::string& name = AEntry.Name;
    const bool rmf = platform::MatchesMask(name, RMFMask);
    const bool image = platform::MatchesMask(name, ImageMask);
    const bool lock = platform::MatchesMask(name, LockFileMask);
    if (rmf) AFolder.RMFBases.insert(BaseKey(name));
    if (lock) AFolder.LockBases.insert(BaseKey(name));
    // Never through a link to a folder: it could leave the tree or loop. A
    // folder named like a book's file is walked, and reported below.
    if (AEntry.IsDirectory && !AEntry.IsSymLink) subFolders.push_back(name);
    if (AEntry.IsRegular && platform::IsStagedTemporaryName(name)) AFolder.Temporaries.push_back({name, AEntry.Owner});
    if (!rmf && !image && !lock) return;
    const std::string path = AFolder.Path() + name;
    if (!AEntry.IsRegular) {
      Warn(AReports, path, "not a regular file", "%s is not a regular file and is left where it is", {path});
      return;
    }
    // A second hard link could be a file of anybody's, anywhere on the
    // file system.
    if (AEntry.Links != 1) {
      Warn(AReports, path, "hard linked", "%s has more than one hard link and is left where it is", {path});
      return;
    }
    const std::string base = qtk::TQTKStringHelper::ChangeExt(name, "");
    if (rmf) AFolder.RMFNames[base] = name;
    if (rmf && AEntry.Size > TBook::MaxRMFBytes) {
      // No real RMF file is near the bound; reading one this size would cost
      // the service its memory and the other books their turn.
      if (AReports.IsNew(path, "too large"))
        Log()->Send(TLogLevel::Error,
                    "The RMF file %s is larger than %d bytes and is not read: its book stays in the books folder "
                    "for an operator",
                    {path, TBook::MaxRMFBytes});
      AFolder.Owners[base] = AEntry.Owner;
    } else if (rmf) {
      AFolder.RMFs.push_back({name, AEntry.Owner});
      AFolder.Owners[base] = AEntry.Owner;
    } else if (image) {
      AFolder.Images.push_back({platform::LowerAZ(name), name, AEntry.Owner});
      AFolder.Owners.try_emplace(base, AEntry.Owner);
    } else if (IsOwnLockFile(AEntry)) {
      ownLocks.push_back(name);
    } else {
      Warn(AReports, path, "foreign lock file",
           "%s is left as it is, and so is its book: another user owns it or may change it, so it is no lock file of "
           "the service",
           {path});
    }
  });
  std::sort(AFolder.Images.begin(), AFolder.Images.end(),
            [](const TBooksFolder::TImage& A, const TBooksFolder::TImage& B) { return A.Key < B.Key; });
  JudgeLockFiles(AFolder, ownLocks, AReports);
  return subFolders;
}

// The walk of AFolder and below; false when AVisit ended it. AComplete
// goes false when a folder was passed over.
bool Walk(const platform::TFolderPtr& AFolder, int ADepth, bool ASubFolders, TPassReports& AReports,
          const std::function<bool(const TBooksFolder& AFolder)>& AVisit, bool& AComplete) {
  std::vector<std::string> subFolders;
  {
    TBooksFolder folder;
    folder.Handle = AFolder;
    folder.Depth = ADepth;
    subFolders = ListFolder(folder, AReports);
    if (!AVisit(folder)) return false;
    // The listing, with the books it holds open, goes before the walk goes
    // down: only the way down stays open.
  }
  if (!ASubFolders) return true;
  for (const std::string& name : subFolders) {
    const std::string path = AFolder->Path() + name;
    if (ADepth >= MaxFolderDepth) {
      AComplete = false;
      Warn(AReports, AFolder->Path(), "too deep",
           "The folder %s lies %d folders below the books folder: no folder below it is looked at",
           {AFolder->Path(), MaxFolderDepth});
      break;
    }
    platform::TFolderPtr sub;
    try {
      sub = AFolder->OpenSub(name);
    } catch (const std::system_error& e) {
      const int error = e.code().value();
      // Swapped for a link or a file, or gone, since the listing.
      if (error == ELOOP || error == ENOTDIR || error == ENOENT) continue;
      AComplete = false;
      Warn(AReports, path, "cannot be opened: " + e.code().message(),
           "The folder %s cannot be opened now (%s): its books wait for a later pass", {path, e.code().message()});
      continue;
    }
    try {
      if (!Walk(sub, ADepth + 1, true, AReports, AVisit, AComplete)) return false;
    } catch (const std::system_error& e) {
      AComplete = false;
      Warn(AReports, path, "cannot be listed: " + e.code().message(),
           "The folder %s cannot be listed now (%s): its books wait for a later pass", {path, e.code().message()});
    }
  }
  return true;
}

}  // namespace

std::string BaseKey(const std::string& AFileName) {
  return platform::LowerAZ(qtk::TQTKStringHelper::ChangeExt(AFileName, ""));
}

uid_t TBooksFolder::OwnerOf(const std::string& ABaseName) const {
  const auto owner = Owners.find(ABaseName);
  return owner == Owners.end() ? 0 : owner->second;
}

TBookPtr TBooksFolder::Book(const std::string& ABaseName) const { return Book(ABaseName, OwnerOf(ABaseName)); }

TBookPtr TBooksFolder::Book(const std::string& ABaseName, uid_t AOwner) const {
  const auto rmf = RMFNames.find(ABaseName);
  return TBook::Make(Handle, ABaseName, AOwner, rmf == RMFNames.end() ? "" : rmf->second);
}

bool HasBookNow(const platform::TFolder& AFolder, const std::string& ABaseKey) {
  bool found = false;
  AFolder.List([&](const platform::TDirEntry& AEntry) {
    const bool ofABook = platform::MatchesMask(AEntry.Name, RMFMask) || platform::MatchesMask(AEntry.Name, LockFileMask);
    found = found || (ofABook && BaseKey(AEntry.Name) == ABaseKey);
  });
  return found;
}

bool WalkBooksFolder(const platform::TFolderPtr& ARoot, bool ASubFolders, TPassReports& AReports,
                     const std::function<bool(const TBooksFolder& AFolder)>& AVisit) {
  bool complete = true;
  Walk(ARoot, 0, ASubFolders, AReports, AVisit, complete);
  return complete;
}

}  // namespace halvora
