// File-name text for the whole framework. The rules are fixed here once: "/"
// is the only delimiter, a folder part keeps its trailing delimiter, and an
// extension starts at a dot after the last delimiter, so that "a.b/c" has
// none. Nothing here touches the disk.
#include "QTK.SysUtils.h"

namespace qtk {
namespace {

// Position of the extension's dot, or npos when the name has none.
size_t ExtensionDot(const std::string& APath) {
  const size_t dot = APath.rfind('.');
  const size_t slash = APath.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string::npos : dot;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& APath) {
  return !APath.empty() && APath.back() == '/' ? APath : APath + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& APath) {
  const size_t last = APath.find_last_not_of('/');
  return last == std::string::npos ? std::string() : APath.substr(0, last + 1);
}

std::string ExtractFilePath(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& APath) {
  const size_t dot = ExtensionDot(APath);
  return dot == std::string::npos ? std::string() : APath.substr(dot);
}

std::string ChangeFileExt(const std::string& APath, const std::string& AExtension) {
  const size_t dot = ExtensionDot(APath);
  return (dot == std::string::npos ? APath : APath.substr(0, dot)) + AExtension;
}

}  // namespace qtk
