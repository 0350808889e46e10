// Helpers on GUIDs and texts, gathered in classes of static members so that a
// call reads like a method of the value. Texts are UTF-8; lengths and
// positions count code points, from 1, with 0 for "not found".
//
// A text is blank when nothing is left after trimming, and trimming takes
// every character up to and including U+0020 off both ends. Substring
// searches are case-sensitive; ignoring case folds only A to Z. Members
// that change their value take it by reference; the others return a new
// text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "QTK.Guid.h"

namespace qtk {

enum class TCommonRttiTypeEnum {
  Unknown, ctypGuid, ctypString, ctypDate, ctypDateTime, ctypTime, ctypBoolean, ctypInteger, ctypFloat
};

// Type names ("TGUID", "string", "TDate", ...) to their kinds. Kept for
// callers that convert values by type name; nothing in the system reads it.
const std::map<std::string, TCommonRttiTypeEnum>& CommonRttiTypeNames();

struct TQTKGuidHelper {
  // AValue becomes a new GUID.
  static void NewGuid(TGUID& AValue);
  // {XXXXXXXX-...}: 38 characters, upper case.
  static std::string ToString(const TGUID& AValue);
  // AFolder (with a "/" unless it ends with one), a new GUID without braces
  // in upper case, then AExtension as given (".rmf").
  static std::string UniqueFileName(const std::string& AFolder, const std::string& AExtension);
  // xxxxxxxx-...: 36 characters, lower case.
  static std::string ToPlainString(const TGUID& AValue);
};

// AText with every occurrence of AOld replaced by ANew, found in ASearched:
// AText itself, or a form of it with the same positions (its upper-case
// form, to ignore case). An empty AOld changes nothing. For std::string and
// std::u32string.
template <class TText>
TText ReplaceOccurrences(const TText& AText, const TText& ASearched, const TText& AOld, const TText& ANew) {
  if (AOld.empty()) return AText;
  TText out;
  size_t from = 0;
  for (size_t at; (at = ASearched.find(AOld, from)) != TText::npos; from = at + AOld.size()) {
    out.append(AText, from, at - from);
    out += ANew;
  }
  out.append(AText, from, TText::npos);
  return out;
}

struct TQTKStringHelper {
  // Drops everything from the last "." after the last "/", then appends
  // AExtension.
  static std::string ChangeExt(const std::string& S, const std::string& AExtension);
  // S becomes S + AText (AAtEnd) or AText + S; returns the new S.
  static std::string Append(std::string& S, const std::string& AText, bool AAtEnd = true);
  // From AIndex (from 1), ACount characters; 0 means up to the end.
  static std::string Copy(const std::string& S, int AIndex, int ACount);
  // Cuts at the first or last occurrence of ASubText; the whole of S when
  // it does not occur or is empty. AInclude keeps the occurrence itself.
  static std::string AfterFirst(const std::string& S, const std::string& ASubText, bool AInclude = false);
  static std::string AfterLast(const std::string& S, const std::string& ASubText, bool AInclude = false);
  static std::string BeforeFirst(const std::string& S, const std::string& ASubText, bool AInclude = false);
  static std::string BeforeLast(const std::string& S, const std::string& ASubText, bool AInclude = false);
  // Takes the text before the first ADelimiter off S (and the delimiter),
  // returning it, with the delimiter when AKeepDelimiter. Without the
  // delimiter in S the whole of S is taken and S becomes empty.
  static std::string TakeToken(std::string& S, const std::string& ADelimiter, bool AKeepDelimiter = false);
  static bool Equals(const std::string& S, const std::string& AText, bool AIgnoreCase = false);
  static std::string IfEmpty(const std::string& S, const std::string& ADefault);
  // True when S is in AArray, letter case (A to Z) ignored.
  static bool InArray(const std::string& S, const std::vector<std::string>& AArray);
  static bool IsEmpty(const std::string& S);
  static bool IsNotEmpty(const std::string& S);
  static int Length(const std::string& S);
  // Every occurrence, case-sensitive; an empty AOldText changes nothing.
  static std::string Replace(const std::string& S, const std::string& AOldText, const std::string& ANewText);
  static std::string ToLower(const std::string& S);  // A to Z only
  static std::string Trim(const std::string& S);
};

}  // namespace qtk
