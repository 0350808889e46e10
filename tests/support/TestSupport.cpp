// Temporary folders, whole files and the folder of the built programs, for
// the tests.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halvora::test {

TTempFolder::TTempFolder() {
  // mkdtemp replaces the XXXXXX in the buffer in place; data() gives a writable buffer.
  std::string templ = (std::filesystem::temp_directory_path() / "halvora-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FPath, ec);
}

std::string TTempFolder::operator/(const std::string& ARelative) const { return (FPath / ARelative).string(); }

std::string JobStates(const std::filesystem::path& AFolder, const std::string& AJob,
                      const std::vector<std::string>& AExts) {
  std::string states;
  // Joined in AExts order: with {".JDF", ".RDF", ".DON"} and only JDF and DON present, the result
  // is ".JDF.DON".
  for (const std::string& ext : AExts)
    if (std::filesystem::exists(AFolder / (AJob + ext))) states += ext;
  return states;
}

std::string ReadFileBytes(const std::filesystem::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  // A missing file leaves the stream failed, which gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& AFile, const std::string& ABytes) {
  if (AFile.has_parent_path()) std::filesystem::create_directories(AFile.parent_path());
  std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
  out << ABytes;
  // The stream state also catches a file that could not be opened.
  if (!out) throw std::runtime_error("cannot write " + AFile.string());
}

std::string WithCrLf(const std::string& AText) {
  std::string out;
  for (const char c : AText) {
    // CR goes before each LF, so text that already has CR LF would get CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> FolderNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error on opening or stepping ends the loop quietly, keeping the names found so far; a
  // missing folder gives none.
  for (std::filesystem::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path BinFolder() {
  // A non-empty HALVORA_BIN overrides the folder of the running program.
  if (const char* bin = std::getenv("HALVORA_BIN"); bin != nullptr && *bin != '\0') return bin;
  // The test programs themselves build into bin/.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void Own(const std::filesystem::path& APath, uid_t AUser, gid_t AGroup) {
  // A failing ASSERT returns from this helper only; the caller goes on after the recorded failure.
  ASSERT_EQ(::lchown(APath.c_str(), AUser, AGroup), 0) << APath;
}

void SetMode(const std::filesystem::path& APath, mode_t AMode) {
  ASSERT_EQ(::chmod(APath.c_str(), AMode), 0) << APath;
}

}  // namespace halvora::test
