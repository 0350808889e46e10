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

#include <set>
#include <string>
#include <vector>

#include "QTK.BasicThread.h"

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
  // Whether APath is a regular file; warns once about anything else that
  // is there.
  bool IsBookFile(const std::string& APath);

  const bool FTraceMoves;
  // What was not a regular file in this pass and the last one, so that each
  // is reported once while it stays.
  std::set<std::string> FReported;
  std::set<std::string> FSeenThisPass;
};

}  // namespace varmina
