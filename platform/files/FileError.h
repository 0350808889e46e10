// The one error of the platform layer's file and folder operations: a
// std::system_error whose code() is the errno of the failure, which also
// says which step failed and on which path, so that callers can match on
// the errno and name the failure as their own callers expect.
//
// Every call in platform/ that fails on a file or a folder throws it (or a
// class derived from it); a call that answers a question (does it exist, is
// it open elsewhere) returns the answer instead.
#pragma once

#include <string>
#include <system_error>

namespace platform {

enum class TFileStep {
  Open,          // opening an existing file or folder
  Create,        // creating a file (a staged file's temporary, a link)
  Read,
  Write,         // writing, changing the mode, flushing the bytes, closing
  Rename,
  Delete,
  List,          // reading the entries of a folder
  CreateFolder,  // making a folder and its missing parents
  Flush,         // flushing a folder, so that its names are on the disk
  Stat,          // looking up what a name is, its size or its times
};

class FileError : public std::system_error {
 public:
  // The message is "<step> <path>: <strerror>".
  FileError(TFileStep AStep, int AErrno, const std::string& APath);
  TFileStep Step() const { return FStep; }
  const std::string& Path() const { return FPath; }
  // strerror of the error code alone.
  std::string SystemMessage() const { return code().message(); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 protected:
  // For a component whose callers expect a message of its own form:
  // AMessage is the whole message.
  FileError(TFileStep AStep, int AErrno, const std::string& APath, std::string AMessage);

 private:
  TFileStep FStep;
  std::string FPath;
  std::string FMessage;
};

}  // namespace platform
