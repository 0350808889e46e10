// The error of the file layer's whole-file operations (copies, staged
// files): a std::system_error that also says which step failed and on which
// file, so that callers can name the failure as their own callers expect.
#pragma once

#include <string>
#include <system_error>

namespace platform {

enum class TFileStep { Open, Create, Read, Write, Rename };

class FileError : public std::system_error {
 public:
  // The message is "<step> <path>: <strerror>".
  FileError(TFileStep AStep, int AErrno, const std::string& APath);
  TFileStep Step() const { return FStep; }
  const std::string& Path() const { return FPath; }
  // strerror of the error code alone.
  std::string SystemMessage() const { return code().message(); }

 private:
  TFileStep FStep;
  std::string FPath;
};

}  // namespace platform
