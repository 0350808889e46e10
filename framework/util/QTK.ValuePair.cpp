// TP1ValuePair, the pair from which a book's job parameters are built.
// SetValue reports a change only when the value really differs: numbers of
// different kinds compare by value (an unsigned and a signed integer exactly,
// a real on either side as reals), so the same number set again in another
// form is no change.
#include "QTK.ValuePair.h"

namespace qtk {
namespace {

bool IsNumberKind(const Variant& AValue) {
  return AValue.IsOrdinal() || AValue.IsFloat() || AValue.VarType() == varCurrency ||
         AValue.VarType() == varDate;
}

}  // namespace

bool SameVariantValue(const Variant& A, const Variant& B) {
  if (A == B) return true;
  if (IsNumberKind(A) && IsNumberKind(B)) {
    // Two integers compare exactly; a real on either side compares as real.
    if (A.IsOrdinal() && B.IsOrdinal()) {
      const auto* au = std::get_if<uint64_t>(&A.Value());
      const auto* bu = std::get_if<uint64_t>(&B.Value());
      if ((au != nullptr) != (bu != nullptr)) {
        const uint64_t u = au != nullptr ? *au : *bu;
        const int64_t i = au != nullptr ? B.ToInt64() : A.ToInt64();
        return i >= 0 && static_cast<uint64_t>(i) == u;
      }
      return A.ToInt64() == B.ToInt64();
    }
    return A.ToDouble() == B.ToDouble();
  }
  if (A.IsString() && B.IsString()) return A.ToString() == B.ToString();
  return false;
}

TP1ValuePair::TP1ValuePair() : FValue(Variant::Null()) {}

TP1ValuePair::TP1ValuePair(std::string AName) : TP1ValuePair() { FName = std::move(AName); }

TP1ValuePair::TP1ValuePair(std::string AName, Variant AValue) : TP1ValuePair(std::move(AName)) {
  FValue = std::move(AValue);
}

void TP1ValuePair::SetValue(const Variant& AValue) {
  if (SameVariantValue(FValue, AValue)) return;
  FValue = AValue;
  Changed();
}

std::string TP1ValuePair::AsString(bool AAsPair) const {
  if (AAsPair) return FName + "=" + FValue.ToString();
  return FValue.ToString();
}

}  // namespace qtk
