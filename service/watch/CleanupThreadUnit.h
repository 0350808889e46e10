// TCleanupThread: the cleanup process, which clears away old job folders.
//
// The manager makes one for every active "Processes" entry of type
// CleanupProcessTypeId. When it is made it takes the "Work Folder" of every
// "Producers" entry, active or not, that has one that is not blank (a folder
// named twice is gone through twice); producers added later are cleaned
// after the next start of the service. Its interval is that of the "Sources"
// entry of its own id, normally none: 30 seconds.
//
// Each cycle is a Check. At most once an hour (the first Check always), and
// unless a stop was asked for, it runs CleanHouse: every entry of a work
// folder whose name has no dot (the mask "*.") and does not begin with "."
// is taken as a job folder; one created at least a whole day before (either
// way round, so a clock set back does not keep a folder for ever) is
// deleted with all it holds. What cannot be deleted stays, without a word,
// and is tried again at the next run. An entry that is no folder, a symbolic
// link among them, is logged as a warning ("Error deleting file %s, message
// %s") and left alone: the deletion never leaves the work folder through a
// link. A stop ends the run after the entry in hand.
//
// Creation times are those of the file system (platform/files/FolderTree);
// the current time and so every age is read through the clock seam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessThreadUnit.h"
#include "QTK.DateTime.h"

namespace halvora {

class TCleanupThread : public TProcessThread {
 public:
  using TProcessThread::TProcessThread;

  static constexpr int64_t CheckEveryMilliSecs = 60 * 60 * 1000;
  static constexpr int64_t OldAfterMilliSecs = 24 * 60 * 60 * 1000;
  // The mask of job folders' names: no extension.
  static constexpr const char* JobFolderMask = "*.";

  const std::string& ImageFileFolder() const { return FImageFileFolder; }
  const std::string& BooksFolder() const { return FBooksFolder; }
  // The folders cleaned, in the order of "Producers", drive letters mapped.
  const std::vector<std::string>& WorkFolders() const { return FWorkFolders; }

  // Runs CleanHouse when at least an hour lies between now and the start of
  // the last run. On the thread itself (or on a thread not yet started).
  void Check() override;

 protected:
  // Reads and logs the two folders of "Paths" and the work folders, on the
  // creating thread. Errors reach the creator, as for every thread.
  void DoCreateThread() override;
  void DoDestroyThread() override;

 private:
  void CleanHouse();
  // Deletes the entry AName of AFolder when it is a job folder old enough.
  void CleanEntry(const std::string& AFolder, const std::string& AName);

  std::string FImageFileFolder;
  std::string FBooksFolder;
  std::vector<std::string> FWorkFolders;
  qtk::TDateTime FLastCheck = 0;  // start of the last run; long past before the first
};

// Adds the cleanup process to ProcessTypes under CleanupProcessTypeId.
// Called once, from main, before any thread runs.
void RegisterCleanupProcessType();

}  // namespace halvora
