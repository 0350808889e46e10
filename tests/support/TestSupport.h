// Small fixtures shared by the tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halvora::test {

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // Path() joined with ARelative, as text.
  std::string operator/(const std::string& ARelative) const;

 private:
  std::filesystem::path FPath;
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& AFile);
// The extensions of AExts for which AFolder/AJob+extension exists, joined in
// AExts' order (".JDF.RDF"): the states a device's job file is in.
std::string JobStates(const std::filesystem::path& AFolder, const std::string& AJob,
                      const std::vector<std::string>& AExts);
// Writes the bytes, creating parent folders.
void WriteFileBytes(const std::filesystem::path& AFile, const std::string& ABytes);
// AText with every line ending in CR LF.
std::string WithCrLf(const std::string& AText);

// The names in AFolder, hidden ones included, sorted; none for a missing
// folder.
std::vector<std::string> FolderNames(const std::filesystem::path& AFolder);

// lchown (a link as itself) and chmod, failing the test when they fail: for
// tests that hand a file, a folder or a link to another user or group.
void Own(const std::filesystem::path& APath, uid_t AUser, gid_t AGroup);
void SetMode(const std::filesystem::path& APath, mode_t AMode);

// The folder of the built programs (bin/ of the build folder).
std::filesystem::path BinFolder();

}  // namespace halvora::test
