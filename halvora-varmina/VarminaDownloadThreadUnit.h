// TVarminaDownloadThread: the download mover. Every 5 seconds it refreshes
// the add-on's folders (THalvoraFolders) and carries each complete book from
// the download folder into the books folder. A book is complete when its RMF
// file has exactly one ".iso" image beside it named after it (the image's
// name starts with the RMF's base name). The image goes first, as
// "<base>.iso", and the RMF last, so that the production service never sees
// an RMF before its whole image.
//
// Guarantees:
// - Nothing in the books folder is ever replaced, also when a file of the
//   same name arrives between the checks and the move: the move fails and
//   the book stays in the download folder.
// - A move to another file system copies to a hidden temporary name in the
//   books folder that no book mask takes, flushes it and renames it into
//   place; only then is the source deleted. A failure, a stop or a crash
//   leaves no partial "<base>.iso" or "<base>.rmf" there. A stop abandons
//   an image copy that is still running (the book stays in the download
//   folder); a stop also ends the pass before the next book.
// - Only regular files are books: an RMF or an image that is a symbolic
//   link, a FIFO or a device is left alone with a warning, logged once
//   while it stays. The download folder belongs to a desktop user, while
//   the add-on's service runs as root.
// - Run as root, the mover works in the download folder only as the folder's
//   owner could: each pass takes on the owner's file-system identity
//   (system/FileIdentity.h), so that it reads, renames and removes with the
//   owner's rights, and what it writes into the books folder belongs to the
//   owner, as when the tray program moves it. A file that the owner could
//   not read and remove is left where it is, with a warning once while it
//   stays. A download folder reached through a symbolic link that root does
//   not own is refused, with an error line once while it lasts, and so is
//   one whose owner's identity cannot be taken. Run as any other user (the
//   tray program), the mover works with that user's own rights.
// - What a move between file systems writes is a data file: the source's
//   read and write bits, never an execute, set-user-id or set-group-id bit.
// - A blank books folder is refused like a missing one; nothing is ever
//   delivered to the root of the file system.
// - An image that another process still holds open is skipped without a
//   word after a wait of 5 seconds, and taken in a later cycle.
//
// Every failure is logged and the next book or cycle goes on. The thread
// gives up by itself in one case only: a move said it succeeded, yet the
// file is still in the download folder. The mover cannot trust its moves
// then, and stops rather than go on with them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QTK.BasicThread.h"
#include "QTK.Log.h"
#include "system/FileIdentity.h"

namespace varmina {

// Which program runs the mover: only the service traces each pass.
enum class TVarminaProgram { Service, Tray };

class TVarminaDownloadThread : public qtk::TBasicThread {
 public:
  static constexpr uint32_t CycleIntervalMilliSecs = 5000;
  static constexpr int ExclusiveWaitMilliSecs = 5000;

  // Use qtk::TBasicThread::CreateThread<TVarminaDownloadThread>(AProgram).
  explicit TVarminaDownloadThread(TVarminaProgram AProgram) : FTraceMoves(AProgram == TVarminaProgram::Service) {}

  // Delivers the book of every RMF file in AFiles (full paths), in list
  // order. Called on the mover's own thread by DoCycle.
  void doMoveFiles(const std::vector<std::string>& AFiles);

 protected:
  void DoCreateThread() override;
  void DoCycle() override;

  // Moves ASource to ADestination, never replacing; between file systems a
  // copy, which gives up on a stop request when AStoppable. Raises EOSError
  // with the system's message. Tests replace it to provoke races.
  virtual void MoveFile(const std::string& ASource, const std::string& ADestination, bool AStoppable);

 private:
  // Whether APath is a regular file that the mover may read and remove;
  // warns once about anything else that is there.
  bool IsBookFile(const std::string& APath);
  // Takes on, in AIdentity, the file-system identity of the owner of the
  // download folder AFolder for the pass; nothing for a folder of root's.
  // False, with an error line once while it lasts, when the folder must not
  // be used: it is reached through a link that root does not own, or its
  // owner's identity cannot be taken.
  bool TakeOwnersIdentity(const std::string& AFolder, std::optional<platform::TScopedFileIdentity>& AIdentity);
  // Writes the line unless the last cycle or this one wrote it.
  void ReportOnce(qtk::TLogLevel ALevel, const std::string& AFormat, const qtk::TVarRecs& AArgs);

  const bool FTraceMoves;
  // The lines of ReportOnce in the last cycle and in this one.
  std::set<std::string> FReported;
  std::set<std::string> FReportedThisPass;
};

}  // namespace varmina
