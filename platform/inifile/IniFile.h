// INI files: the book's lock file "<base>.processing" and the RMF files.
//
// Lines "[section]" and "key=value"; ";" starts a comment line; blanks (up
// to U+0020) around names and values are trimmed and quotes are kept.
// Section and key names match with A to Z folded, and the first match wins:
// later duplicates are never read nor changed. A name is also found in the
// form that a Windows-1252 file holds it ("Łódź" as "?ód?"), which a file of
// an earlier version may have. Paths are used as given. RMF files are read
// whole through their book and parsed in memory (TIniDocument); lock files
// are read the same way, and written here.
//
// Contract:
// - Reading: a missing file, or a file in a missing folder, reads as empty.
//   A file that exists but cannot be read raises IniFileError, never
//   "empty", so that a lock file that cannot be read never looks like one
//   without workers. Only a regular file under the name itself is read: a
//   symbolic link, a FIFO, a device or a folder raises IniFileError and is
//   never followed, read or waited on (the open never blocks); so does a
//   write to such a name. Bytes are decoded by byte-order mark (UTF-8,
//   UTF-16 LE or BE), else as UTF-8 when valid, else as Windows-1252; texts
//   in and out are UTF-8.
// - Writing: WriteIniString, WriteIniStrings and DeleteIniKey are each one
//   read-modify-write of the whole file, staged and renamed over the old one
//   (files/StagedFile.h) and on the disk before they return, so a reader in any
//   process sees the old file or the new one. The folder must exist. Every
//   line the write does not touch keeps its meaning; the file keeps its
//   encoding (a new file, or one of plain ASCII, is Windows-1252; a text
//   that Windows-1252 cannot hold is written as it can, "Łódź" as "?ód?"),
//   except that a write asked for TIniTexts::Exact makes a Windows-1252
//   file UTF-8 with a byte-order mark when it holds such a text, so that
//   every text reads back as it was written; it keeps its line breaks (a
//   new file has CR LF) and its permission bits.
//   A new key goes after the last entry of its section, a new section at the
//   end; a section whose last key goes keeps its header.
// - Refused with IniArgumentError, before anything is read or written: a
//   blank section or key, a line break anywhere, "]" in a section, "=" in a
//   key, a key that begins with "[" or ";" (a title with a line break could
//   otherwise add "copies = 100").
// - Threads and processes: any thread may call. Within the process every
//   call holds one mutex; writers in other processes are held off by an
//   exclusive flock on the writers' lock file (IniWriterLockFile), which
//   every writer of these files takes. Only the process's own user can open
//   that file: it is made with mode 0600, and a write raises IniFileError
//   (EPERM, "Refusing the INI lock file ..., as <why>") when the file is one
//   that another user could open, or when the way to it is not closed to
//   others as the way to a trusted file must be (files/TrustedFile.h: a
//   0775 folder whose group is root's is closed, one of another group is
//   not). So no other user can hold a write up. Readers take no flock: the
//   rename already gives them a whole file.
// - Names in a folder that others fill are passed as TFolder::AccessPath
//   (files/Folder.h), so that a read or write goes to the folder that was
//   opened; messages name the folder's own path.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// $HALVORA_LOCK_FILE, else "halvora.lock" in the program's folder: the file
// whose flock serialises the writers of INI files across processes. An
// operator who is root takes it to change a lock file while the service
// runs (flock <file> sed -i ...).
std::string IniWriterLockFile();

// Opens and judges the writers' lock file as every write does, without
// taking the lock, so that a service can say at its start that no write
// will succeed; raises IniFileError as a write would.
void CheckIniWriterLock();

// A file that exists but cannot be read, or that cannot be written.
class IniFileError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// A section, key or value that cannot be written without breaking the file.
class IniArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct IniEntry {
  std::string Key;
  std::string Value;
  bool operator==(const IniEntry&) const = default;
};

// The value of the first matching key of the first matching section;
// ADefault when there is none. An entry with an empty value gives "".
std::string ReadIniString(const std::string& AFileName, const std::string& ASection, const std::string& AKey,
                          const std::string& ADefault);

// Whether the first matching section holds the key, whatever its value.
bool IniKeyExists(const std::string& AFileName, const std::string& ASection, const std::string& AKey);

// The entries of the first matching section in file order, each key once
// (its first entry); empty for a missing section or file.
std::vector<IniEntry> ReadIniSection(const std::string& AFileName, const std::string& ASection);

// How the overload of ReadIniSection below decodes the file's bytes.
enum class TIniDecoding {
  Detect,  // by the rules under Reading
  Utf8,    // as UTF-8; a malformed sequence becomes U+FFFD
  Ansi,    // as Windows-1252
};

// ReadIniSection with the decoding the caller chooses, for files whose
// writer is known to use one encoding. In both forced forms a leading UTF-8
// byte-order mark is skipped, not read as text.
std::vector<IniEntry> ReadIniSection(const std::string& AFileName, const std::string& ASection,
                                     TIniDecoding ADecoding);

// A section as one read of the file found it.
struct IniSection {
  // The file has the section, empty or not; false for a missing file too.
  bool Found = false;
  // The file is in Windows-1252, which holds what it cannot encode as "?".
  bool HeldInAnsi = false;
  // As ReadIniSection gives them.
  std::vector<IniEntry> Entries;

  // Whether AHeldKey, a key read from this file, is the key AName.
  bool SameKey(const std::string& AHeldKey, const std::string& AName) const;
  // The entry of the key AName; nullptr when there is none.
  const IniEntry* Find(const std::string& AName) const;
};

// ReadIniSection, and whether the section is there at all.
IniSection ReadIniSectionRecord(const std::string& AFileName, const std::string& ASection,
                                TIniDecoding ADecoding = TIniDecoding::Detect);

// An INI text parsed once and then asked about in memory, for a file that is
// read whole through a handle of its own (an RMF file through its book, a
// lock file through its folder): lookups follow the reading rules above, take
// no lock and read nothing again. Only the sections' entries are kept, as
// places in the decoded text, so a text of many lines costs little more
// than its own bytes. Immutable once made; any thread may use it.
class TIniDocument {
 public:
  TIniDocument() = default;
  explicit TIniDocument(std::string_view ABytes, TIniDecoding ADecoding = TIniDecoding::Detect);

  // The text was in Windows-1252 (see IniSection::HeldInAnsi).
  bool HeldInAnsi() const { return FHeldInAnsi; }
  std::string ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault) const;
  bool KeyExists(const std::string& ASection, const std::string& AKey) const;
  std::vector<IniEntry> Section(const std::string& ASection) const;
  IniSection SectionRecord(const std::string& ASection) const;

 private:
  struct TSpan {
    size_t Begin = 0;
    size_t Size = 0;
  };
  struct TEntry {
    TSpan Key;
    TSpan Value;
  };
  struct TSection {
    TSpan Name;
    std::vector<TEntry> Entries;
  };
  std::string_view View(TSpan ASpan) const { return std::string_view(FText).substr(ASpan.Begin, ASpan.Size); }
  const TSection* FindSection(const std::string& ASection) const;
  const TEntry* FindKey(const TSection& ASection, const std::string& AKey) const;

  std::string FText;
  bool FHeldInAnsi = false;
  std::vector<TSection> FSections;
};

// Sets the key to the value, replacing its first entry or adding one, and
// creating the section and the file as needed.
void WriteIniString(const std::string& AFileName, const std::string& ASection, const std::string& AKey,
                    const std::string& AValue);

struct IniWrite {
  std::string Section;
  std::string Key;
  std::string Value;
};

// What a Windows-1252 file does with a written text that it cannot hold.
enum class TIniTexts {
  AsAnsiHolds,  // it holds what it can: "Łódź" as "?ód?", as device software reads such files
  Exact,        // the file becomes UTF-8 with a byte-order mark (a record that must read back as written)
};

// What a write may find under the file's name.
enum class TIniWriteMode {
  Any,       // a file, or none: it is made
  New,       // none: anything under the name, made at any moment before the
             // file takes it, fails the write with EEXIST and is kept as it is
  Existing,  // a file: a missing one fails the write with ENOENT, none is made
};

// Several WriteIniString in one read-modify-write, in their order: a reader
// sees all of them or none. Every name and value is checked before anything
// is read or written. Raises IniFileError as AMode says.
void WriteIniStrings(const std::string& AFileName, const std::vector<IniWrite>& AWrites,
                     TIniWriteMode AMode = TIniWriteMode::Any, TIniTexts ATexts = TIniTexts::AsAnsiHolds);

// Removes the key's first entry. Returns false, and writes nothing (no file
// is created), when the file, the section or the key is missing.
bool DeleteIniKey(const std::string& AFileName, const std::string& ASection, const std::string& AKey);

}  // namespace platform
