// The INI layer behind the lock files and the RMF files. A file is always
// parsed whole and written whole: an edit changes only the lines it is about,
// in memory, and the file is replaced through a staged file, so readers need
// no lock. Writers hold the process's one mutex and a flock on a lock file
// that only the process's user can open (a lock on the file itself would go
// with the rename), so that no add or removal of a worker's entry is ever
// lost to another writer's, in this process or another, and no other user
// can hold the writers up.
#include "inifile/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/Folder.h"
#include "files/PathWalk.h"
#include "files/StagedFile.h"
#include "paths/Paths.h"
#include "system/Fd.h"

namespace platform {
namespace {

std::mutex& IniMutex() {
  static std::mutex mutex;
  return mutex;
}

enum class TEncoding { Ansi, Utf8, Utf8Bom, Utf16Le, Utf16Be };

struct TIniText {
  TEncoding Encoding = TEncoding::Ansi;
  bool CrLf = true;
  std::vector<std::string> Lines;  // UTF-8, without line breaks
};

struct TLine {
  enum TKind { Other, Section, Entry } Kind = Other;
  std::string Name;  // section name or key
  std::string Value;
};

TLine Classify(const std::string& ALine) {
  const std::string t = TrimBlanks(ALine);
  if (t.starts_with('[')) {
    const size_t close = t.find(']');
    return {TLine::Section, TrimBlanks(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1)),
            {}};
  }
  if (t.starts_with(';')) return {};
  const size_t eq = t.find('=');
  if (eq == std::string::npos || eq == 0) return {};
  return {TLine::Entry, TrimBlanks(std::string_view(t).substr(0, eq)), TrimBlanks(std::string_view(t).substr(eq + 1))};
}

// AText as a Windows-1252 file holds it: "Łódź" as "?ód?".
std::string AsHeldInAnsi(const std::string& AText) { return AnsiToUtf8(Utf8ToAnsi(AText)); }

// Whether AHeld, a name read from a file, is the name AName: as it is, or as
// a Windows-1252 file held it, since a file written so and turned UTF-8
// later keeps the names it held.
bool SameName(std::string_view AHeld, const std::string& AName) {
  const std::string name = TrimBlanks(AName);
  return SameTextAZ(AHeld, name) || SameTextAZ(AHeld, AsHeldInAnsi(name));
}

// [Begin, End) are the lines of a section, Begin being the header.
struct TRange {
  int Begin = -1;
  int End = -1;
  bool Found() const { return Begin >= 0; }
};

TRange FindSection(const std::vector<std::string>& ALines, const std::string& ASection) {
  TRange range;
  for (int i = 0; i < static_cast<int>(ALines.size()); ++i) {
    const TLine line = Classify(ALines[i]);
    if (line.Kind != TLine::Section) continue;
    if (range.Found()) {
      range.End = i;
      return range;
    }
    if (SameName(line.Name, ASection)) range.Begin = i;
  }
  if (range.Found()) range.End = static_cast<int>(ALines.size());
  return range;
}

// Index of the key's first entry in the section, or -1.
int FindKey(const std::vector<std::string>& ALines, TRange ARange, const std::string& AKey) {
  if (!ARange.Found()) return -1;
  for (int i = ARange.Begin + 1; i < ARange.End; ++i) {
    const TLine line = Classify(ALines[i]);
    if (line.Kind == TLine::Entry && SameName(line.Name, AKey)) return i;
  }
  return -1;
}

TEncoding DetectEncoding(std::string_view ABytes) {
  if (ABytes.starts_with("\xEF\xBB\xBF")) return TEncoding::Utf8Bom;
  if (ABytes.starts_with("\xFF\xFE")) return TEncoding::Utf16Le;
  if (ABytes.starts_with("\xFE\xFF")) return TEncoding::Utf16Be;
  bool ascii = true;
  for (char c : ABytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  return !ascii && IsValidUtf8(ABytes) ? TEncoding::Utf8 : TEncoding::Ansi;
}


std::string Encode(const TIniText& AText) {
  const std::string breakText = AText.CrLf ? "\r\n" : "\n";
  std::string text;
  for (const auto& line : AText.Lines) text += line + breakText;
  switch (AText.Encoding) {
    case TEncoding::Ansi: return Utf8ToAnsi(text);
    case TEncoding::Utf8: return text;
    case TEncoding::Utf8Bom: return "\xEF\xBB\xBF" + text;
    case TEncoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Le(text);
    case TEncoding::Utf16Be: return "\xFE\xFF" + Utf8ToUtf16Be(text);
  }
  return text;
}

[[noreturn]] void Fail(int AError, const std::string& AWhat, const std::string& AFileName) {
  throw IniFileError(AError, std::generic_category(), AWhat + " \"" + ReadablePath(AFileName) + "\"");
}

std::string Decode(std::string_view ABytes, TIniDecoding ADecoding) {
  if (ADecoding == TIniDecoding::Detect) return DecodeText(ABytes);
  if (ABytes.starts_with("\xEF\xBB\xBF")) ABytes.remove_prefix(3);
  if (ADecoding == TIniDecoding::Ansi) return AnsiToUtf8(ABytes);
  return ToValidUtf8(ABytes);
}

// The file's text; false when it does not exist. Caller holds the mutex.
bool LoadIni(const std::string& AFileName, TIniText& AText, TIniDecoding ADecoding = TIniDecoding::Detect) {
  std::string bytes;
  try {
    // Lock files and RMF files lie in the books folder, which a desktop
    // user fills: a link there must not lead elsewhere, and a FIFO must not
    // hold the mutex, and with it every lock file of the process, for good.
    bytes = ReadFileBytes(AFileName, true);
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return false;
    Fail(e.code().value(), "Cannot read INI file", AFileName);
  }

  // A forced decoding decides how names are held too (AsHeld).
  AText.Encoding = ADecoding == TIniDecoding::Ansi   ? TEncoding::Ansi
                   : ADecoding == TIniDecoding::Utf8 ? TEncoding::Utf8
                                                     : DetectEncoding(bytes);
  const std::string text = Decode(bytes, ADecoding);
  const size_t firstBreak = text.find('\n');
  AText.CrLf = firstBreak == std::string::npos || (firstBreak > 0 && text[firstBreak - 1] == '\r');
  AText.Lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    AText.Lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// The lock file that serialises writers across processes: one that only the
// process's own user can open. A lock that anybody may take (a flock on the
// folder of the file, which every user who can read that folder can hold for
// good) would let any of them stop every write of the service. The way to it
// is judged as the way to halvora.conf is (files/TrustedFile.h), so that a
// folder that halvora.conf may lie in holds the lock file too; the file
// itself, opened through the folder that was judged, must be the process
// user's, a regular file with one link that nobody else may open.
TFd OpenWriterLockFile() {
  const std::string path = IniWriterLockFile();
  TWalked walked;
  try {
    walked = WalkPath(path, {.ClosedWay = true, .StickyAbove = true, .FollowLastLink = false, .MayBeMissing = true});
  } catch (const UntrustedPathError& e) {
    throw IniFileError(EPERM, std::generic_category(),
                       "Refusing the INI lock file \"" + path + "\", as " + e.Reason());
  } catch (const FileError& e) {
    Fail(e.code().value(), "Cannot open the folder of the INI lock file", path);
  }
  TFd lock(::openat(walked.Folder.Get(), walked.Name.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock.Valid()) Fail(errno, "Cannot open the INI lock file", path);
  struct stat st {};
  if (::fstat(lock.Get(), &st) != 0) Fail(errno, "Cannot open the INI lock file", path);
  const uid_t self = ::geteuid();
  std::string why;
  if (!S_ISREG(st.st_mode)) {
    why = "it is no regular file";
  } else if (st.st_uid != self) {
    why = "it belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(self) +
          " that the process runs as";
  } else if (st.st_nlink != 1) {
    why = "it has more than one link";
  } else if ((st.st_mode & 077) != 0) {
    why = "users other than its owner may open it";
  }
  if (!why.empty())
    throw IniFileError(EPERM, std::generic_category(), "Refusing the INI lock file \"" + path + "\", as " + why);
  return lock;
}

TFd OpenWriterLock() {
  TFd lock = OpenWriterLockFile();
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Fail(errno, "Cannot lock the INI lock file", IniWriterLockFile());
  }
  return lock;
}

// Holds the process-wide mutex and, for writers, the writers' lock file.
class TIniLock {
 public:
  TIniLock(bool AWriting) : FGuard(IniMutex()) {
    if (AWriting) FLock = OpenWriterLock();
  }
  // Closing the lock file releases the flock.
  TIniLock(const TIniLock&) = delete;
  TIniLock& operator=(const TIniLock&) = delete;

 private:
  std::lock_guard<std::mutex> FGuard;
  TFd FLock;
};

void Store(const std::string& AFileName, const TIniText& AText, bool ANew = false) {
  try {
    if (ANew) {
      // The name must still be free when the file takes it: a file that
      // somebody made meanwhile is never taken over.
      TStagedFile file(AFileName);
      file.Write(Encode(AText));
      file.Commit(TCommit::NoReplace);
    } else {
      ReplaceFileContents(AFileName, Encode(AText));
    }
  } catch (const std::system_error& e) {
    throw IniFileError(e.code(), std::string("Cannot write INI file \"") + ReadablePath(AFileName) + "\"");
  }
}

bool HasLineBreak(const std::string& AText) { return AText.find_first_of("\r\n") != std::string::npos; }

void CheckNames(const std::string& ASection, const std::string& AKey) {
  const std::string section = TrimBlanks(ASection);
  const std::string key = TrimBlanks(AKey);
  if (section.empty() || HasLineBreak(ASection) || section.find(']') != std::string::npos)
    throw IniArgumentError("Invalid INI section name \"" + ASection + "\"");
  if (key.empty() || HasLineBreak(AKey) || key.find('=') != std::string::npos || key.starts_with('[') ||
      key.starts_with(';'))
    throw IniArgumentError("Invalid INI key \"" + AKey + "\"");
}

}  // namespace

std::string IniWriterLockFile() { return EnvOr("HALVORA_LOCK_FILE", ExecutableFolder() + "halvora.lock"); }

void CheckIniWriterLock() { OpenWriterLockFile(); }

std::string ReadIniString(const std::string& AFileName, const std::string& ASection, const std::string& AKey,
                          const std::string& ADefault) {
  TIniLock lock(false);
  TIniText text;
  if (!LoadIni(AFileName, text)) return ADefault;
  const int index =
      FindKey(text.Lines, FindSection(text.Lines, ASection), AKey);
  return index < 0 ? ADefault : Classify(text.Lines[index]).Value;
}

bool IniKeyExists(const std::string& AFileName, const std::string& ASection, const std::string& AKey) {
  TIniLock lock(false);
  TIniText text;
  if (!LoadIni(AFileName, text)) return false;
  return FindKey(text.Lines, FindSection(text.Lines, ASection), AKey) >= 0;
}

std::vector<IniEntry> ReadIniSection(const std::string& AFileName, const std::string& ASection) {
  return ReadIniSection(AFileName, ASection, TIniDecoding::Detect);
}

std::vector<IniEntry> ReadIniSection(const std::string& AFileName, const std::string& ASection,
                                     TIniDecoding ADecoding) {
  return ReadIniSectionRecord(AFileName, ASection, ADecoding).Entries;
}

IniSection ReadIniSectionRecord(const std::string& AFileName, const std::string& ASection, TIniDecoding ADecoding) {
  TIniLock lock(false);
  TIniText text;
  IniSection section;
  if (!LoadIni(AFileName, text, ADecoding)) return section;
  section.HeldInAnsi = text.Encoding == TEncoding::Ansi;
  const TRange range = FindSection(text.Lines, ASection);
  if (!range.Found()) return section;
  section.Found = true;
  for (int i = range.Begin + 1; i < range.End; ++i) {
    TLine line = Classify(text.Lines[i]);
    if (line.Kind != TLine::Entry) continue;
    bool seen = false;
    for (const auto& entry : section.Entries) seen = seen || SameTextAZ(entry.Key, line.Name);
    if (!seen) section.Entries.push_back({std::move(line.Name), std::move(line.Value)});
  }
  return section;
}

bool IniSection::SameKey(const std::string& AHeldKey, const std::string& AName) const {
  return SameName(AHeldKey, AName);
}

const IniEntry* IniSection::Find(const std::string& AKey) const {
  for (const auto& entry : Entries)
    if (SameName(entry.Key, AKey)) return &entry;
  return nullptr;
}

TIniDocument::TIniDocument(std::string_view ABytes, TIniDecoding ADecoding)
    : FText(Decode(ABytes, ADecoding)), FHeldInAnsi(DetectEncoding(ABytes) == TEncoding::Ansi) {
  const auto isBlank = [](char AChar) { return static_cast<unsigned char>(AChar) <= 0x20; };
  // [ABegin, AEnd) without the blanks at both ends.
  const auto trimmed = [&](size_t ABegin, size_t AEnd) {
    while (ABegin < AEnd && isBlank(FText[ABegin])) ++ABegin;
    while (AEnd > ABegin && isBlank(FText[AEnd - 1])) --AEnd;
    return TSpan{ABegin, AEnd - ABegin};
  };
  const std::string_view text(FText);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const TSpan line = trimmed(start, end);
    start = end + 1;
    if (line.Size == 0 || text[line.Begin] == ';') continue;
    if (text[line.Begin] == '[') {
      const size_t close = text.substr(line.Begin, line.Size).find(']');
      const size_t nameEnd = close == std::string_view::npos ? line.Begin + line.Size : line.Begin + close;
      FSections.push_back({trimmed(line.Begin + 1, nameEnd), {}});
      continue;
    }
    const size_t eq = text.substr(line.Begin, line.Size).find('=');
    // Lines before the first section belong to none, as for every reader.
    if (eq == std::string_view::npos || eq == 0 || FSections.empty()) continue;
    FSections.back().Entries.push_back(
        {trimmed(line.Begin, line.Begin + eq), trimmed(line.Begin + eq + 1, line.Begin + line.Size)});
  }
}

const TIniDocument::TSection* TIniDocument::FindSection(const std::string& ASection) const {
  for (const TSection& section : FSections)
    if (SameName(View(section.Name), ASection)) return &section;
  return nullptr;
}

const TIniDocument::TEntry* TIniDocument::FindKey(const TSection& ASection, const std::string& AKey) const {
  for (const TEntry& entry : ASection.Entries)
    if (SameName(View(entry.Key), AKey)) return &entry;
  return nullptr;
}

std::string TIniDocument::ReadString(const std::string& ASection, const std::string& AKey,
                                     const std::string& ADefault) const {
  const TSection* section = FindSection(ASection);
  const TEntry* entry = section ? FindKey(*section, AKey) : nullptr;
  return entry ? std::string(View(entry->Value)) : ADefault;
}

bool TIniDocument::KeyExists(const std::string& ASection, const std::string& AKey) const {
  const TSection* section = FindSection(ASection);
  return section && FindKey(*section, AKey);
}

std::vector<IniEntry> TIniDocument::Section(const std::string& ASection) const {
  return SectionRecord(ASection).Entries;
}

IniSection TIniDocument::SectionRecord(const std::string& ASection) const {
  IniSection record;
  record.HeldInAnsi = FHeldInAnsi;
  const TSection* section = FindSection(ASection);
  if (!section) return record;
  record.Found = true;
  // Each key once, its first entry: by a set, so that a section of many
  // entries costs no more than one look at each.
  std::unordered_set<std::string> seen;
  for (const TEntry& entry : section->Entries) {
    const std::string_view key = View(entry.Key);
    if (seen.insert(LowerAZ(key)).second) record.Entries.push_back({std::string(key), std::string(View(entry.Value))});
  }
  return record;
}

void WriteIniString(const std::string& AFileName, const std::string& ASection, const std::string& AKey,
                    const std::string& AValue) {
  WriteIniStrings(AFileName, {{ASection, AKey, AValue}});
}

void WriteIniStrings(const std::string& AFileName, const std::vector<IniWrite>& AWrites, TIniWriteMode AMode,
                     TIniTexts ATexts) {
  for (const auto& write : AWrites) {
    CheckNames(write.Section, write.Key);
    if (HasLineBreak(write.Value))
      throw IniArgumentError("Invalid INI value for key \"" + write.Key + "\": a line break");
  }

  TIniLock lock(true);
  TIniText text;
  const bool exists = LoadIni(AFileName, text);
  if (exists && AMode == TIniWriteMode::New) Fail(EEXIST, "Cannot create INI file", AFileName);
  if (!exists && AMode == TIniWriteMode::Existing) Fail(ENOENT, "Cannot write INI file", AFileName);
  // A text that Windows-1252 cannot hold would come back changed ("Łódź" as
  // "?ód?"): where it must not, such a write makes the file UTF-8 with a
  // byte-order mark, which every reader knows, and a file that needs none
  // keeps its bytes.
  if (ATexts == TIniTexts::Exact && text.Encoding == TEncoding::Ansi) {
    for (const auto& write : AWrites) {
      const std::string texts[] = {TrimBlanks(write.Section), TrimBlanks(write.Key), write.Value};
      for (const std::string& t : texts)
        if (AsHeldInAnsi(t) != t) text.Encoding = TEncoding::Utf8Bom;
    }
  }

  for (const auto& write : AWrites) {
    const std::string section = TrimBlanks(write.Section);
    const std::string entry = TrimBlanks(write.Key) + "=" + write.Value;
    const TRange range = FindSection(text.Lines, section);
    if (!range.Found()) {
      text.Lines.push_back("[" + section + "]");
      text.Lines.push_back(entry);
    } else if (const int index = FindKey(text.Lines, range, write.Key); index >= 0) {
      text.Lines[index] = entry;
    } else {
      // After the section's last non-blank line, so that a blank line before
      // the next section stays where it is.
      int last = range.End - 1;
      while (last > range.Begin && TrimBlanks(text.Lines[last]).empty()) --last;
      text.Lines.insert(text.Lines.begin() + last + 1, entry);
    }
  }
  Store(AFileName, text, AMode == TIniWriteMode::New);
}

bool DeleteIniKey(const std::string& AFileName, const std::string& ASection, const std::string& AKey) {
  TIniLock lock(true);
  TIniText text;
  if (!LoadIni(AFileName, text)) return false;
  const int index =
      FindKey(text.Lines, FindSection(text.Lines, ASection), AKey);
  if (index < 0) return false;
  text.Lines.erase(text.Lines.begin() + index);
  Store(AFileName, text);
  return true;
}

}  // namespace platform
