// One name with one value of any kind. The books-folder source hands a
// book's job parameters to the producers as a list built from such pairs.
#pragma once

#include <string>

#include "QTK.Variant.h"

namespace qtk {

class TP1ValuePair {
 public:
  TP1ValuePair();  // name empty, value null
  explicit TP1ValuePair(std::string AName);
  // The value is stored directly: Changed is not called.
  TP1ValuePair(std::string AName, Variant AValue);
  virtual ~TP1ValuePair() = default;
  TP1ValuePair(const TP1ValuePair&) = default;
  TP1ValuePair& operator=(const TP1ValuePair&) = default;

  const std::string& Name() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }

  Variant Value() const { return FValue; }
  // Stores the value and then calls Changed, but only when it differs from
  // the one held (see SameVariantValue).
  void SetValue(const Variant& AValue);

  bool IsNull() const { return FValue.IsNull(); }

  // "Name=Value" with AAsPair, else the value's text alone. A null value's
  // text is empty.
  std::string AsString(bool AAsPair) const;

 protected:
  virtual void Changed() {}

 private:
  std::string FName;
  Variant FValue;
};

// Whether two values are the same for the pair's setter: numbers of any
// kind compare by value (2 equals 2.0), texts of either kind by their exact
// characters, null equals null, empty equals empty; a text and a number are
// never the same (no conversion, so no conversion error).
bool SameVariantValue(const Variant& A, const Variant& B);

}  // namespace qtk
