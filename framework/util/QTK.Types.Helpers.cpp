// The GUID and text helpers. Blanks, trimming and case folding are the
// platform's text primitives (codepage), so that a name trimmed or compared
// here matches one trimmed or compared in the INI layer or the configuration.
// UniqueFileName names a file after a new GUID, so two callers never get the
// same name.
#include "QTK.Types.Helpers.h"

#include "codepage/Codepage.h"
#include "QTK.SysUtils.h"

namespace qtk {

// The map is a function-local static, built once on the first call. Lookup is by exact,
// case-sensitive key, so "string" is found and "String" is not. "Double" maps to ctypFloat, and no
// name maps to Unknown.
const std::map<std::string, TCommonRttiTypeEnum>& CommonRttiTypeNames() {
  static const std::map<std::string, TCommonRttiTypeEnum> names = {
      {"TGUID", TCommonRttiTypeEnum::ctypGuid},         {"string", TCommonRttiTypeEnum::ctypString},
      {"TDate", TCommonRttiTypeEnum::ctypDate},         {"TDateTime", TCommonRttiTypeEnum::ctypDateTime},
      {"TTime", TCommonRttiTypeEnum::ctypTime},         {"Boolean", TCommonRttiTypeEnum::ctypBoolean},
      {"Integer", TCommonRttiTypeEnum::ctypInteger},    {"Double", TCommonRttiTypeEnum::ctypFloat}};
  return names;
}

void TQTKGuidHelper::NewGuid(TGUID& AValue) { AValue = TGUID::NewGuid(); }

std::string TQTKGuidHelper::ToString(const TGUID& AValue) { return AValue.ToString(); }

// The folder rule matches IncludeTrailingPathDelimiter, so an empty AFolder gives "/" followed by
// the GUID name. No dot is added, so AExtension must bring its own.
std::string TQTKGuidHelper::UniqueFileName(const std::string& AFolder, const std::string& AExtension) {
  std::string folder = AFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + TGUID::NewGuid().ToBaseName() + AExtension;
}

std::string TQTKGuidHelper::ToPlainString(const TGUID& AValue) { return AValue.ToJobNumber(); }

std::string TQTKStringHelper::ChangeExt(const std::string& S, const std::string& AExtension) {
  return ChangeFileExt(S, AExtension);
}

// S is changed in place, and a copy of the new S is also returned.
std::string TQTKStringHelper::Append(std::string& S, const std::string& AText, bool AAtEnd) {
  S = AAtEnd ? S + AText : AText + S;
  return S;
}

// Copy works on code points, not bytes, so a multi-byte UTF-8 character is never split. An AIndex
// below 1 counts as 1, and a start past the end or a negative ACount gives "". For example,
// Copy("héllo", 2, 3) gives start 1 and count 3, which is "éll".
std::string TQTKStringHelper::Copy(const std::string& S, int AIndex, int ACount) {
  if (ACount < 0) return "";
  const std::u32string points = platform::Utf8ToCodePoints(S);
  const size_t start = AIndex < 1 ? 0 : static_cast<size_t>(AIndex - 1);
  if (start >= points.size()) return "";
  const size_t count = ACount == 0 ? std::u32string::npos : static_cast<size_t>(ACount);
  return platform::CodePointsToUtf8(std::u32string_view(points).substr(start, count));
}

// An empty ASubText is treated as not found, because find("") would return 0. For example,
// AfterFirst("a=b=c", "=") gives "b=c", and with AInclude it gives "=b=c".
std::string TQTKStringHelper::AfterFirst(const std::string& S, const std::string& ASubText, bool AInclude) {
  const auto at = ASubText.empty() ? std::string::npos : S.find(ASubText);
  if (at == std::string::npos) return S;
  return S.substr(AInclude ? at : at + ASubText.size());
}

// With rfind, AfterLast("a=b=c", "=") gives "c".
std::string TQTKStringHelper::AfterLast(const std::string& S, const std::string& ASubText, bool AInclude) {
  const auto at = ASubText.empty() ? std::string::npos : S.rfind(ASubText);
  if (at == std::string::npos) return S;
  return S.substr(AInclude ? at : at + ASubText.size());
}

// BeforeFirst("a=b=c", "=", true) gives "a=", since AInclude extends the cut past the occurrence.
std::string TQTKStringHelper::BeforeFirst(const std::string& S, const std::string& ASubText, bool AInclude) {
  const auto at = ASubText.empty() ? std::string::npos : S.find(ASubText);
  if (at == std::string::npos) return S;
  return S.substr(0, AInclude ? at + ASubText.size() : at);
}

// BeforeLast("a=b=c", "=") gives "a=b".
std::string TQTKStringHelper::BeforeLast(const std::string& S, const std::string& ASubText, bool AInclude) {
  const auto at = ASubText.empty() ? std::string::npos : S.rfind(ASubText);
  if (at == std::string::npos) return S;
  return S.substr(0, AInclude ? at + ASubText.size() : at);
}

// Repeated calls walk a delimited list. With S = "a,b" and ",", the first call returns "a" and
// leaves "b"; the next returns "b" and leaves "". A moved-from string is valid but unspecified, so
// the clear is what guarantees S ends up empty.
std::string TQTKStringHelper::TakeToken(std::string& S, const std::string& ADelimiter, bool AKeepDelimiter) {
  const auto at = ADelimiter.empty() ? std::string::npos : S.find(ADelimiter);
  if (at == std::string::npos) {
    std::string token = std::move(S);
    S.clear();
    return token;
  }
  std::string token = S.substr(0, AKeepDelimiter ? at + ADelimiter.size() : at);
  S.erase(0, at + ADelimiter.size());
  return token;
}

bool TQTKStringHelper::Equals(const std::string& S, const std::string& AText, bool AIgnoreCase) {
  return AIgnoreCase ? platform::SameTextAZ(S, AText) : S == AText;
}

// The test is for blank, not empty, so "  " is also replaced by ADefault.
std::string TQTKStringHelper::IfEmpty(const std::string& S, const std::string& ADefault) {
  return IsEmpty(S) ? ADefault : S;
}

// This is a linear scan from the first element; an empty AArray gives false.
bool TQTKStringHelper::InArray(const std::string& S, const std::vector<std::string>& AArray) {
  for (const auto& element : AArray)
    if (Equals(element, S, true)) return true;
  return false;
}

bool TQTKStringHelper::IsEmpty(const std::string& S) { return platform::IsBlank(S); }

bool TQTKStringHelper::IsNotEmpty(const std::string& S) { return !IsEmpty(S); }

// Length counts code points, so "é" has length 1 even though it is two bytes.
int TQTKStringHelper::Length(const std::string& S) { return static_cast<int>(platform::CodePointCount(S)); }

// S serves as both the text and its searched form, which makes the match case-sensitive.
std::string TQTKStringHelper::Replace(const std::string& S, const std::string& AOldText, const std::string& ANewText) {
  return ReplaceOccurrences(S, S, AOldText, ANewText);
}

std::string TQTKStringHelper::ToLower(const std::string& S) { return platform::LowerAZ(S); }

std::string TQTKStringHelper::Trim(const std::string& S) { return platform::TrimBlanks(S); }

}  // namespace qtk
