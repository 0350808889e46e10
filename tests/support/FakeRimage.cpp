// The test's side of the simulated production-system library: its files and
// the decoding of its journal.
#include "FakeRimage.h"

#include <sstream>

#include "FakeRimageText.h"
#include "TestSupport.h"
#include "files/StagedFile.h"

namespace halvora::test {

// Looks the name up without inserting, so the const call leaves Fields as it was; a missing field
// and an empty value both give "".
std::string TFakeRimageCall::operator[](const std::string& AName) const {
  const auto found = Fields.find(AName);
  return found == Fields.end() ? std::string() : found->second;
}

// FEnv holds both variables for the life of the object, so a service process started meanwhile
// finds the same script and journal.
TFakeRimage::TFakeRimage(const std::filesystem::path& AFolder)
    : FScript(AFolder / "fake-rimage.script"), FJournal(AFolder / "fake-rimage.journal") {
  FEnv.Set("FAKE_RIMAGE_SCRIPT", FScript.string());
  FEnv.Set("FAKE_RIMAGE_JOURNAL", FJournal.string());
}

std::string TFakeRimage::Library(const std::string& AMissingExports) {
  // With AMissingExports "RimageCopyJob" the name becomes "fake-rimage-without-RimageCopyJob.so",
  // taken from the build's bin folder.
  const std::string name = AMissingExports.empty() ? "fake-rimage.so" : "fake-rimage-without-" + AMissingExports + ".so";
  return (BinFolder() / name).string();
}

std::string TFakeRimage::WriteNotALibrary(const std::filesystem::path& AFile) {
  WriteFileBytes(AFile, "This is a text file, not a shared library.\n");
  return AFile.string();
}

void TFakeRimage::Script(const std::string& AText) const { platform::ReplaceFileContents(FScript.string(), AText); }

std::vector<TFakeRimageCall> TFakeRimage::Calls(const std::string& AExport) const {
  std::vector<TFakeRimageCall> calls;
  // The journal is read once per call, so calls journalled after this read show up only on the
  // next call of Calls.
  std::istringstream journal(ReadFileBytes(FJournal));
  std::string line;
  while (std::getline(journal, line)) {
    // getline sets eof only for a last line that has no closing newline yet; after a complete last
    // line eof stays clear until the next read fails.
    if (journal.eof()) break;  // a line still being written
    std::istringstream fields(line);
    TFakeRimageCall call;
    // The first tab-separated field is the export; each later one is name=value, e.g.
    // "RimageCopyJob\tpath=x" gives Export "RimageCopyJob" and Fields {"path": "x"}.
    std::getline(fields, call.Export, '\t');
    std::string field;
    while (std::getline(fields, field, '\t')) {
      const size_t equals = field.find('=');
      // A later field of the same name overwrites the earlier one.
      call.Fields[field.substr(0, equals)] = fake_rimage::Unescaped(field.substr(equals + 1));
    }
    // An empty AExport keeps every call, in journal order.
    if (AExport.empty() || call.Export == AExport) calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace halvora::test
