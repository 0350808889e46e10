// Path operations: listing files by mask, joining paths, and deleting and
// renaming with retries. Renames never replace an existing file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/Files.h"

namespace qtk {

// A directory entry as a filter sees it.
using TSearchRec = platform::TDirEntry;

// Asked about each entry whose name matches: the folder being walked and the
// entry; true keeps it.
using TQTKFilterPredicate = std::function<bool(const std::string& APath, const TSearchRec& ASearchRec)>;

struct TQTKTPathHelper {
  // Full paths of the files of AFolder (and, recursive, of every folder
  // below it, never through a link to a folder) whose names match fileMask,
  // in the order of the walk. An empty or invalid folder raises
  // EArgumentException, a missing one EDirectoryNotFoundException.
  static std::vector<std::string> Files(const std::string& AFolder, const std::string& fileMask, bool ARecursive,
                                        const TQTKFilterPredicate& APredicate);
  static std::vector<std::string> Files(const std::string& AFolder, const std::string& fileMask, bool ARecursive);

  // APath1 joined with (APath2 joined with APath3). A rooted part ("/...",
  // "X:\..." or "\\server\...") stands alone.
  static std::string Combine(const std::string& APath1, const std::string& APath2, const std::string& APath3);

  // Deletes an existing file, at most ARetries deletes, APauseMilliSecs
  // apart; "Failed to delete file." when it is still there. A refused delete
  // raises the system's error at once.
  static void DeleteFile(const std::string& AFileName, int ARetries, int APauseMilliSecs);

  // Moves AOldName to ANewName without ever replacing a file: "A file with
  // the new name already exists" when there is one; else up to ARetries + 1
  // attempts, each failure followed by a pause, then the system's error of
  // the last one.
  static void RenameFile(const std::string& AOldName, const std::string& ANewName, int ARetries,
                         int APauseMilliSecs);

  // The same two for a file that the caller reaches its own way (through an
  // opened folder, say): AExists tells whether the file (or, for a rename,
  // the new name) is there, and AStep makes one attempt, raising
  // std::system_error when it fails.
  static void DeleteFile(const std::function<bool()>& AExists, const std::function<void()>& AStep, int ARetries,
                         int APauseMilliSecs);
  static void RenameFile(const std::function<bool()>& ANewNameExists, const std::function<void()>& AStep,
                         int ARetries, int APauseMilliSecs);
};

}  // namespace qtk
