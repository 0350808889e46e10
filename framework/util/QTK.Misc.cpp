// File utilities shared by the producers and the library: retries, searches
// by mask, the CSV merge file, waiting for a file, verified copies and
// digests. What device software reads is staged and renamed into place, and a
// copy that replaces a file sends the old one to the Trash only once the new
// copy is whole, so that no failure leaves a reader half a file or loses the
// old one. Walks never follow a link to a folder.
#include "QTK.Misc.h"

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Helpers.h"
#include "QTK.Types.Helpers.h"
#include "QTK.Windows.h"
#include "codepage/Codepage.h"
#include "files/FileCopy.h"
#include "files/Files.h"
#include "files/StagedFile.h"
#include "files/Wildcard.h"

namespace qtk {

[[noreturn]] void RaiseFileError(const platform::FileError& AError) {
  const std::string file = "\"" + AError.Path() + "\". " + AError.SystemMessage();
  switch (AError.Step()) {
    case platform::TFileStep::Open: throw EFOpenError("Cannot open file " + file);
    case platform::TFileStep::Read: throw EReadError("Stream read error on " + file);
    case platform::TFileStep::Write: throw EWriteError("Stream write error on " + file);
    case platform::TFileStep::Create:
    case platform::TFileStep::Rename: throw EFCreateError("Cannot create file " + file);
    case platform::TFileStep::Delete:
    case platform::TFileStep::List:
    case platform::TFileStep::CreateFolder:
    case platform::TFileStep::Flush:
    case platform::TFileStep::Stat: break;
  }
  throw EInOutError(AError.what());
}

namespace {

std::vector<platform::TDirEntry> ReadFolderOrNothing(const std::string& AFolder) {
  try {
    return platform::ReadFolder(AFolder);
  } catch (const std::system_error&) {
    return {};
  }
}

void AddFiles(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AList, bool AWithPath,
              bool ARecursive, bool AWithoutExtension) {
  const auto entries = ReadFolderOrNothing(AFolder);
  std::string rest = AMasks;
  while (TQTKStringHelper::IsNotEmpty(rest)) {
    const std::string mask = TQTKStringHelper::TakeToken(rest, ";");
    for (const auto& entry : entries) {
      if (entry.IsDirectory || entry.Name.starts_with('.') || !platform::MatchesMask(entry.Name, mask)) continue;
      std::string name = entry.Name;
      if (AWithoutExtension) name = name.substr(0, name.rfind('.'));
      AList.push_back(AWithPath ? TQTKTextHelper::PathAppend(AFolder, name) : name);
    }
  }
  if (!ARecursive) return;
  std::vector<std::string> subFolders;
  ListSubFolders(AFolder, subFolders, true, false);
  for (const auto& subFolder : subFolders) AddFiles(subFolder, AMasks, AList, AWithPath, ARecursive, AWithoutExtension);
}

}  // namespace

TGUID NewGuid() { return TGUID::NewGuid(); }

Variant IfThen(bool ACondition, const Variant& ATrue, const Variant& AFalse) { return ACondition ? ATrue : AFalse; }

bool Retry(int ACount, int APauseMilliSecs, const TRetryProc& AProc) {
  for (int attempt = 1; attempt <= ACount; ++attempt) {
    bool done = false;
    AProc(attempt, done);
    if (done) return true;
    Sleep(APauseMilliSecs);
  }
  return false;
}

bool Retry(int ACount, const TRetryProc& AProc) { return Retry(ACount, 0, AProc); }

int64_t FolderSize(const std::string& AFileMask, bool ARecursive) {
  const auto slash = AFileMask.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : AFileMask.substr(0, slash == 0 ? 1 : slash);
  const std::string mask = slash == std::string::npos ? AFileMask : AFileMask.substr(slash + 1);
  if (mask.empty()) return 0;
  int64_t total = 0;
  for (const auto& entry : ReadFolderOrNothing(folder)) {
    if (!entry.IsDirectory && platform::MatchesMask(entry.Name, mask)) total += entry.Size;
    if (ARecursive && entry.IsDirectory && !entry.IsSymLink && !entry.Name.starts_with('.'))
      total += FolderSize(TQTKTextHelper::PathAppend(TQTKTextHelper::PathAppend(folder, entry.Name), mask), true);
  }
  return total;
}

bool FindFiles(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AList,
               bool AWithPath, bool ARecursive, bool AWithoutExtension) {
  if (TQTKStringHelper::IsEmpty(AFolder) || !platform::DirectoryExists(AFolder)) return false;
  AddFiles(AFolder, AMasks, AList, AWithPath, ARecursive, AWithoutExtension);
  return !AList.empty();
}

bool ListSubFolders(const std::string& AFolder, std::vector<std::string>& AList, bool AFullPath, bool ARecursive) {
  std::vector<platform::TDirEntry> entries;
  try {
    entries = platform::ReadFolder(AFolder);
  } catch (const std::system_error&) {
    return false;
  }
  for (const auto& entry : entries) {
    // A link to a folder is no sub-folder here: following it could leave
    // the tree or go round in a loop.
    if (!entry.IsDirectory || entry.IsSymLink || entry.Name.starts_with('.')) continue;
    const std::string path = platform::AbsolutePath(TQTKTextHelper::PathAppend(AFolder, entry.Name));
    if (ARecursive) ListSubFolders(path, AList, AFullPath, ARecursive);
    AList.push_back(AFullPath ? path : entry.Name);
  }
  return true;
}

void DeleteFiles(const std::string& AFolder, const std::string& AMasks) {
  std::vector<std::string> files;
  FindFiles(AFolder, AMasks, files, true, true, false);
  for (const auto& file : files) {
    try {
      platform::DeleteFile(file);
    } catch (const std::system_error&) {
    }
  }
}

std::string OneLine(std::string AText) {
  for (char& c : AText)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return AText;
}

std::string QuotedItem(std::string AText) {
  std::string item;
  item.reserve(AText.size());
  for (const char c : OneLine(std::move(AText))) {
    if (c == '"')
      item += "\u201D";
    else
      item += c;
  }
  return item;
}

namespace {

// The two lines of the merge file, each as the file holds it, line end
// included: the names, and the values that stand ACopies + 1 times.
std::pair<std::string, std::string> CsvLines(const std::vector<std::string>& AList) {
  std::string names, values;
  for (size_t i = 0; i < AList.size(); ++i) {
    const std::string& entry = AList[i];
    const auto equals = entry.find('=');
    const std::string separator = i == 0 ? "" : ", ";
    names += separator + "\"" + QuotedItem(equals == std::string::npos ? "" : entry.substr(0, equals)) + "\"";
    values += separator + "\"" + QuotedItem(equals == std::string::npos ? "" : entry.substr(equals + 1)) + "\"";
  }
  return {platform::Utf8ToAnsi(names + "\r\n"), platform::Utf8ToAnsi(values + "\r\n")};
}

}  // namespace

int64_t CsvFileBytes(const std::vector<std::string>& AList, int ACopies) {
  const auto [names, values] = CsvLines(AList);
  return static_cast<int64_t>(names.size()) +
         (static_cast<int64_t>(std::max(ACopies, 0)) + 1) * static_cast<int64_t>(values.size());
}

void SaveAsCsv(const std::string& AFileName, const std::vector<std::string>& AList, int ACopies) {
  const auto [names, values] = CsvLines(AList);
  // Staged and renamed into place: the device software never reads half a
  // merge file. Written a part at a time: however many copies, the file
  // never stands in memory whole.
  constexpr size_t PartBytes = 1 << 16;
  try {
    platform::TStagedFile file(AFileName);
    std::string part = names;
    for (int copy = 0; copy <= std::max(ACopies, 0); ++copy) {
      part += values;
      if (part.size() >= PartBytes) {
        file.Write(part);
        part.clear();
      }
    }
    file.Write(part);
    file.Commit(platform::TCommit::Replace);
  } catch (const platform::FileError& e) {
    RaiseFileError(e);
  }
}

bool IsImageOf(std::string_view AName, std::string_view ABaseName) {
  constexpr std::string_view extension(".iso");
  if (AName.size() < ABaseName.size() + extension.size()) return false;
  return platform::SameTextAZ(AName.substr(0, ABaseName.size()), ABaseName) &&
         platform::SameTextAZ(AName.substr(AName.size() - extension.size()), extension);
}

bool WaitForFile(const std::string& AFileName, bool AExclusive, int ATimeOutMilliSecs) {
  int64_t counted = 0;
  do {
    if (platform::FileExists(AFileName) && (!AExclusive || platform::HasExclusiveAccess(AFileName))) return true;
    // 105 ms counted for 100 slept: the count runs ahead of the clock, as
    // every caller's time-out has always assumed.
    Sleep(100);
    counted += 105;
  } while (counted <= ATimeOutMilliSecs);
  return false;
}

bool CopyFile(const std::string& ASource, const std::string& ADest, bool ARecycleExisting, bool AVerify,
              TCopySource ASourceKind) {
  try {
    return CopyFile(platform::TSourceFile(ASource, ASourceKind == TCopySource::RegularFile), ADest, ARecycleExisting,
                    AVerify);
  } catch (const platform::FileError& e) {
    RaiseFileError(e);
  }
}

bool CopyFile(const platform::TSourceFile& ASource, const std::string& ADest, bool ARecycleExisting, bool AVerify) {
  try {
    const platform::TSourceFile& source = ASource;
    // Copying a file onto itself would empty it.
    if (source.IsSameFileAs(ADest))
      throw Exception("QTK.Misc.CopyFile failed, source and destination are the same file");
    // The old destination goes to the Trash only once the new copy is
    // complete, so that a failed copy leaves it where it was.
    // Verified, the destination is read back while it is written.
    std::string destinationDigest;
    platform::TCopyOptions options{.WithDigest = AVerify, .DestinationDigest = AVerify ? &destinationDigest : nullptr};
    if (ARecycleExisting) {
      options.BeforePlacing = [&ADest] {
        if (!platform::FileExists(ADest) || DeleteToRecycleBin(ADest)) return;
        try {
          platform::DeleteFile(ADest);
        } catch (const std::system_error&) {
          throw Exception("QTK.Misc.CopyFile failed, failed to delete existing destination file");
        }
      };
    }
    const std::string digest = platform::CopyIntoPlace(source, ADest, options);
    // An empty digest is a file that could not be read, never a match.
    if (AVerify && (digest.empty() || digest != destinationDigest))
      throw Exception("QTK.Misc.CopyFile failed, checksum mismatch on verify");
  } catch (const platform::FileError& e) {
    RaiseFileError(e);
  }
  return true;
}

std::string FileMD5(const std::string& AFileName) {
  try {
    return platform::FileMD5(AFileName);
  } catch (const std::exception&) {
    return "";
  }
}

const TMimesDictionary& Mimes() {
  static const TMimesDictionary mimes = [] {
    TMimesDictionary m;
    const char* table[][3] = {
        {"bmp", "image/bmp", "Bitmap image"},
        {"gif", "image/gif", "GIF image"},
        {"jpg", "image/jpeg", "JPEG image"},
        {"jpeg", "image/jpeg", "JPEG image"},
        {"png", "image/png", "PNG image"},
        {"tif", "image/tiff", "TIFF image"},
        {"tiff", "image/tiff", "TIFF image"},
        {"ico", "image/x-icon", "Icon"},
        {"svg", "image/svg+xml", "SVG image"},
        {"webp", "image/webp", "WebP image"},
        {"htm", "text/html", "Web page"},
        {"html", "text/html", "Web page"},
        {"css", "text/css", "Style sheet"},
        {"js", "application/javascript", "JavaScript"},
        {"json", "application/json", "JSON document"},
        {"xml", "application/xml", "XML document"},
        {"txt", "text/plain", "Text document"},
        {"csv", "text/csv", "Comma-separated values"},
        {"pdf", "application/pdf", "PDF document"},
        {"rtf", "application/rtf", "Rich text document"},
        {"doc", "application/msword", "Word document"},
        {"dot", "application/msword", "Word template"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Word document"},
        {"xls", "application/vnd.ms-excel", "Excel workbook"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Excel workbook"},
        {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12", "Excel macro workbook"},
        {"ppt", "application/vnd.ms-powerpoint", "PowerPoint presentation"},
        {"pps", "application/vnd.ms-powerpoint", "PowerPoint show"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "PowerPoint presentation"},
        {"vsd", "application/vnd.visio", "Visio drawing"},
        {"odt", "application/vnd.oasis.opendocument.text", "OpenDocument text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet", "OpenDocument spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation", "OpenDocument presentation"},
        {"eml", "message/rfc822", "E-mail message"},
    };
    for (const auto& row : table) m.emplace(row[0], TMime(row[1], row[2]));
    return m;
  }();
  return mimes;
}

}  // namespace qtk
