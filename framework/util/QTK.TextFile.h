// IQTKTextFile: a text file built line by line in memory and saved in one
// piece, for the files that the service hands to device software.
//
//   const auto file = qtk::OpenAnsiTextFile(name);
//   file->WriteLn("Media = CDR").WriteLn("copies = %d", {3});
//   file->Flush();
//
// Guarantees:
// - Text arrives as UTF-8 and is kept as the bytes of the writer's encoding;
//   Windows-1252 turns a character it lacks into "?". Nothing is added but
//   the CR LF of WriteLn: no byte-order mark, no final line end.
// - Flush saves only when something was written since the last save. It
//   writes every byte under a hidden name beside the file and then puts that
//   over the file in one step, so that a reader (device software watching
//   the folder) sees the old file or the new one, never half of one. A failed
//   flush leaves the old file as it was and the text still unsaved.
// - A file that exists when the writer is made is loaded as it is; text
//   written afterwards follows its bytes.
// - A writer that goes while it holds unsaved text flushes then. Callers call
//   Flush themselves and discard the text (SetDirty(false)) when they give a
//   file up, because the destructor never throws: a failed flush there is
//   logged ("TQTKTextFile.Destroy"), and the text is lost.
// Errors: Flush raises EFCreateError or EWriteError (QTK.Exception.h) naming
// the file; the constructor raises EFOpenError for an existing file that
// cannot be read. There is no lock inside: a writer is used by one thread
// at a time.
#pragma once

#include <memory>
#include <string>

#include "QTK.Variant.h"

namespace qtk {

enum class TTextEncoding {
  Ansi,  // the Windows "ANSI" code page, Windows-1252
  Utf8,
};

class IQTKTextFile {
 public:
  virtual ~IQTKTextFile() = default;

  virtual std::string GetFileName() const = 0;
  virtual bool GetDirty() const = 0;
  virtual TTextEncoding GetEncoding() const = 0;
  // The name the next flush saves under.
  virtual void SetFileName(const std::string& AFileName) = 0;
  // False discards the unsaved text's claim to be saved; true makes the next
  // flush save what the memory holds.
  virtual void SetDirty(bool AValue) = 0;
  // Empties the memory and saves at once: the file becomes 0 bytes long.
  virtual void Reset() = 0;
  // Saves the memory when it is dirty; see above. Returns this writer.
  virtual IQTKTextFile& Flush() = 0;
  // Appends AString; with AValues, AString is a format (QTK.Format.h) filled
  // with them first. WriteLn adds CR LF. Each returns this writer.
  virtual IQTKTextFile& Write(const std::string& AString) = 0;
  virtual IQTKTextFile& Write(const std::string& AString, const TVarRecs& AValues) = 0;
  virtual IQTKTextFile& WriteLn(const std::string& AString) = 0;
  virtual IQTKTextFile& WriteLn(const std::string& AString, const TVarRecs& AValues) = 0;

  std::string FileName() const { return GetFileName(); }
  bool Dirty() const { return GetDirty(); }
  TTextEncoding Encoding() const { return GetEncoding(); }
};

using IQTKTextFilePtr = std::shared_ptr<IQTKTextFile>;

class TQTKTextFile : public IQTKTextFile {
 public:
  TQTKTextFile(const std::string& AFileName, TTextEncoding AEncoding);
  // Flushes; never throws.
  ~TQTKTextFile() override;
  TQTKTextFile(const TQTKTextFile&) = delete;
  TQTKTextFile& operator=(const TQTKTextFile&) = delete;

  std::string GetFileName() const override { return FFileName; }
  bool GetDirty() const override { return FDirty; }
  TTextEncoding GetEncoding() const override { return FEncoding; }
  void SetFileName(const std::string& AFileName) override { FFileName = AFileName; }
  void SetDirty(bool AValue) override { FDirty = AValue; }
  void Reset() override;
  IQTKTextFile& Flush() override;
  IQTKTextFile& Write(const std::string& AString) override;
  IQTKTextFile& Write(const std::string& AString, const TVarRecs& AValues) override;
  IQTKTextFile& WriteLn(const std::string& AString) override;
  IQTKTextFile& WriteLn(const std::string& AString, const TVarRecs& AValues) override;

 private:
  std::string FFileName;
  TTextEncoding FEncoding;
  std::string FData;  // the bytes in FEncoding
  bool FDirty = false;
};

// A writer for AFileName in Windows-1252.
IQTKTextFilePtr OpenAnsiTextFile(const std::string& AFileName);

}  // namespace qtk
