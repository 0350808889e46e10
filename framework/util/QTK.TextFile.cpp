// The text file writer behind the files handed to device software. The text
// is kept in memory as the bytes of the file's encoding, and Flush hands them
// whole to a staged file (ReplaceFileContents), so that the file on the disk
// is always the one saved last or the new one. A failed flush keeps the text
// unsaved for the next try; the destructor never throws.
#include "QTK.TextFile.h"

#include <cerrno>

#include "QTK.Format.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "codepage/Codepage.h"
#include "files/Files.h"
#include "files/StagedFile.h"

namespace qtk {

TQTKTextFile::TQTKTextFile(const std::string& AFileName, TTextEncoding AEncoding)
    : FFileName(AFileName), FEncoding(AEncoding) {
  try {
    FData = platform::ReadFileBytes(AFileName);
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    if (error != ENOENT && error != ENOTDIR)
      RaiseFileError(platform::FileError(platform::TFileStep::Open, error, AFileName));
  }
}

TQTKTextFile::~TQTKTextFile() {
  try {
    Flush();
  } catch (const std::exception& e) {
    try {
      Log()->Send("TQTKTextFile.Destroy", e, false);
    } catch (...) {
      // A log that cannot be written either: nothing is left to tell.
    }
  }
}

void TQTKTextFile::Reset() {
  FData.clear();
  FDirty = true;
  Flush();
}

IQTKTextFile& TQTKTextFile::Flush() {
  if (!FDirty) return *this;
  try {
    platform::ReplaceFileContents(FFileName, FData);
  } catch (const platform::FileError& e) {
    RaiseFileError(e);
  }
  FDirty = false;
  return *this;
}

IQTKTextFile& TQTKTextFile::Write(const std::string& AString) {
  FData += FEncoding == TTextEncoding::Ansi ? platform::Utf8ToAnsi(AString) : AString;
  FDirty = true;
  return *this;
}

IQTKTextFile& TQTKTextFile::Write(const std::string& AString, const TVarRecs& AValues) {
  return Write(Format(AString, AValues));
}

IQTKTextFile& TQTKTextFile::WriteLn(const std::string& AString) { return Write(AString + "\r\n"); }

IQTKTextFile& TQTKTextFile::WriteLn(const std::string& AString, const TVarRecs& AValues) {
  return WriteLn(Format(AString, AValues));
}

IQTKTextFilePtr OpenAnsiTextFile(const std::string& AFileName) {
  return std::make_shared<TQTKTextFile>(AFileName, TTextEncoding::Ansi);
}

}  // namespace qtk
