// TKVBBooksSourceThread: the books-folder source, the service's intake. A
// book is B.rmf in the books folder ("Paths"."Books Folder", with the
// entry's "Sub Folders" also below it) beside exactly one image whose name
// begins with B and ends with ".iso".
//
// What the source guarantees:
// - A book is handed over once: Check names its image B.iso, locks it with
//   B.processing, renames the three files to a new upper-case GUID base G
//   and makes its producers (SourceThreadUnit); its own lock entry goes only
//   after they have entered theirs, so the lock file is never empty while a
//   book is handed over.
// - A book is never lost to a failed move: the source's entry stays until
//   the hand-over ends, and when the RMF file cannot follow the image and
//   the lock file, the book goes back to its delivered state (or, when the
//   image cannot go back, stays locked).
// - A book that no producer took (none active, none that could be made)
//   loses its lock file when the hand-over ends and goes back to the names
//   it came with, to be handed over again by a later cycle; it is never
//   taken for a finished one. A book that some producers took waits in its
//   lock file for each active one that could not be made, and every cycle
//   tries that one again (RetryWaitingProducers), as it does a producer
//   whose run failed in the service's own steps.
// - Cleanup deletes a book only when its lock file has no entry left (the
//   lock file last, so that a deletion cut short is found again), and a lock
//   file alone only when its RMF file and image are both gone and nobody has
//   read it for an hour; a lock file that cannot be read is never taken for
//   an empty one.
// - Images are matched by a literal test (A to Z folded), never by a mask
//   made from a name on disk: an RMF named "a*.rmf" takes no image but one
//   that begins with "a*". 123.rmf takes 1234.iso only while no 1234.rmf and
//   no 1234.processing exist: another book's image, delivered or in
//   production, is never taken, also when its RMF arrives during the wait.
// - Only regular files are books. A link, a FIFO, a device or a folder named
//   like an RMF file, an image or a lock file is left alone with one warning
//   while it stays, and is never opened, so it never holds the source up; a
//   book with such a thing under its image's or its lock file's name waits.
//   The producers open the image without following a link, so that one put
//   in place after the check fails there. (The service runs as root; the
//   books folder is filled by a desktop user.)
// - Each pass opens every folder once, sub-folders without following a link,
//   and every step on a book (reading, renaming, deleting, writing its lock
//   file) goes through that opening: a folder that a user swaps for a link
//   meanwhile never leads a step out of the books folder.
// - Only the service's own lock files count: one that another user owns
//   keeps its book as it is (neither taken nor deleted), with one warning
//   while it stays. An image or RMF file with a second hard link is left
//   alone like a link.
// - Nothing that a user holds stalls the source: a book whose image is held
//   open is looked at again at each pass, for up to ExclusiveWaitMilliSecs
//   from the first pass that found it so, while the other books go on.
// - One book that cannot be taken up, or one lock file that cannot be read
//   or deleted, is logged and waits for a later cycle; the pass goes on with
//   the next one.
// - Check lists each folder once per pass and matches every RMF file's
//   images in that listing.
// - Before its first cycle the source takes up what a killed run of the
//   service left (TakeUpInterruptedBooks): the temporary files of staged
//   writes, and every book whose lock file still has an entry and names this
//   source as the one that handed it over. A hand-over cut short is finished
//   (or, when a file of the book is gone, undone, so that the book is
//   delivered again) and the producers not yet made are made; a producer
//   whose run was cut short is made again for the job its lock file records
//   (see the producer base for what it then does); a job recorded as
//   "ended" (it did not succeed, and its device had it) is never run again.
//   Each such book gets one line in the log that names it and says what was
//   done, or that it stays for an operator. A book whose
//   source is no longer an active books-folder source is taken up by the
//   first one in "Sources".
// Everything but the making runs on the source's own thread.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LockFileUnit.h"
#include "SourceThreadUnit.h"
#include "files/Folder.h"

namespace halvora {

class TKVBBooksSourceThread : public TSourceThread {
 public:
  using TSourceThread::TSourceThread;

  // How long a book's image may stay open elsewhere before the book waits
  // for a later cycle.
  static constexpr int ExclusiveWaitMilliSecs = 600000;
  // How often the source looks for an image that is still missing.
  static constexpr int ImagePollMilliSecs = 500;
  // How often an image is tried under its book's name before the pass ends.
  static constexpr int ImageNameRetries = 3;
  // How long a lock file without its book's files must have gone unread
  // before Cleanup deletes it.
  static constexpr int64_t OrphanAgeMilliSecs = 3600000;

  const std::string& SourceFolder() const { return FSourceFolder; }
  const std::string& FileMasks() const { return FFileMasks; }
  const std::string& LabelFile() const { return FLabelFile; }
  bool SubFolders() const { return FSubFolders; }
  const std::string& MediaType() const { return FMediaType; }

  // One pass over the books folder; errors are logged under "Check": one
  // book's end only that book's turn, a failed listing the pass. A stop
  // request ends it before the next RMF file.
  void Check() override;
  // Deletes finished books and old orphaned lock files; errors are logged
  // under "Cleanup": one lock file's end only that lock file's turn.
  void Cleanup() override;
  // Hands the book of the RMF file ARMFFileName over; errors are logged
  // under "doAddFileToProduction". AImageTakenFrom is the name the image had
  // before Check gave it the book's name, when it had another: should an RMF
  // or lock file of that image's own base name appear meanwhile, the image
  // gets that name back and the book is not handed over.
  // AFolder is the book's folder as the pass listed it; every step in it
  // goes through that opening. Without one, the RMF file's folder is opened.
  void doAddFileToProduction(const std::string& ARMFFileName, const std::string& AImageTakenFrom = "",
                             platform::TFolderPtr AFolder = nullptr);
  // Removes the temporary files that writers which ended left in the books
  // folder, the library's image folder, every producer's work folder and
  // the device software's folders, and takes up every book of this source
  // that a killed run left; see the opening comment. Errors are logged under
  // "TakeUpInterruptedBooks", one book's never end the others'. Run before
  // the first cycle.
  void TakeUpInterruptedBooks();

 protected:
  // Reads the settings and makes the books folder; raises "Source Folder
  // cannot be empty" or "Producer: Book Source Folder doesn't exist: %s
  // (%s)", and the thread is then not created.
  void DoCreateThread() override;
  // Takes up the interrupted books before the first cycle.
  void DoBeforeExecute() override;

  // Every move of a book's file goes through here (tests put failures in).
  virtual void RenameFile(const std::string& AOldName, const std::string& ANewName, int ARetries,
                          int APauseMilliSecs);

 private:
  enum class TImageWait {
    Ready,   // the image is there and nobody else holds it open
    Held,    // somebody holds it open: the book waits for a later pass
    Failed,  // held open for the whole wait, a stop, or the RMF file went
  };
  // Waits for the image AImageName of AFolder, and asks once whether it can
  // be had exclusively. A book whose image is held open is looked at again
  // at each pass until ExclusiveWaitMilliSecs have passed since the first
  // pass that found it so; then it fails once, with its warning, and its
  // wait begins anew.
  TImageWait WaitForImage(const platform::TFolder& AFolder, const std::string& AImageName);
  // Moves the book's RMF file and image from ANewBase back to ABase, where
  // they are not yet, and then deletes ANewBase's lock file: the book is
  // delivered again, under the names it came with. True when it is; when a
  // file cannot go back, that is logged and the lock file stays with the
  // source's entry, so the book stays locked rather than be lost.
  bool UndoMoves(const std::string& ABase, const std::string& ANewBase);
  // Whether an RMF or lock file with the image's own base name is in its
  // folder now (one fresh listing of that folder).
  bool BelongsToAnotherBook(const platform::TFolderPtr& AFolder, const std::string& AImageName);
  // Warns once about each of APaths, and of AHardLinked, while it stays
  // from pass to pass.
  void ReportNotRegular(const std::vector<std::string>& APaths, const std::vector<std::string>& AHardLinked);
  // Logs AError of the book ARMFFileName under AContext, once while the same
  // error recurs at every pass; true when it was logged.
  bool ReportBookError(const std::string& AContext, const std::string& ARMFFileName, const std::exception& AError);

  // The temporaries of staged writes that ended writers left, here and in
  // the producers' work folders AWorkFolders.
  void RemoveLeftTemporaries(const std::vector<std::string>& AWorkFolders);
  // Removes the work copies and device files of jobs that ended before this
  // run began (a kill between a job's success and its cleanup leaves them,
  // and nothing else ever would): those in AWorkFolders and the device
  // folders whose job is not among AJobs, the jobs that the lock files
  // record as still in work; see the definition for what counts.
  void RemoveLeftJobFiles(const std::vector<std::string>& AWorkFolders, const std::set<std::string>& AJobs);
  // Whether this source takes up the book whose hand-over ARecord records.
  bool TakesUpBooksOf(const TLockFileRecord& ARecord);
  // The id of the "Producers" entry that AHeldId, a producer id read from
  // ARecord's lock file, stands for; AHeldId itself when none does.
  std::string ProducerIdOf(const TLockFileRecord& ARecord, const std::string& AHeldId);
  // Takes up the book of the lock file ALockFileName, read as ARecord, when
  // this source's, and logs its line.
  void TakeUpBook(const std::string& ALockFileName, const TLockFileRecord& ARecord);
  // Why the record ARecord, read from ALockFileName, cannot be this book's
  // own (its job is another lock file's too, or its names do not fit the
  // lock file and the files around it); "" when it can.
  std::string ForeignRecord(const std::string& ALockFileName, const TLockFileRecord& ARecord);
  // Moves the book's files on to the new base name of the hand-over, or
  // back to the old one when a file is missing and no producer was made.
  // Returns the base the book has now, or "" when it is delivered again or
  // stays locked as it is; ADone gets what was done.
  std::string MoveInterruptedBook(const std::string& ALockFileName, const TLockFileRecord& ARecord,
                                  std::vector<std::string>& ADone);
  // Makes again, for every book of this source, the producers that its lock
  // file records as waiting (TBookProducers); one book's errors are logged
  // under "Check" and never keep the others.
  void RetryWaitingProducers();

  // The job numbers that more than one lock file records, at the start.
  std::set<std::string> FSharedJobs;
  std::string FSourceFolder;
  std::string FFileMasks;
  std::string FLabelFile;
  bool FSubFolders = false;
  std::string FMediaType;
  // What Cleanup reported at its last pass (Check's are the base's).
  TPassReports FCleanupReports;
  // The images found held open, by path, with the monotonic time of the
  // first pass that found each so; and those that this pass found so.
  std::map<std::string, int64_t> FHeldSince;
  std::set<std::string> FHeldSeen;
};

// Adds the books-folder source to the manager's SourceTypes under
// KVBBooksSourceTypeId, so that an active "Sources" entry of that type gets a
// source. Called once, from main, before any thread runs.
void RegisterKVBBooksSourceType();

}  // namespace halvora
