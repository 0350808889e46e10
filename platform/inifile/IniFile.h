// INI files: the book's lock file "<base>.processing" and the RMF files.
//
// Format. Lines end in CR LF or LF. A line "[name]" opens a section; a line
// "key=value" is an entry of the current section; a line whose first
// non-blank character is ";" is a comment; other lines (and entries before
// the first section) belong to no entry and are kept as they are on
// rewrite. Blanks (every character up to U+0020) around section names, keys
// and values are trimmed. Quotes are not removed: a value is read as
// written.
//
// Matching. Section and key names compare without regard to case, folding
// the letters A to Z only; the first matching section, and within it the
// first matching key, wins. Later duplicates are never read nor changed.
//
// Reading. A file that does not exist (or whose folder does not exist) reads
// as empty: every key has its default and every section is empty. A file
// that exists but cannot be read throws IniFileError, never "empty", so that
// a book whose lock file cannot be read never looks finished. The bytes are
// decoded by byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE), else as UTF-8
// when valid, else as Windows-1252. Texts in and out are UTF-8.
//
// Writing. WriteIniString and DeleteIniKey are each one read-modify-write
// of the whole file that reaches the disk before they return: the new
// content goes to a temporary name beginning with "." in the same folder,
// is flushed, and is renamed over the old file (see atomicfile), so a reader
// in any process sees the old file or the new one. The folder must exist.
// - A new file is written in Windows-1252 with CR LF.
// - An existing file keeps its encoding: UTF-8 with a mark stays so, UTF-8
//   without a mark stays so, UTF-16 keeps its byte order and mark, and a
//   Windows-1252 file stays Windows-1252. A file of plain ASCII carries no
//   sign of UTF-8 and counts as Windows-1252, like a new file. A character
//   that Windows-1252 cannot hold is written there as "?".
// - An existing file keeps its line breaks: LF when its first line ends in
//   a bare LF, else CR LF. Every line that the write does not touch keeps
//   its bytes' meaning; entries are written as "key=value".
// - A new key goes after the last entry of its section; a new section goes
//   at the end of the file. Deleting the last key of a section keeps the
//   section's header.
// - The replaced file keeps its permission bits.
//
// Serialisation. Every read and every read-modify-write in the process
// holds one process-wide mutex. Writers in other processes are held off by
// an exclusive flock on the folder that holds the file (a lock on the file
// itself would not survive the rename that replaces it); every writer of
// these files takes it. Readers take no flock: the rename already gives
// them a whole file.
//
// Names and values that would change the file's structure are refused with
// IniArgumentError: a blank section or key, a line break anywhere, "]" in a
// section name, "=" in a key, or a key beginning with "[" or ";".
//
// Paths are used as given: drive-letter mapping is the caller's business.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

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

// Sets the key to the value, replacing its first entry or adding one, and
// creating the section and the file as needed.
void WriteIniString(const std::string& AFileName, const std::string& ASection, const std::string& AKey,
                    const std::string& AValue);

// Removes the key's first entry. Returns false, and writes nothing (no file
// is created), when the file, the section or the key is missing.
bool DeleteIniKey(const std::string& AFileName, const std::string& ASection, const std::string& AKey);

}  // namespace platform
