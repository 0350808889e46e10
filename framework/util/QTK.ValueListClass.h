// Named, typed values: TValueClass and its three typed descendants, and
// TValueListClass, which keeps names in the order they were added, each with
// the value object it owns. A producer reads its job parameters from such a
// list by name.
//
// Names compare without regard to case (A to Z) by a linear search from the
// first item, so with a name listed twice the first item wins. A name added
// with a null value is listed without an object: GetValue gives nullptr for
// it and the typed getters give their defaults, as for an absent name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QTK.DateTime.h"
#include "QTK.ValuePair.h"
#include "QTK.Variant.h"

namespace qtk {

class TValueClass {
 public:
  TValueClass() = default;  // unassigned (kind 0), which is not null
  explicit TValueClass(Variant AValue);
  TValueClass(std::string AName, Variant AValue);
  TValueClass(std::string AName, std::string ACaption, Variant AValue);
  virtual ~TValueClass() = default;

  const std::string& Name() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string ACaption) { FCaption = std::move(ACaption); }
  const Variant& Value() const { return FValue; }
  void SetValue(Variant AValue) { FValue = std::move(AValue); }
  bool IsNull() const { return FValue.IsNull(); }

 private:
  std::string FName;
  std::string FCaption;
  Variant FValue;
};

// The typed descendants' Value hides the inherited variant one; the variant
// stays reachable through TValueClass::Value. Conversions that fail raise
// EConvertError.
class TIntegerValueClass : public TValueClass {
 public:
  using TValueClass::TValueClass;
  int32_t Value() const;
};

class TStringValueClass : public TValueClass {
 public:
  using TValueClass::TValueClass;
  std::string Value() const;
};

class TDateTimeValueClass : public TValueClass {
 public:
  using TValueClass::TValueClass;
  TDateTime Value() const;
};

// A variant converted as the typed descendants convert it: to a 32-bit
// integer (a real is rounded; out of range raises EConvertError), to text,
// to a date-time (a text must read as a date or date and time).
int32_t VariantToInt32(const Variant& AValue);
TDateTime VariantToDateTime(const Variant& AValue);

class TValueListClass {
 public:
  TValueListClass() = default;
  // Adds each pair's name and value, first to last; an unsupported kind
  // raises and nothing of the list survives.
  explicit TValueListClass(const std::vector<TP1ValuePair>& AValues);
  TValueListClass(const TValueListClass&) = delete;
  TValueListClass& operator=(const TValueListClass&) = delete;

  // Makes the object for the value's kind code and appends it under AName;
  // returns it (nullptr for a null value, which is listed without one).
  // Raises Exception "ValueListClass.AddValue: Unhandled variant type: "
  // with the code for every kind without an object class.
  TValueClass* AddValue(const std::string& AName, const Variant& AValue);

  // The object of the first item named AName; raises Exception
  // "TValueListClass.GetValue: Value %s doesn't exists" when none is.
  TValueClass* GetValue(const std::string& AName) const;

  // Defaults for an absent name (or a null value): 0, "", the current
  // local date and time.
  int32_t GetValueAsInt(const std::string& AName) const;
  std::string GetValueAsString(const std::string& AName) const;
  TDateTime GetValueAsDateTime(const std::string& AName) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Names(int AIndex) const { return FItems.at(AIndex).first; }
  TValueClass* Objects(int AIndex) const { return FItems.at(AIndex).second.get(); }

 private:
  // Index of the first item named AName, or -1.
  int IndexOf(const std::string& AName) const;
  // The object for AName when the name is listed with one, else nullptr.
  const TValueClass* Find(const std::string& AName) const;

  std::vector<std::pair<std::string, std::unique_ptr<TValueClass>>> FItems;
};

}  // namespace qtk
