// More helpers: a second group on texts, one on integers, the record loop
// over data sets and calling a data module's methods by name.
//
// The text rules are those of QTK.Types.Helpers, except that Replace and
// Remove here ignore case for every letter, by comparing the texts in their
// upper-case forms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "QTK.FDAC.h"
#include "QTK.Variant.h"

namespace qtk {

struct TQTKTextHelper {
  static bool Equals(const std::string& S, const std::string& AText, bool AIgnoreCase = false);
  // S + AText when S is not blank, else S.
  static std::string AppendIfNotEmpty(const std::string& S, const std::string& AText);
  // S, a "/" unless S ends with one (also when S is empty), then AName.
  static std::string PathAppend(const std::string& S, const std::string& AName);
  static std::string Append(std::string& S, const std::string& AText);
  // S becomes S + AText + CR LF.
  static void AppendLine(std::string& S, const std::string& AText);
  static std::string Copy(const std::string& S, int AIndex, int ACount);
  static std::string BeforeFirst(const std::string& S, const std::string& ASubText, bool AInclude = false);
  static std::string IfEmpty(const std::string& S, const std::string& ADefault);
  // AValue when S is not blank, else S unchanged.
  static std::string IfNotEmpty(const std::string& S, const std::string& AValue);
  static bool IsEmpty(const std::string& S);
  static bool IsNotEmpty(const std::string& S);
  static int Length(const std::string& S);
  // Position of the first occurrence at or after AOffset (from 1); 0 when none.
  static int Pos(const std::string& S, const std::string& ASubText, int AOffset = 1);
  static std::string Remove(const std::string& S, const std::string& ASubText);
  static std::string Replace(const std::string& S, const std::string& AOldText, const std::string& ANewText);
  static std::string Trim(const std::string& S);
  // S padded with AChar or cut, to exactly AWidth characters; "" for 0 or less.
  static std::string PadRight(const std::string& S, char32_t AChar, int AWidth);
};

struct TQTKIntegerHelper {
  static int32_t IfZero(int32_t AValue, int32_t ADefault) { return AValue == 0 ? ADefault : AValue; }
};

struct TQTKDataSetHelper {
  // Calls AProc for every row from the first, with the data set's controls
  // suspended, then returns to the row it started on and resumes them; also
  // when AProc raises, whose exception then reaches the caller.
  static void ForEach(IQTKDataSet& ADataSet, const std::function<void(IQTKDataSet&)>& AProc);
};

class TQTKMethodTable;

// A class whose methods can be called by name. Each such class fills a
// method table by hand and returns it here.
class TQTKInvokable {
 public:
  virtual ~TQTKInvokable() = default;
  // Null for a class without callable methods.
  virtual const TQTKMethodTable* MethodTable() const { return nullptr; }
};

// The callable methods one class declares, with the table of its nearest
// ancestor behind them.
class TQTKMethodTable {
 public:
  using TInvoker = std::function<Variant(TQTKInvokable& ASelf, const TVarRecs& AArguments)>;
  struct TMethod {
    std::string Name;
    size_t ParamCount;
    TInvoker Invoke;
  };

  explicit TQTKMethodTable(const TQTKMethodTable* AAncestor = nullptr) : FAncestor(AAncestor) {}

  TQTKMethodTable& Add(std::string AName, size_t AParamCount, TInvoker AInvoke);
  // A method of class T: AFunction(T&, arguments) returns a value that
  // converts to a Variant, or nothing.
  template <class T, class F>
  TQTKMethodTable& Method(std::string AName, size_t AParamCount, F AFunction) {
    return Add(std::move(AName), AParamCount, [AFunction](TQTKInvokable& ASelf, const TVarRecs& AArguments) {
      T& self = dynamic_cast<T&>(ASelf);
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&, const TVarRecs&>>) {
        AFunction(self, AArguments);
        return Variant();
      } else {
        return Variant(AFunction(self, AArguments));
      }
    });
  }

  // The first method of that name (A to Z folded) and parameter count: this
  // class's own in the order added, then each ancestor's, nearest first.
  const TMethod* Find(const std::string& AName, size_t AParamCount) const;

 private:
  const TQTKMethodTable* FAncestor;
  std::vector<TMethod> FMethods;
};

struct TQTKDataModuleHelper {
  // Calls the object's method of that name whose parameter count equals the
  // number of arguments, and returns its result; an empty value when no
  // method matches (no error) or the method has no result. An exception of
  // the method, or of converting an argument, reaches the caller.
  static Variant InvokeMethod(TQTKInvokable& AObject, const std::string& AMethodName, const TVarRecs& AArguments);
  static Variant InvokeMethod(TQTKInvokable& AObject, const std::string& AMethodName);
};

}  // namespace qtk
