// An installation of the service in a temporary folder, for tests of its
// threads: halvora.conf there, with "Paths" pointing into the folder (the
// library and its database in "Library", the books folder "KVBBooks"), the
// system's temporary folder in "tmp" ($TMPDIR), the service's state folder in
// "state" ($STATE_DIRECTORY, made as systemd makes it, where producers
// without a "Work Folder" work), and a fake clock, so that retries and waits
// pass at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BookUnit.h"
#include "Enums.h"
#include "LockFileUnit.h"
#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.ValueListClass.h"
#include "TestEnv.h"
#include "TestSupport.h"

namespace halvora::test {

// The book whose files the job parameters AParams name.
TBookPtr BookOf(const qtk::TValueListClass& AParams);

// The lock file ALockFileName read as the service reads a book's.
TLockFileRecord ReadLockFile(const std::string& ALockFileName);
platform::IniSection ReadLockFileWorkers(const std::string& ALockFileName);

// The keys of "Workers" in the lock file ALockFileName, in file order.
std::vector<std::string> WorkerIds(const std::string& ALockFileName);

// The files of a book that a source has locked.
struct TLockedBook {
  std::string RMFFileName;
  std::string ISOFileName;
  std::string LockFileName;
  TBookPtr Book;
};

class TServiceFolder {
 public:
  // The fake clock starts at 2024-05-01 10:20:30.
  TServiceFolder();
  ~TServiceFolder();
  TServiceFolder(const TServiceFolder&) = delete;
  TServiceFolder& operator=(const TServiceFolder&) = delete;

  // Writes AConfig as halvora.conf, with the test's "Paths" unless it has
  // its own.
  void WriteConfig(TJsonObject AConfig);
  void WriteConfigText(const std::string& AText);

  std::string operator/(const std::string& ARelative) const { return FFolder / ARelative; }
  const std::filesystem::path& Path() const { return FFolder.Path(); }
  std::string BooksFolder() const { return FFolder / "KVBBooks"; }
  std::string DatabaseFile() const { return FFolder / "Library/halvora.sqlite"; }
  std::string TemporaryFolder() const { return FFolder / "tmp"; }
  std::string StateFolder() const { return FFolder / "state"; }
  TFakeClock& Clock() { return *FClock; }

  // A book in the books folder's sub-folder AFolder as the source hands it
  // over: BOOK.rmf holding ARMF, BOOK.iso, and BOOK.processing naming the
  // source S1 in "Workers". AParams receives the job's parameters, with
  // ACopies and AMediaType.
  TLockedBook LockBook(const std::string& AFolder, const std::string& ARMF, int ACopies,
                       const std::string& AMediaType, qtk::TValueListClass& AParams) const;

 private:
  TTempFolder FFolder;
  std::shared_ptr<TFakeClock> FClock;
  qtk::TScopedClock FScopedClock;
  TScopedEnv FEnv;
};

}  // namespace halvora::test
