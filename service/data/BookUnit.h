// TBook: one book in the books folder, from the listing that found it to the
// deletion of its files. A book is three files that share a base name in one
// folder: "<base>.rmf" (the RMF file), "<base>.iso" (the image) and
// "<base>.processing" (its lock file, LockFileUnit).
//
// What a book guarantees:
// - Every step on its files goes through the folder as the listing opened
//   it: a folder that a user renames or swaps for a link meanwhile never
//   leads a step anywhere else. The path it gives (Path) is for log lines and
//   the job parameters only, never to reach a file.
// - The RMF file and the image are their owner's: the book's owner is the
//   owner of its RMF file, and every read, move or deletion of either is
//   made with that owner's file-system rights (system/FileIdentity.h) when
//   the service runs as root, so that it does no more than the owner could
//   have done. The lock file is the service's own and is written, moved and
//   deleted with the service's rights.
// - A move never replaces a file, and leaves a moved RMF file or image with
//   its read and write bits alone: no execute, set-user-id or set-group-id
//   bit survives a move by the service.
// - No RMF file larger than MaxRMFBytes is read: real ones are a few KB.
// Errors are platform::FileError (and std::system_error when the owner's
// rights cannot be taken on). Immutable; any thread may use one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/FileCopy.h"
#include "files/Folder.h"
#include "inifile/IniFile.h"
#include "system/FileIdentity.h"

namespace halvora {

// A book's three files are its base name with these extensions.
inline constexpr const char* RMFExtension = ".rmf";
inline constexpr const char* ImageExtension = ".iso";
inline constexpr const char* LockFileExtension = ".processing";
// The masks of a book's RMF file and image, A to Z in any case.
inline constexpr const char* RMFMask = "*.rmf";
inline constexpr const char* ImageMask = "*.iso";
inline constexpr const char* LockFileMask = "*.processing";

class TBook;
using TBookPtr = std::shared_ptr<const TBook>;

class TBook {
 public:
  // The largest RMF file that is read: real ones are a few KB.
  static constexpr int64_t MaxRMFBytes = 1024 * 1024;

  // The book ABaseName in AFolder, whose RMF file belongs to AOwner. Its RMF
  // file is ARMFName when given (a delivered one may be "B.RMF"), else
  // ABaseName with RMFExtension, as the service names every one it moves.
  TBook(platform::TFolderPtr AFolder, std::string ABaseName, uid_t AOwner, std::string ARMFName = "");
  // The same, held for sharing.
  static TBookPtr Make(platform::TFolderPtr AFolder, std::string ABaseName, uid_t AOwner, std::string ARMFName = "");
  // The book of which AFileName names one file (its RMF file, say), for a
  // caller that has no more than that path: its folder opened now, links
  // followed, and its owner the RMF file's (root when there is none). Raises
  // FileError when the folder cannot be opened. The books folder's own walk
  // never needs it.
  static TBookPtr AtPath(const std::string& AFileName);

  const platform::TFolder& Folder() const { return *FFolder; }
  const std::string& BaseName() const { return FBaseName; }
  uid_t Owner() const { return FOwner; }
  // The name of the book's file AExtension in its folder.
  std::string Name(const char* AExtension) const;
  // The folder's path as it was opened, with that name: for log lines and
  // the job parameters.
  std::string Path(const char* AExtension) const { return FFolder->Path() + Name(AExtension); }
  // The book once its files have the base name ABaseName: the same folder,
  // the same owner.
  TBookPtr Renamed(const std::string& ABaseName) const;

  // What lies under the name of the file AExtension, the name itself looked
  // at (a link as a link); nullopt when nothing has the name.
  std::optional<platform::TDirEntry> Entry(const char* AExtension) const;
  // Anything under the name of the file AExtension, a link that leads
  // nowhere included.
  bool Has(const char* AExtension) const;
  // A regular file with one link under that name.
  bool HasRegularFile(const char* AExtension) const;

  // Whether the owner may read and rename the RMF file and the file
  // AImageName of the book's folder (its image, under whatever name it has).
  bool OwnerMayMove(const std::string& AImageName) const;

  // The RMF file's bytes, read as its owner; nullopt when there is none. One
  // larger than MaxRMFBytes is FileError(Read, EFBIG).
  std::optional<std::string> ReadRMFBytes() const;
  // The same, parsed.
  std::optional<platform::TIniDocument> ReadRMF(
      platform::TIniDecoding ADecoding = platform::TIniDecoding::Detect) const;
  // The image, opened for reading as its owner, never through a link.
  platform::TSourceFile OpenImage() const;

  // Gives the file AName of the book's folder the name ANewName, never
  // replacing anything there (FileError(Rename, EEXIST)). A lock file (a
  // name that ends with ".processing") is moved as the service; any other
  // file as the book's owner, and it loses its program bits first.
  void Rename(const std::string& AName, const std::string& ANewName) const;
  // Deletes the file AExtension, as Move says whose rights count; false
  // when there was none.
  bool Delete(const char* AExtension) const;

  // The lock file's name for path-based layers (the INI files): a path that
  // the kernel resolves through the opened folder.
  std::string LockFileAccess() const { return FFolder->AccessPath(Name(LockFileExtension)); }

 private:
  // Whether AName is a file of the owner's (the RMF file, the image) rather
  // than the service's own lock file.
  static bool IsOwnersFile(const std::string& AName);

  platform::TFolderPtr FFolder;
  std::string FBaseName;
  std::string FRMFName;
  uid_t FOwner = 0;
  // For every step on the owner's files.
  platform::TOwnerRights FOwnerRights;
};

}  // namespace halvora
