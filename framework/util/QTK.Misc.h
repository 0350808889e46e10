// File and folder utilities: retries, searches by mask, the CSV merge file,
// waiting for a file, whole-file copies and MD5 digests.
//
// Masks are file-name masks with "*" and "?" as the only wildcards and A to
// Z matched without regard to case (platform/files/Wildcard.h). Walks never
// descend into a symbolic link to a folder. Time is read and slept through
// the clock seam.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QTK.Guid.h"
#include "QTK.Variant.h"
#include "files/FileCopy.h"
#include "files/FileError.h"

namespace qtk {

TGUID NewGuid();

Variant IfThen(bool ACondition, const Variant& ATrue, const Variant& AFalse);

// One attempt: AAttempt counts from 1; set ADone when it succeeded.
using TRetryProc = std::function<void(int AAttempt, bool& ADone)>;

// Up to ACount attempts, each failed one (the last too) followed by a pause
// of APauseMilliSecs. True as soon as an attempt is done. An exception of
// the attempt ends the retries and reaches the caller.
bool Retry(int ACount, int APauseMilliSecs, const TRetryProc& AProc);
bool Retry(int ACount, const TRetryProc& AProc);

// Total size of the files matching AFileMask, a folder followed by a name
// mask; folders count 0. Recursive: also every sub-folder's matching files,
// below any depth, except in folders whose names begin with ".".
int64_t FolderSize(const std::string& AFileMask, bool ARecursive);

// Appends to AList the files of AFolder matching any of the masks (";"
// between them), in mask order; names beginning with "." and folders are
// left out; recursive: then each sub-folder's, depth first. False, with AList
// unchanged, for a blank or missing folder; else whether AList holds anything.
bool FindFiles(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AList,
               bool AWithPath, bool ARecursive, bool AWithoutExtension);

// Appends AFolder's sub-folders (not those whose names begin with ".", nor
// links to folders); recursive: each one's own sub-folders before it. False
// when the folder cannot be searched.
bool ListSubFolders(const std::string& AFolder, std::vector<std::string>& AList, bool AFullPath, bool ARecursive);

// Deletes the files that FindFiles finds, recursive; a file that cannot be
// deleted is skipped.
void DeleteFiles(const std::string& AFolder, const std::string& AMasks);

// AText with every CR, LF and NUL made a blank: a value for one line of a
// file that device software reads, where a line break would start a line of
// its own and a NUL may end the text.
std::string OneLine(std::string AText);

// AText as an item between double quotes of such a file: OneLine, and every
// double quote made the typographic closing one (U+201D, 0x94 in
// Windows-1252), so that a quote in a value cannot end its item early and
// move every later item one place on.
std::string QuotedItem(std::string AText);

// The merge file: a line of the entries' names and then ACopies + 1 lines of
// their values, each item in double quotes, ", " between them, in
// Windows-1252 with CR LF. AList holds name=value texts; each name and value
// is written as QuotedItem makes it, so every line keeps its items.
// The file is replaced whole, in one step (platform/files/StagedFile.h); a
// failure raises EFCreateError or EWriteError, as RaiseFileError names it,
// and leaves an old file as it was.
// It is written a part at a time, so that its size costs no memory.
void SaveAsCsv(const std::string& AFileName, const std::vector<std::string>& AList, int ACopies);
// The size in bytes of the file that SaveAsCsv would write.
int64_t CsvFileBytes(const std::vector<std::string>& AList, int ACopies);

// Whether AName is the name of an image of the book whose RMF file has the
// base name ABaseName: it begins with ABaseName and ends with ".iso", the two
// parts not overlapping, the letters A to Z without regard to case and every
// other character literal (a name from disk is never a mask). So "123" sees
// "1234.iso" too; telling such an image from another book's is the caller's.
bool IsImageOf(std::string_view AName, std::string_view ABaseName);

// Polls every 100 ms (counted as 105) until the file exists and, with
// AExclusive, nobody else holds it open; false once the count passes
// ATimeOutMilliSecs.
bool WaitForFile(const std::string& AFileName, bool AExclusive, int ATimeOutMilliSecs);

// What CopyFile accepts as its source.
enum class TCopySource {
  Any,          // links followed
  RegularFile,  // the name itself is a regular file: a symbolic link at its
                // last component, a FIFO or a device fails the open
};

// Copies ASource to ADest and returns true; every failure is an exception
// (a source that cannot be opened, or is refused by ASourceKind, raises
// EFOpenError). ADest is replaced only once the copy is complete. AVerify
// compares the MD5 of the bytes copied with that of ADest read back.
bool CopyFile(const std::string& ASource, const std::string& ADest, bool ARecycleExisting, bool AVerify,
              TCopySource ASourceKind = TCopySource::Any);
// The same for a source that the caller has opened (a book's image, opened
// with its owner's rights).
bool CopyFile(const platform::TSourceFile& ASource, const std::string& ADest, bool ARecycleExisting, bool AVerify);

// 32 lower-case hexadecimal digits; "" when the file cannot be read.
std::string FileMD5(const std::string& AFileName);

// The file layer's error as the framework names it: EFOpenError "Cannot open
// file", EReadError, EWriteError or EFCreateError "Cannot create file" (a
// failed create or rename), each with the file's name and the system's text;
// any other step EInOutError with the layer's own message.
[[noreturn]] void RaiseFileError(const platform::FileError& AError);

struct TMime {
  std::string Mime;
  std::string FriendlyName;
  TMime(std::string AMime, std::string AFriendlyName) : Mime(std::move(AMime)), FriendlyName(std::move(AFriendlyName)) {}
};
// File extensions without dot to their MIME types.
using TMimesDictionary = std::map<std::string, TMime>;
const TMimesDictionary& Mimes();

}  // namespace qtk
