// The INI reader behind lock files and RMF files, with its decoding, and the
// readers of an RMF file's values, over whatever bytes a user puts in a
// book's RMF file. The input is the file.
//
// What holds for every input:
// - decoded text, and every section entry read in each of the three
//   decodings, is valid UTF-8; Windows-1252 and the lossless code points
//   turn back into the bytes they came from;
// - an entry has a key, and neither key nor value holds a line feed (lines
//   end at one; a CR that no LF follows is text of its line) or begins or
//   ends with a blank; a key holds no "=";
// - each key of a section reads back as that entry's value, by key and by
//   the check for the key;
// - the number of copies, the playing time and the date read as numbers
//   of their range.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BookProducersUnit.h"
#include "BookUnit.h"
#include "Fuzz.h"
#include "HalvoraDataModuleUnit.h"
#include "QTK.DateTime.h"
#include "QTK.Log.h"
#include "QTK.ValueListClass.h"
#include "TestSupport.h"
#include "codepage/Codepage.h"
#include "inifile/IniFile.h"

namespace {

using halvora::fuzz::Shown;
using platform::TIniDecoding;

struct TFolder {
  TFolder() { qtk::Log()->RemoveLogTarget("DEBUGSTR"); }
  halvora::test::TTempFolder Temp;
  const std::string Base = Temp / "Book";
  const std::string File = Base + ".rmf";
};

TFolder& Folder() {
  static TFolder folder;
  return folder;
}

bool Trimmed(const std::string& AText) {
  return AText.empty() || (static_cast<unsigned char>(AText.front()) > 0x20 &&
                           static_cast<unsigned char>(AText.back()) > 0x20);
}

void CheckDecoding(std::string_view ABytes) {
  const std::string text = platform::DecodeText(ABytes);
  FUZZ_CHECK(platform::IsValidUtf8(text), Shown(text));
  const std::string ansi = platform::AnsiToUtf8(ABytes);
  FUZZ_CHECK(platform::IsValidUtf8(ansi), Shown(ansi));
  FUZZ_CHECK(platform::Utf8ToAnsi(ansi) == ABytes, Shown(platform::Utf8ToAnsi(ansi)));
  FUZZ_CHECK(platform::CodePointsToUtf8(platform::Utf8ToCodePoints(ABytes)) == ABytes, "code points");
  for (const std::string& utf16 : {platform::Utf16LeToUtf8(ABytes), platform::Utf16BeToUtf8(ABytes)})
    FUZZ_CHECK(platform::IsValidUtf8(utf16), Shown(utf16));
  const std::string valid = platform::ToValidUtf8(ABytes);
  FUZZ_CHECK(platform::IsValidUtf8(valid), Shown(valid));
  FUZZ_CHECK(platform::Utf16LeToUtf8(platform::Utf8ToUtf16Le(valid)) == valid, Shown(valid));
  FUZZ_CHECK(platform::Utf16BeToUtf8(platform::Utf8ToUtf16Be(valid)) == valid, Shown(valid));
}

// The section names a reader would ask for: the RMF's and the lock file's,
// and the first few that the text itself names.
std::set<std::string> SectionNames(const std::string& AText) {
  std::set<std::string> names{"MergeMetaData", "DDP", "Workers", "Jobs"};
  size_t start = 0;
  while (start < AText.size() && names.size() < 8) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    const std::string line = platform::TrimBlanks(std::string_view(AText).substr(start, end - start));
    const size_t close = line.find(']');
    if (line.starts_with('[') && close != std::string::npos) {
      const std::string name = platform::TrimBlanks(std::string_view(line).substr(1, close - 1));
      if (!name.empty()) names.insert(name);
    }
    start = end + 1;
  }
  return names;
}

void CheckSections(const std::string& AFile, const std::set<std::string>& ANames) {
  for (const TIniDecoding decoding : {TIniDecoding::Detect, TIniDecoding::Utf8, TIniDecoding::Ansi}) {
    for (const std::string& name : ANames) {
      const platform::IniSection section = platform::ReadIniSectionRecord(AFile, name, decoding);
      FUZZ_CHECK(section.Found || section.Entries.empty(), name);
      std::set<std::string> keys;
      for (const platform::IniEntry& entry : section.Entries) {
        const std::string what = name + ": " + Shown(entry.Key) + " = " + Shown(entry.Value);
        FUZZ_CHECK(platform::IsValidUtf8(entry.Key) && platform::IsValidUtf8(entry.Value), what);
        FUZZ_CHECK(!entry.Key.empty() && entry.Key.find('=') == std::string::npos, what);
        FUZZ_CHECK(entry.Key.find('\n') == std::string::npos, what);
        FUZZ_CHECK(entry.Value.find('\n') == std::string::npos, what);
        FUZZ_CHECK(Trimmed(entry.Key) && Trimmed(entry.Value), what);
        FUZZ_CHECK(keys.insert(platform::LowerAZ(entry.Key)).second, "a key twice: " + what);
        FUZZ_CHECK(section.Find(entry.Key) == &entry, what);
        if (decoding != TIniDecoding::Detect) continue;
        FUZZ_CHECK(platform::ReadIniString(AFile, name, entry.Key, "\x01") == entry.Value, what);
        FUZZ_CHECK(platform::IniKeyExists(AFile, name, entry.Key), what);
      }
    }
  }
}

void CheckRMFNumbers(const TFolder& AFolder) {
  const qtk::TValueListClass params(halvora::JobParameters(*halvora::TBook::AtPath(AFolder.File)));
  const std::string copies = params.GetValueAsString("Copies");
  FUZZ_CHECK(!copies.empty(), copies);
  FUZZ_CHECK(platform::IsValidUtf8(params.GetValueAsString("MediaType")), params.GetValueAsString("MediaType"));
  for (const platform::IniEntry& entry : platform::ReadIniSection(AFolder.File, "MergeMetaData")) {
    const int32_t seconds = halvora::TotalTimeToSeconds(entry.Value);
    FUZZ_CHECK(seconds >= 0, Shown(entry.Value));
    const qtk::TDateTime date = halvora::RMFDateToDateTime(entry.Value);
    const qtk::TDateTimeParts parts = qtk::DecodeDateTime(date);
    FUZZ_CHECK(date == 0 || (parts.Year >= 1 && parts.Year <= 9999 && parts.Hour == 0), Shown(entry.Value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view bytes = halvora::fuzz::Bytes(AData, ASize);
  CheckDecoding(bytes);
  TFolder& folder = Folder();
  halvora::test::WriteFileBytes(folder.File, std::string(bytes));
  CheckSections(folder.File, SectionNames(platform::DecodeText(bytes)));
  CheckRMFNumbers(folder);
  return 0;
}
