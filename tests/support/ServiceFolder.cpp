// The temporary service installation of the thread tests.
#include "ServiceFolder.h"

#include "LockFileUnit.h"
#include "QTK.DateTime.h"
#include "inifile/IniFile.h"

namespace halvora::test {

// Finds the book by the "RMFFileName" parameter, as LockBook sets it.
TBookPtr BookOf(const qtk::TValueListClass& AParams) { return TBook::AtPath(AParams.GetValueAsString("RMFFileName")); }

TLockFileRecord ReadLockFile(const std::string& ALockFileName) {
  return halvora::ReadLockFile(*TBook::AtPath(ALockFileName));
}

platform::IniSection ReadLockFileWorkers(const std::string& ALockFileName) {
  return halvora::ReadLockFileWorkers(*TBook::AtPath(ALockFileName));
}

std::vector<std::string> WorkerIds(const std::string& ALockFileName) {
  std::vector<std::string> keys;
  // Keys come in the order of the section's entries.
  for (const auto& e : ReadLockFileWorkers(ALockFileName).Entries) keys.push_back(e.Key);
  return keys;
}

// Members are built in declaration order (folder, clock, its scope, environment), so FClock exists
// when FScopedClock installs it for the life of the object.
TServiceFolder::TServiceFolder()
    : FClock(std::make_shared<TFakeClock>(qtk::EncodeDateTime(2024, 5, 1, 10, 20, 30, 0))),
      FScopedClock(FClock) {
  std::filesystem::create_directories(FFolder.Path() / "KVBBooks");
  std::filesystem::create_directories(TemporaryFolder());
  FEnv.Set("TMPDIR", TemporaryFolder());
  std::filesystem::create_directory(StateFolder());
  // The mode is set explicitly because create_directory applies the process's umask.
  std::filesystem::permissions(StateFolder(), std::filesystem::perms(0755));
  FEnv.Set("STATE_DIRECTORY", StateFolder());
  // The config file name points into the folder before the first config is written, and the
  // destructor resets it to "".
  OverrideConfigFileName(FFolder / "halvora.conf");
  WriteConfig(TJsonObject::object());
}

TServiceFolder::~TServiceFolder() { OverrideConfigFileName(""); }

// A given "Paths" is kept whole, not merged with the test's; an empty object gets only the test's
// "Paths".
void TServiceFolder::WriteConfig(TJsonObject AConfig) {
  if (!AConfig.contains("Paths")) {
    AConfig["Paths"] = {{"Image File Folder", FFolder / "Library"},
                        {"Database Folder", FFolder / "Library"},
                        {"Books Folder", BooksFolder()},
                        {"Movies Folder", FFolder / "KVBMovies"}};
  }
  // dump(2) writes the JSON indented by two spaces.
  WriteConfigText(AConfig.dump(2));
}

TLockedBook TServiceFolder::LockBook(const std::string& AFolder, const std::string& ARMF, int ACopies,
                                     const std::string& AMediaType, qtk::TValueListClass& AParams) const {
  const std::string folder = BooksFolder() + "/" + AFolder;
  // Book stays nullptr here; the returned record looks the book up only after its files exist.
  const TLockedBook book{folder + "/BOOK.rmf", folder + "/BOOK.iso", folder + "/BOOK.processing", nullptr};
  WriteFileBytes(book.RMFFileName, ARMF);
  WriteFileBytes(book.ISOFileName, "ISO IMAGE");
  // The lock file gets a fixed time for S1, whatever the fake clock reads.
  platform::WriteIniString(book.LockFileName, "Workers", "S1", "2024-10-27 01:00:00");
  AParams.AddValue("RMFFileName", book.RMFFileName);
  AParams.AddValue("ISOFileName", book.ISOFileName);
  AParams.AddValue("LockFileName", book.LockFileName);
  AParams.AddValue("Copies", ACopies);
  AParams.AddValue("MediaType", AMediaType);
  // The parameters name the same three files as the returned record.
  return {book.RMFFileName, book.ISOFileName, book.LockFileName, TBook::AtPath(book.RMFFileName)};
}

void TServiceFolder::WriteConfigText(const std::string& AText) { WriteFileBytes(FFolder / "halvora.conf", AText); }

}  // namespace halvora::test
