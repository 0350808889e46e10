// Value pairs and value lists: the kind table, first-match lookups, the
// typed getters' defaults and the pair's change notification.
#include <gtest/gtest.h>

#include <memory>

#include "FakeClock.h"
#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "QTK.ValueListClass.h"
#include "QTK.ValuePair.h"

using namespace qtk;
using halvora::test::TFakeClock;

namespace {

// TCountingPair counts calls to Changed and records the pair's value at each call, which shows the
// new value is stored before Changed runs.
class TCountingPair : public TP1ValuePair {
 public:
  using TP1ValuePair::TP1ValuePair;
  int FChanges = 0;
  Variant FSeen;

 protected:
  void Changed() override {
    ++FChanges;
    FSeen = Value();
  }
};

}  // namespace

TEST(ValuePair, ChangedOnlyOnARealChangeAndAfterStoring) {
  TCountingPair pair("Copies", 2);
  EXPECT_EQ(pair.FChanges, 0);  // the constructor stores directly
  pair.SetValue(2);
  // Values are compared by number, so 2 as int and as int64 count as equal and raise no change.
  pair.SetValue(int64_t{2});  // same number, other kind
  EXPECT_EQ(pair.FChanges, 0);
  pair.SetValue(3);
  EXPECT_EQ(pair.FChanges, 1);
  EXPECT_EQ(pair.FSeen, Variant(3));
  pair.SetValue("3");  // a text is never the same as a number
  EXPECT_EQ(pair.FChanges, 2);
  // Texts are compared by content, whatever their text kind.
  pair.SetValue(Variant::FromAnsiString("3"));  // same text, other text kind
  EXPECT_EQ(pair.FChanges, 2);

  TCountingPair empty;
  EXPECT_TRUE(empty.IsNull());
  // A default pair is already null, so setting null is no change.
  empty.SetValue(Variant::Null());
  EXPECT_EQ(empty.FChanges, 0);
}

TEST(ValuePair, AsStringWithAndWithoutName) {
  const TP1ValuePair pair("Copies", 2);
  EXPECT_EQ(pair.AsString(true), "Copies=2");
  EXPECT_EQ(pair.AsString(false), "2");
  // A pair with no value still prints its name and "=".
  EXPECT_EQ(TP1ValuePair("Empty").AsString(true), "Empty=");
}

TEST(ValueList, KindTableChoosesTheObjectClass) {
  enum Expect { Int, Str, Date, NoObject, Rejected };
  struct Case { Variant value; Expect expect; };
  // All integer widths except uint64, as well as doubles and currency, map to the integer class;
  // null is listed with no object; every other kind is rejected.
  const Case cases[] = {
      {Variant::Null(), NoObject},
      {int16_t{1}, Int}, {int32_t{1}, Int}, {1.5, Int}, {Variant::FromCurrency(2.5), Int},
      {int8_t{1}, Int}, {uint8_t{1}, Int}, {uint16_t{1}, Int}, {uint32_t{1}, Int}, {int64_t{1}, Int},
      {Variant::FromDateTime(45000.5), Date},
      {Variant::FromAnsiString("a"), Str}, {"a", Str},
      {Variant(), Rejected}, {1.5f, Rejected}, {true, Rejected}, {uint64_t{1}, Rejected},
      {Variant::Raw(varOleStr, std::string("a")), Rejected}, {Variant::Raw(varError, int64_t{0}), Rejected},
      {Variant::Raw(257, std::monostate{}), Rejected}, {Variant::Raw(0x2003, int64_t{0}), Rejected},
  };
  for (const auto& c : cases) {
    const auto code = c.value.VarType();
    TValueListClass list;
    if (c.expect == Rejected) {
      try {
        list.AddValue("X", c.value);
        ADD_FAILURE() << code;
      } catch (const Exception& e) {
        // The message carries the numeric variant type code, and the exception is a plain
        // Exception, not a subclass.
        EXPECT_EQ(e.Message(), "ValueListClass.AddValue: Unhandled variant type: " + std::to_string(code));
        EXPECT_EQ(ExceptionClassName(e), "Exception");
      }
      // A rejected value adds no entry.
      EXPECT_EQ(list.Count(), 0) << code;
      continue;
    }
    // The returned object is the same one the list holds, and it is null for a null value.
    TValueClass* object = list.AddValue("X", c.value);
    ASSERT_EQ(list.Count(), 1) << code;
    EXPECT_EQ(list.Objects(0), object);
    switch (c.expect) {
      case Int: EXPECT_NE(dynamic_cast<TIntegerValueClass*>(object), nullptr) << code; break;
      case Str: EXPECT_NE(dynamic_cast<TStringValueClass*>(object), nullptr) << code; break;
      case Date: EXPECT_NE(dynamic_cast<TDateTimeValueClass*>(object), nullptr) << code; break;
      default: EXPECT_EQ(object, nullptr) << code; break;
    }
    // The object keeps the variant as it came, reals and currency too.
    if (object != nullptr) {
      // The base Value() is called explicitly: it returns the variant as stored, so 1.5 stays 1.5,
      // while TIntegerValueClass's own Value() rounds 2.5 up to 3.
      EXPECT_EQ(object->TValueClass::Value(), c.value) << code;
      EXPECT_EQ(object->Name(), "X");
    }
  }
}

TEST(ValueList, BuiltFromPairsInOrderFirstMatchWins) {
  const TValueListClass list({TP1ValuePair("RMFFileName", "/books/A.rmf"), TP1ValuePair("Copies", 2),
                              TP1ValuePair("copies", 7), TP1ValuePair("MediaType", "CDR"),
                              TP1ValuePair("Digits", "5"), TP1ValuePair("Nothing", Variant::Null())});
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Names(2), "copies");
  // Names match without regard to case and the first match wins: "copies" finds Copies=2 at index
  // 1, not copies=7 at index 2.
  EXPECT_EQ(list.GetValueAsInt("copies"), 2);
  EXPECT_EQ(list.GetValueAsString("COPIES"), "2");
  EXPECT_EQ(list.GetValue("Copies"), list.Objects(1));
  EXPECT_EQ(list.GetValueAsString("mediatype"), "CDR");
  // The text "5" is converted to 5, while "CDR" cannot be and raises EConvertError.
  EXPECT_EQ(list.GetValueAsInt("Digits"), 5);
  EXPECT_THROW(list.GetValueAsInt("MediaType"), EConvertError);
  // A name listed with a null value has no object; the getters default.
  EXPECT_EQ(list.GetValue("Nothing"), nullptr);
  EXPECT_EQ(list.GetValueAsInt("Nothing"), 0);
  EXPECT_EQ(list.GetValueAsString("Nothing"), "");
}

TEST(ValueList, AbsentNamesGiveDefaultsButGetValueRaises) {
  const TDateTime now = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
  // The fake clock pins "now" so that the date default can be compared exactly.
  TScopedClock clock(std::make_shared<TFakeClock>(now));
  const TValueListClass list(std::vector<TP1ValuePair>{});
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetValueAsInt("Copies"), 0);
  EXPECT_EQ(list.GetValueAsString("Copies"), "");
  // For an absent name, the getters fall back to 0, an empty text and the current clock time.
  EXPECT_EQ(list.GetValueAsDateTime("Copies"), now);
  try {
    list.GetValue("Copies");
    FAIL();
  } catch (const Exception& e) {
    // Only GetValue raises for an absent name, and its message is compared exactly.
    EXPECT_EQ(e.Message(), "TValueListClass.GetValue: Value Copies doesn't exists");
  }
}

TEST(ValueList, TypedConversions) {
  const TValueListClass list({TP1ValuePair("When", Variant::FromDateTime(45413.5)),
                              TP1ValuePair("WhenText", "2024-05-01 12:00:00"), TP1ValuePair("Big", int64_t{1} << 40)});
  EXPECT_EQ(list.GetValueAsDateTime("When"), 45413.5);
  // A date text is parsed into the same time as its numeric form.
  EXPECT_EQ(list.GetValueAsDateTime("WhenText"), EncodeDateTime(2024, 5, 1, 12, 0, 0, 0));
  // The date 45413.5 is formatted as year-month-day with hours, minutes and seconds.
  EXPECT_EQ(list.GetValueAsString("When"), "2024-05-01 12:00:00");
  EXPECT_THROW(list.GetValueAsInt("Big"), EConvertError);  // no silent truncation
}

TEST(ValueList, UnsupportedKindFailsTheWholeConstruction) {
  // A single rejected pair makes the whole constructor throw.
  EXPECT_THROW(TValueListClass({TP1ValuePair("A", 1), TP1ValuePair("B", true)}), Exception);
}

TEST(ValueClass, ConstructorsAndNullness) {
  // A default TValueClass holds an empty variant, which does not count as null.
  EXPECT_FALSE(TValueClass().IsNull());
  EXPECT_TRUE(TValueClass().Value().IsEmpty());
  const TStringValueClass full("Name", "Caption", "Åsa");
  EXPECT_EQ(full.Name(), "Name");
  EXPECT_EQ(full.Caption(), "Caption");
  EXPECT_EQ(full.Value(), "Åsa");
  EXPECT_TRUE(TIntegerValueClass(Variant::Null()).IsNull());
  EXPECT_EQ(TIntegerValueClass("N", 2.5).Value(), 3);
}
