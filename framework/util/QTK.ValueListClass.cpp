// The typed values and the list that carries a book's job parameters from the
// source to its producers. A value keeps the kind it was added with, so a
// producer reads an integer as an integer and a date-time as a date-time; a
// value of a kind the list cannot hold is refused when it is added, not when
// it is read, and a name that is not there reads as the getter's default.
#include "QTK.ValueListClass.h"

#include <limits>

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "codepage/Codepage.h"

namespace qtk {
namespace {

// The kind decides which object class AddValue builds. None means the name is listed without an
// object.
enum class TObjectKind { None, Integer, String, DateTime, Rejected };

// varDouble and varCurrency map to Integer, so such values are stored in a TIntegerValueClass and
// read through VariantToInt32. Any kind not listed here, Boolean included, is Rejected.
TObjectKind ObjectKindFor(uint16_t AVarType) {
  switch (AVarType) {
    case varNull:
      return TObjectKind::None;
    case varSmallint: case varInteger: case varDouble: case varCurrency: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64:
      return TObjectKind::Integer;
    case varDate:
      return TObjectKind::DateTime;
    case varString: case varUString:
      return TObjectKind::String;
    default:
      return TObjectKind::Rejected;
  }
}

}  // namespace

// Each constructor delegates to the next shorter one and then sets its one extra field.
TValueClass::TValueClass(Variant AValue) : TValueClass() { FValue = std::move(AValue); }

TValueClass::TValueClass(std::string AName, Variant AValue) : TValueClass(std::move(AValue)) {
  FName = std::move(AName);
}

TValueClass::TValueClass(std::string AName, std::string ACaption, Variant AValue)
    : TValueClass(std::move(AName), std::move(AValue)) {
  FCaption = std::move(ACaption);
}

// Widening to int64 first lets out-of-range values be caught before narrowing. For example,
// 3000000000 exceeds 2147483647, so EConvertError is raised with the value's text.
int32_t VariantToInt32(const Variant& AValue) {
  const int64_t v = AValue.ToInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format("'%s' is not a valid integer value", {AValue.ToString()}));
  return static_cast<int32_t>(v);
}

TDateTime VariantToDateTime(const Variant& AValue) {
  if (AValue.IsString()) {
    TDateTime result = 0;
    if (!TryStrToDateTime(AValue.ToString(), result))
      throw EConvertError(Format("'%s' is not a valid date and time", {AValue.ToString()}));
    return result;
  }
  return AValue.ToDouble();
}

int32_t TIntegerValueClass::Value() const { return VariantToInt32(TValueClass::Value()); }
std::string TStringValueClass::Value() const { return TValueClass::Value().ToString(); }
TDateTime TDateTimeValueClass::Value() const { return VariantToDateTime(TValueClass::Value()); }

// If AddValue throws, the exception leaves the constructor, and the items already added are freed
// by their unique_ptrs.
TValueListClass::TValueListClass(const std::vector<TP1ValuePair>& AValues) {
  for (const auto& pair : AValues) AddValue(pair.Name(), pair.Value());
}

// The name is appended even when the object stays null. A repeated name is appended again rather
// than replacing the first, and IndexOf always returns the first one.
TValueClass* TValueListClass::AddValue(const std::string& AName, const Variant& AValue) {
  std::unique_ptr<TValueClass> object;
  switch (ObjectKindFor(AValue.VarType())) {
    case TObjectKind::None:
      break;
    case TObjectKind::Integer:
      object = std::make_unique<TIntegerValueClass>(AName, AValue);
      break;
    case TObjectKind::String:
      object = std::make_unique<TStringValueClass>(AName, AValue);
      break;
    case TObjectKind::DateTime:
      object = std::make_unique<TDateTimeValueClass>(AName, AValue);
      break;
    case TObjectKind::Rejected:
      throw Exception("ValueListClass.AddValue: Unhandled variant type: " + std::to_string(AValue.VarType()));
  }
  TValueClass* result = object.get();
  FItems.emplace_back(AName, std::move(object));
  return result;
}

int TValueListClass::IndexOf(const std::string& AName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (platform::SameTextAZ(FItems[i].first, AName)) return static_cast<int>(i);
  return -1;
}

TValueClass* TValueListClass::GetValue(const std::string& AName) const {
  const int index = IndexOf(AName);
  // GetValue raises only when the name is absent. A name listed with a null value returns nullptr.
  if (index < 0) throw Exception(Format("TValueListClass.GetValue: Value %s doesn't exists", {AName}));
  return FItems[index].second.get();
}

const TValueClass* TValueListClass::Find(const std::string& AName) const {
  const int index = IndexOf(AName);
  return index < 0 ? nullptr : FItems[index].second.get();
}

int32_t TValueListClass::GetValueAsInt(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  // A conversion failure from VariantToInt32 propagates; only an absent or null value gives 0.
  return value == nullptr ? 0 : VariantToInt32(value->Value());
}

std::string TValueListClass::GetValueAsString(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  return value == nullptr ? std::string() : value->Value().ToString();
}

TDateTime TValueListClass::GetValueAsDateTime(const std::string& AName) const {
  const TValueClass* value = Find(AName);
  // Now() is read on each call, so two calls for an absent name can return different values.
  return value == nullptr ? Now() : VariantToDateTime(value->Value());
}

}  // namespace qtk
