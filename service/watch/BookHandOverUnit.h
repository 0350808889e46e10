// TBookHandOver: how the books-folder source takes a new book in: which
// image is the book's, the wait for it, the lock, the moves to the new base
// name and the making of the producers (doAddFileToProduction).
//
// What it guarantees:
// - A book is B.rmf beside exactly one image whose name begins with B and
//   ends with ".iso", matched by a literal test (A to Z folded), never by a
//   mask made from a name on disk. An image that another book's RMF or lock
//   file names is never taken, and neither is one that another user than
//   the RMF file's owner owns: the owner could not have renamed or read it
//   (one warning while it stays).
// - A book is handed over once: the source makes its lock file B.processing
//   only where none is (never taking over one that appears meanwhile), with
//   its entry and the record of the hand-over in one write, before anything
//   moves; then image, lock file and RMF file get the new upper-case GUID
//   base G, and its producers are made (SourceThreadUnit). The source's own
//   entry goes only after they have entered theirs, so the lock file is never
//   empty while a book is handed over.
// - A book is never lost to a failed move: when the RMF file cannot follow
//   the image and the lock file, the book goes back to its delivered state
//   (or, when the image cannot go back, stays locked). A book that no
//   producer took goes back to the names it came with, without a lock file,
//   to be handed over again by a later cycle.
// - Every step goes through the book (BookUnit): the folder as the pass
//   listed it, the owner's rights for the owner's files.
// - Nothing that a user holds stalls the source: a book whose image is held
//   open is looked at again at each pass, while the other books go on; once
//   ExclusiveWaitMilliSecs have passed since the first pass that found it
//   so, that is said once, and nothing more while it stays held.
// Used on the source's thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "BookUnit.h"
#include "BooksListingUnit.h"

namespace halvora {

class TKVBBooksSourceThread;

// Whether a hand-over of this process runs for the lock file ALockFileName
// (a book's Path of its lock file, under either of its names). Any thread.
bool HandOverRuns(const std::string& ALockFileName);

class TBookHandOver {
 public:
  // How long a book's image may stay open elsewhere before the book waits
  // for a later cycle.
  static constexpr int ExclusiveWaitMilliSecs = 600000;
  // How often the source looks for an image that is still missing.
  static constexpr int ImagePollMilliSecs = 500;
  // How often an image is tried under its book's name before the pass ends.
  static constexpr int ImageNameRetries = 3;

  explicit TBookHandOver(TKVBBooksSourceThread& ASource);

  // The RMF file ARMF of AFolder, as the pass listed them: when it is a
  // book, its image gets the book's name and the book is handed over.
  // Raises what keeps this book back; the caller goes on with the next one.
  void Offer(const TBooksFolder& AFolder, const TBooksFolder::TFile& ARMF);
  // Hands ABook over; errors are logged under "doAddFileToProduction".
  // AImageTakenFrom is the name the image had in the book's folder before
  // it got the book's name, when it had another: should an RMF or lock file
  // of that image's own base name appear meanwhile, the image gets that name
  // back and the book is not handed over.
  void HandOver(const TBookPtr& ABook, const std::string& AImageTakenFrom = "");
  // Ends a pass: a book whose image is no longer held starts its wait
  // afresh when it comes.
  void EndPass();
  // Moves the RMF file and image of AMoved back to ABook's base, where they
  // are not yet, and then deletes AMoved's lock file: the book is delivered
  // again, under the names it came with. True when it is; when a file
  // cannot go back, that is logged and the lock file stays with the
  // source's entry, so the book stays locked rather than be lost.
  bool UndoMoves(const TBook& ABook, const TBook& AMoved);

 private:
  enum class TImageWait {
    Ready,   // the image is there and nobody else holds it open
    Held,    // somebody holds it open: the book waits for a later pass
    Failed,  // held open for the whole wait, a stop, or the RMF file went
  };
  // The images of the book ABaseName in AFolder: the regular images whose
  // names begin with the base name, that are still there and that AOwner
  // owns, except those of another book, whose own RMF or lock file exists.
  std::vector<std::string> ImagesOf(const TBooksFolder& AFolder, const std::string& ABaseName, uid_t AOwner);
  // Waits for the book's image, and asks once whether it can be had
  // exclusively.
  TImageWait WaitForImage(const TBook& ABook);
  // Whether an RMF or lock file with the image's own base name is in its
  // folder now (one fresh listing of that folder).
  bool BelongsToAnotherBook(const TBook& ABook, const std::string& AImageName);
  TKVBBooksSourceThread& FSource;
  // The images found held open, by path, with the monotonic time of the
  // first pass that found each so and whether the end of its wait was
  // reported; and those that this pass found so.
  struct THeld {
    int64_t Since = 0;
    bool Reported = false;
  };
  std::map<std::string, THeld> FHeldSince;
  std::set<std::string> FHeldSeen;
};

}  // namespace halvora
