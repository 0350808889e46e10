// The second group of helpers: texts with case ignored for every letter, not
// only A to Z, integers, a loop over a data set's records, and the calls of a
// data module's methods by name. Upper-casing maps one code point to one, so
// that a position found in the upper-case form is the same position in the
// text itself. ForEach passes on the procedure's own exception.
#include "QTK.Helpers.h"

#include <locale.h>
#include <wctype.h>

#include "QTK.Types.Helpers.h"
#include "codepage/Codepage.h"

namespace qtk {
namespace {

// Upper case for every letter, as the C.UTF-8 locale of the C library maps
// it; without that locale, A to Z and the Latin-1 letters.
char32_t UpperCase(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  return c;
}

std::u32string UpperCase(std::u32string AText) {
  for (char32_t& c : AText) c = UpperCase(c);
  return AText;
}

}  // namespace

bool TQTKTextHelper::Equals(const std::string& S, const std::string& AText, bool AIgnoreCase) {
  return TQTKStringHelper::Equals(S, AText, AIgnoreCase);
}

std::string TQTKTextHelper::AppendIfNotEmpty(const std::string& S, const std::string& AText) {
  return IsNotEmpty(S) ? S + AText : S;
}

std::string TQTKTextHelper::PathAppend(const std::string& S, const std::string& AName) {
  if (!S.empty() && S.back() == '/') return S + AName;
  return S + "/" + AName;
}

std::string TQTKTextHelper::Append(std::string& S, const std::string& AText) {
  S += AText;
  return S;
}

void TQTKTextHelper::AppendLine(std::string& S, const std::string& AText) { S += AText + "\r\n"; }

std::string TQTKTextHelper::Copy(const std::string& S, int AIndex, int ACount) {
  return TQTKStringHelper::Copy(S, AIndex, ACount);
}

std::string TQTKTextHelper::BeforeFirst(const std::string& S, const std::string& ASubText, bool AInclude) {
  return TQTKStringHelper::BeforeFirst(S, ASubText, AInclude);
}

std::string TQTKTextHelper::IfEmpty(const std::string& S, const std::string& ADefault) {
  return TQTKStringHelper::IfEmpty(S, ADefault);
}

std::string TQTKTextHelper::IfNotEmpty(const std::string& S, const std::string& AValue) {
  return IsNotEmpty(S) ? AValue : S;
}

bool TQTKTextHelper::IsEmpty(const std::string& S) { return TQTKStringHelper::IsEmpty(S); }
bool TQTKTextHelper::IsNotEmpty(const std::string& S) { return TQTKStringHelper::IsNotEmpty(S); }
int TQTKTextHelper::Length(const std::string& S) { return TQTKStringHelper::Length(S); }
std::string TQTKTextHelper::Trim(const std::string& S) { return TQTKStringHelper::Trim(S); }

int TQTKTextHelper::Pos(const std::string& S, const std::string& ASubText, int AOffset) {
  if (ASubText.empty()) return 0;
  const std::u32string text = platform::Utf8ToCodePoints(S);
  const std::u32string sub = platform::Utf8ToCodePoints(ASubText);
  const size_t from = AOffset < 1 ? 0 : static_cast<size_t>(AOffset - 1);
  if (from > text.size()) return 0;
  const auto at = text.find(sub, from);
  return at == std::u32string::npos ? 0 : static_cast<int>(at + 1);
}

std::string TQTKTextHelper::Remove(const std::string& S, const std::string& ASubText) {
  return Replace(S, ASubText, "");
}

std::string TQTKTextHelper::Replace(const std::string& S, const std::string& AOldText, const std::string& ANewText) {
  if (AOldText.empty()) return S;
  // Simple case mapping keeps one code point for one, so a position in the
  // upper-case form is the same position in S.
  const std::u32string text = platform::Utf8ToCodePoints(S);
  const std::u32string upper = UpperCase(text);
  const std::u32string old = UpperCase(platform::Utf8ToCodePoints(AOldText));
  return platform::CodePointsToUtf8(ReplaceOccurrences(text, upper, old, platform::Utf8ToCodePoints(ANewText)));
}

std::string TQTKTextHelper::PadRight(const std::string& S, char32_t AChar, int AWidth) {
  if (AWidth <= 0) return "";
  std::u32string text = platform::Utf8ToCodePoints(S);
  text.resize(static_cast<size_t>(AWidth), AChar);
  return platform::CodePointsToUtf8(text);
}

void TQTKDataSetHelper::ForEach(IQTKDataSet& ADataSet, const std::function<void(IQTKDataSet&)>& AProc) {
  const TBookmark bookmark = ADataSet.GetBookmark();
  ADataSet.DisableControls();
  try {
    for (ADataSet.First(); !ADataSet.GetEmpty(); ADataSet.Next()) AProc(ADataSet);
  } catch (...) {
    // The procedure's exception is the one the caller must see.
    try {
      ADataSet.GotoBookmark(bookmark);
    } catch (...) {
    }
    ADataSet.EnableControls();
    throw;
  }
  try {
    ADataSet.GotoBookmark(bookmark);
  } catch (...) {
    ADataSet.EnableControls();
    throw;
  }
  ADataSet.EnableControls();
}

TQTKMethodTable& TQTKMethodTable::Add(std::string AName, size_t AParamCount, TInvoker AInvoke) {
  FMethods.push_back(TMethod{std::move(AName), AParamCount, std::move(AInvoke)});
  return *this;
}

const TQTKMethodTable::TMethod* TQTKMethodTable::Find(const std::string& AName, size_t AParamCount) const {
  for (const TQTKMethodTable* table = this; table != nullptr; table = table->FAncestor)
    for (const auto& method : table->FMethods)
      if (method.ParamCount == AParamCount && TQTKStringHelper::Equals(method.Name, AName, true)) return &method;
  return nullptr;
}

Variant TQTKDataModuleHelper::InvokeMethod(TQTKInvokable& AObject, const std::string& AMethodName,
                                           const TVarRecs& AArguments) {
  const TQTKMethodTable* table = AObject.MethodTable();
  if (table == nullptr) return Variant();
  const TQTKMethodTable::TMethod* method = table->Find(AMethodName, AArguments.size());
  if (method == nullptr) return Variant();
  return method->Invoke(AObject, AArguments);
}

Variant TQTKDataModuleHelper::InvokeMethod(TQTKInvokable& AObject, const std::string& AMethodName) {
  return InvokeMethod(AObject, AMethodName, TVarRecs{});
}

}  // namespace qtk
