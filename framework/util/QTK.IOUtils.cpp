// Path helpers with retries, for files that device software or a desktop user
// may still hold for a moment. A retried delete counts a file that has gone
// meanwhile as deleted, and a retried rename never replaces: a file that
// arrives under the new name is kept, and that attempt fails.
#include "QTK.IOUtils.h"

#include <cerrno>
#include <system_error>

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Helpers.h"
#include "files/Wildcard.h"

namespace qtk {
namespace {

void CheckPath(const std::string& APath) {
  if (APath.find('\0') != std::string::npos) throw EArgumentException("Invalid characters in path");
}

// Only the second character is tested after the letter, so "c:data" counts as rooted just as
// "C:\data" does.
bool IsRooted(const std::string& APath) {
  if (APath.starts_with('/') || APath.starts_with("\\\\")) return true;
  const bool driveLetter = APath.size() >= 2 && APath[1] == ':' &&
                           ((APath[0] >= 'A' && APath[0] <= 'Z') || (APath[0] >= 'a' && APath[0] <= 'z'));
  return driveLetter;
}

// Both parts are checked before either is tested for empty, so a NUL byte raises even when the
// other part is empty. For example, Join("/books", "a.pdf") gives "/books/a.pdf", and
// Join("/books/", "/tmp/x") gives "/tmp/x".
std::string Join(const std::string& A, const std::string& B) {
  CheckPath(A);
  CheckPath(B);
  if (A.empty()) return B;
  if (B.empty()) return A;
  if (IsRooted(B)) return B;
  return TQTKTextHelper::PathAppend(A, B);
}

// Depth-first: a sub-folder's files are added at the point where its entry is read. Folders never
// meet the mask or predicate. The predicate gets the folder being read, not the file's full path.
void Walk(const std::string& AFolder, const std::string& AMask, bool ARecursive, const TQTKFilterPredicate& APredicate,
          std::vector<std::string>& AFiles) {
  for (const auto& entry : platform::ReadFolder(AFolder)) {
    const std::string path = TQTKTextHelper::PathAppend(AFolder, entry.Name);
    if (entry.IsDirectory) {
      if (ARecursive && !entry.IsSymLink) Walk(path, AMask, ARecursive, APredicate, AFiles);
      continue;
    }
    if (platform::MatchesMask(entry.Name, AMask) && (!APredicate || APredicate(AFolder, entry)))
      AFiles.push_back(path);
  }
}

}  // namespace

std::vector<std::string> TQTKTPathHelper::Files(const std::string& AFolder, const std::string& fileMask,
                                                bool ARecursive, const TQTKFilterPredicate& APredicate) {
  if (AFolder.empty()) throw EArgumentException("Invalid characters in path");
  CheckPath(AFolder);
  if (!platform::DirectoryExists(AFolder)) throw EDirectoryNotFoundException("The specified path was not found");
  std::vector<std::string> files;
  // A read error in any folder of the walk discards the files found so far and surfaces as
  // EInOutError with the system's message.
  try {
    Walk(AFolder, fileMask, ARecursive, APredicate, files);
  } catch (const std::system_error& e) {
    throw EInOutError(e.code().message());
  }
  return files;
}

std::vector<std::string> TQTKTPathHelper::Files(const std::string& AFolder, const std::string& fileMask,
                                                bool ARecursive) {
  return Files(AFolder, fileMask, ARecursive, nullptr);
}

std::string TQTKTPathHelper::Combine(const std::string& APath1, const std::string& APath2, const std::string& APath3) {
  // The innermost join runs first, so a rooted last part wins: Combine("a", "b", "/c") gives "/c".
  return Join(APath1, Join(APath2, APath3));
}

void TQTKTPathHelper::DeleteFile(const std::string& AFileName, int ARetries, int APauseMilliSecs) {
  DeleteFile([&] { return platform::FileExists(AFileName); }, [&] { platform::DeleteFile(AFileName); }, ARetries,
             APauseMilliSecs);
}

void TQTKTPathHelper::DeleteFile(const std::function<bool()>& AExists, const std::function<void()>& AStep,
                                 int ARetries, int APauseMilliSecs) {
  // A file absent from the start returns before any attempt is counted, so even ARetries 0
  // succeeds then.
  if (!AExists()) return;
  int attempts = 0;
  while (AExists()) {
    // With ARetries 3 and a file that stays: three deletes and three pauses, then the raise.
    // ARetries 0 raises without trying.
    if (attempts > 0) Sleep(APauseMilliSecs);
    if (++attempts > ARetries) throw Exception("Failed to delete file.");
    try {
      AStep();
    } catch (const std::system_error& e) {
      // Gone meanwhile is what was wanted.
      if (e.code().value() != ENOENT) throw EInOutError(e.code().message());
    }
  }
}

void TQTKTPathHelper::RenameFile(const std::string& AOldName, const std::string& ANewName, int ARetries,
                                 int APauseMilliSecs) {
  RenameFile([&] { return platform::FileExists(ANewName); }, [&] { platform::RenameNoReplace(AOldName, ANewName); },
             ARetries, APauseMilliSecs);
}

void TQTKTPathHelper::RenameFile(const std::function<bool()>& ANewNameExists, const std::function<void()>& AStep,
                                 int ARetries, int APauseMilliSecs) {
  // Any file already under the new name fails before the first attempt.
  if (ANewNameExists()) throw Exception("A file with the new name already exists");
  int lastError = 0;
  // ARetries 2 makes three attempts, and each failure, the last one too, is followed by a pause.
  for (int attempt = 0; attempt <= ARetries; ++attempt) {
    try {
      // Never replacing: a file that arrives under the new name after the
      // test above is kept, and this attempt fails.
      AStep();
      return;
    } catch (const std::system_error& e) {
      lastError = e.code().value();
    }
    Sleep(APauseMilliSecs);
  }
  // With ARetries below 0 no attempt runs, and the error code passed is 0.
  throw OSError(lastError);
}

}  // namespace qtk
