// The simulated vendor library of the disc production system
// (tests/fakes/rimage), from a test's side: where the built libraries lie,
// its script and its journal. The script and journal are files in a folder
// of the test, named by environment variables for the life of the object, so
// that a service process started meanwhile plays the same script.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace halvora::test {

// One journal line: the export called and its fields, buffers decoded back
// to their bytes (Windows-1252 as the library received them).
struct TFakeRimageCall {
  std::string Export;
  std::map<std::string, std::string> Fields;
  // The field's value; "" when the call has no such field. A buffer that
  // was not zero bytes after its text is journalled as "name!" and so is not
  // found under its name.
  std::string operator[](const std::string& AName) const;
  bool Has(const std::string& AName) const { return Fields.contains(AName); }
};

class TFakeRimage {
 public:
  // Script and journal in AFolder; no script yet (every call succeeds).
  explicit TFakeRimage(const std::filesystem::path& AFolder);

  // bin/fake-rimage.so; with AMissingExports ("RimageCopyJob" or
  // "RimageCopyJob-RimageRemoveJobListener") the variant without them.
  static std::string Library(const std::string& AMissingExports = "");
  // Writes a file that has a library's name but is text, and returns it.
  static std::string WriteNotALibrary(const std::filesystem::path& AFile);

  // Replaces the script in one step (see tests/fakes/rimage for its lines).
  void Script(const std::string& AText) const;
  // Every call journalled so far, in order; with AExport only those.
  std::vector<TFakeRimageCall> Calls(const std::string& AExport = "") const;
  const std::filesystem::path& JournalFile() const { return FJournal; }

 private:
  std::filesystem::path FScript;
  std::filesystem::path FJournal;
  TScopedEnv FEnv;
};

}  // namespace halvora::test
