// THalvoraFolders: the download folder and the books folder of the download
// add-on, held once for the whole process and refreshed from the "Paths"
// section of the halvora.conf that lies beside the program.
//
// A refresh starts from the defaults every time: the running user's
// Downloads folder (else Documents, else empty) and "C:\KVBBooks" through
// the drive-letter mapping. A configured "Download Folder" or "Books
// Folder" that is there and not null then takes the place of its default;
// configured paths go through the drive-letter mapping too, so both folders
// are always native paths. A number or a truth value stands for its JSON
// text; an object or a list for the empty text. A UNC path is refused: that
// folder becomes empty (an exception line "Load config" says why), so the
// mover moves nothing instead of delivering to the wrong place.
//
// The file is read anew at every refresh. A file that cannot be read or
// parsed is tried 3 times, 500 ms apart, each failure logged as "Load
// config"; the defaults then hold until the next refresh. A program running
// as root reads only a file that root owns and no one else may change
// (files/TrustedFile.h): any other fails each try in the same way, its
// "Load config" line naming the file and why it is refused. Its text is
// decoded by byte-order mark, else as UTF-8 when valid, else as
// Windows-1252.
//
// GetFolders never raises. The values are guarded, so any thread may read
// them while another refreshes; refreshes are serialised.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace varmina {

// The object tree of the configuration file AFileName, members in file
// order; the text is decoded by byte-order mark, else as UTF-8 when valid,
// else as Windows-1252. Raises EFOpenError or EReadError when the file
// cannot be read, EFOpenError too when the process runs as root and the
// file is not one that root may trust, nlohmann's parse_error when it is
// not JSON, and EConvertError when it nests deeper than qtk::JsonMaxDepth
// levels or holds no JSON object.
nlohmann::ordered_json ReadConfigTree(const std::string& AFileName);

class THalvoraFolders {
 public:
  THalvoraFolders() = delete;

  // Refreshes both folders, logging "Using download folder %s" and "Using
  // books folder %s" for each one whose text changed other than in the
  // letter case of A to Z. A missing file gives the defaults and no such
  // line.
  static void GetFolders();
  // Copies of the current texts; empty until the first refresh.
  static std::string DownloadFolder();
  static std::string BooksFolder();

  // The file read: "halvora.conf" in the program's own folder.
  static std::string ConfigFileName();
  // Tests only: reads AFileName instead, or the default again for "".
  static void OverrideConfigFileName(const std::string& AFileName);
  // Empties both folders, as they are when the program starts.
  static void Clear();
};

// The configuration dialog's write of the two folders into "Paths" of the
// configuration file AFileName. Every other section and member keeps its
// place; "Download Folder" and then "Books Folder" take their old places,
// or are added at the end of "Paths". The file is JSON indented by two
// blanks with CR LF line ends, in UTF-8 without a byte-order mark, staged
// beside the file and renamed into place (files/StagedFile.h), so that a
// mover reading it meanwhile sees the old file or the new one. A file that
// is a symbolic link is written through the link, so a file shared that way
// stays shared; the file's folder is created when it is missing. Raises
// what ReadConfigTree raises for an existing file that cannot be read,
// EConvertError for a "Paths" that is no object, and platform::FileError
// (a std::system_error) when the file cannot be written; the file is then
// as it was.
void WritePathsToConfig(const std::string& AFileName, const std::string& ADownloadFolder,
                        const std::string& ABooksFolder);

}  // namespace varmina
