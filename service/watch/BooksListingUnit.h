// The books folder as one pass over it finds it, one folder at a time: the
// one listing that the clearing of finished books, the retry of waiting
// producers and the search for new books share in a pass, and that the
// start's take-up uses too.
//
// What the walk guarantees:
// - Each folder is opened once, a sub-folder relative to its parent and
//   never through a link (files/Folder.h), and every step on what it holds
//   goes through that opening (TBooksFolder::Book): a folder that a user
//   renames or swaps for a link meanwhile never leads a step elsewhere.
// - It holds the descriptors of the folder in hand and of the folders on
//   the way to it, no more, and goes at most MaxFolderDepth folders down: a
//   tree of any width or depth costs the walk a bounded number of
//   descriptors and never a failed pass. (A book handed to its producers
//   keeps its folder open until they are done with it.) A folder below the bound, or one that cannot be
//   opened now (no descriptor left, say), is passed over with one line while
//   it stays so.
// - Only the service's own lock files count (ServiceLocks): a regular file
//   with one link that the service's user owns (IsOwnLockFile) and whose
//   hand-over names the book of its own base name (IsRecordOf), read once
//   here. Every other lock file keeps its book as it is, neither taken nor
//   deleted, with one warning while it stays; so does anything named like
//   an RMF file, an image or a lock file that is no regular file or has a
//   second hard link.
// Used on the source's thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BookProducersUnit.h"
#include "BookUnit.h"
#include "LockFileUnit.h"
#include "files/Folder.h"

namespace halvora {

// How many folders below the books folder a walk goes at the most.
inline constexpr int MaxFolderDepth = 32;

// One folder of the books folder as one listing of it found it.
struct TBooksFolder {
  struct TFile {
    std::string Name;
    uid_t Owner = 0;
  };
  struct TImage {
    std::string Key;  // the name with A to Z lowered
    std::string Name;
    uid_t Owner = 0;
  };
  struct TLock {
    std::string Name;
    TBookPtr Book;
    TLockFileRecord Record;  // as the listing read it
  };

  platform::TFolderPtr Handle;
  int Depth = 0;  // 0 for the books folder itself
  // The regular RMF files with one link, in the order of the listing.
  std::vector<TFile> RMFs;
  // The regular images with one link, sorted by Key, so that the images
  // whose names begin with one base name are one run.
  std::vector<TImage> Images;
  // The service's own lock files, each with its book and its record.
  std::vector<TLock> ServiceLocks;
  // How many lock files of the service's user could not be read.
  size_t UnreadableLocks = 0;
  // The regular files named as a staged file's temporaries.
  std::vector<TFile> Temporaries;
  // The base names (A to Z lowered) of every RMF file and lock file, of
  // whatever kind and owner: an image of such a base name is that book's.
  std::unordered_set<std::string> RMFBases;
  std::unordered_set<std::string> LockBases;
  // The owner of each regular RMF file, else image, by its exact base name,
  // and the names of the RMF files ("B.RMF" is B's too).
  std::unordered_map<std::string, uid_t> Owners;
  std::unordered_map<std::string, std::string> RMFNames;

  const std::string& Path() const { return Handle->Path(); }
  // Whether an RMF or a lock file with this base name (A to Z lowered) is
  // here.
  bool HasBook(const std::string& ABaseKey) const { return RMFBases.contains(ABaseKey) || LockBases.contains(ABaseKey); }
  // The owner of the book ABaseName of this folder: the owner of its RMF
  // file, else of its image, else root.
  uid_t OwnerOf(const std::string& ABaseName) const;
  // The book ABaseName of this folder, with that owner and its RMF file's
  // name.
  TBookPtr Book(const std::string& ABaseName) const;
  // The same with the owner AOwner.
  TBookPtr Book(const std::string& ABaseName, uid_t AOwner) const;
};

// Whether an RMF or a lock file of the base name ABaseKey (A to Z lowered)
// is in AFolder now: one fresh listing of it.
bool HasBookNow(const platform::TFolder& AFolder, const std::string& ABaseKey);

// A base name as the books folder compares it: the name without its
// extension, A to Z lowered.
std::string BaseKey(const std::string& AFileName);

// Walks the books folder ARoot, and with ASubFolders every folder below it,
// and hands each folder to AVisit while it is open, the books folder first;
// AVisit returns false to end the walk. The lines about what is left alone
// go through AReports. Errors: the books folder itself cannot be listed
// (raised); a sub-folder's listing that fails is logged once while it stays
// and the walk goes on.
// Returns whether every folder it should have listed was listed.
bool WalkBooksFolder(const platform::TFolderPtr& ARoot, bool ASubFolders, TPassReports& AReports,
                     const std::function<bool(const TBooksFolder& AFolder)>& AVisit);

}  // namespace halvora
