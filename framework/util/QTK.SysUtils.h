// File-name text, split the way the system's paths are written: "/" is the
// delimiter, a folder part keeps its trailing delimiter, and an extension
// begins at the last "." after the last delimiter. Pure text; nothing here
// touches the disk, so any thread may call it.
#pragma once

#include <string>

namespace qtk {

// APath with a trailing "/" added where it lacks one ("" becomes "/").
std::string IncludeTrailingPathDelimiter(const std::string& APath);
// APath without its trailing "/"s ("/" itself becomes "").
std::string ExcludeTrailingPathDelimiter(const std::string& APath);
// Up to and including the last "/"; "" when there is none.
std::string ExtractFilePath(const std::string& APath);
// After the last "/"; the whole text when there is none.
std::string ExtractFileName(const std::string& APath);
// From the last "." of the name on, dot included; "" when the name has none.
std::string ExtractFileExt(const std::string& APath);
// APath with its extension replaced by AExtension (or AExtension appended).
std::string ChangeFileExt(const std::string& APath, const std::string& AExtension);

}  // namespace qtk
