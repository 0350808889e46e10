// The text, GUID, integer and data helpers.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "QTK.Exception.h"
#include "QTK.Helpers.h"
#include "QTK.Types.Helpers.h"

using namespace qtk;
using S = TQTKStringHelper;
using T = TQTKTextHelper;

// Blank means nothing but characters up to U+0020 remains after trimming, so a control character
// such as \x01 counts as blank, and both helpers agree. IfNotEmpty and AppendIfNotEmpty hand blank
// input back unchanged, not trimmed. Trim keeps U+00A0 because it lies above U+0020.
TEST(TextHelpers, BlankRuleTrimsEverythingUpToU0020) {
  for (const char* blank : {"", "  ", "\t", " \r\n\x01 "}) {
    EXPECT_TRUE(S::IsEmpty(blank)) << blank;
    EXPECT_TRUE(T::IsEmpty(blank));
    EXPECT_EQ(S::IfEmpty(blank, "default"), "default");
    EXPECT_EQ(T::IfEmpty(blank, "default"), "default");
    EXPECT_EQ(T::IfNotEmpty(blank, "value"), blank);
    EXPECT_EQ(T::AppendIfNotEmpty(blank, "tail"), blank);
  }
  EXPECT_TRUE(S::IsNotEmpty(" x "));
  EXPECT_EQ(T::IfNotEmpty(" x ", "value"), "value");
  EXPECT_EQ(T::AppendIfNotEmpty("x", "tail"), "xtail");
  EXPECT_EQ(S::Trim("\t a b \n"), "a b");
  EXPECT_EQ(S::Trim(" \xC2\xA0x"), "\xC2\xA0x");  // U+00A0 is above U+0020
}

// Case-insensitive Equals and InArray fold only ASCII A to Z, so "Å" and "å" differ. ToLower
// likewise leaves non-ASCII capitals as they are. InArray ignores case by default and is false for
// an empty list.
TEST(TextHelpers, IgnoringCaseFoldsOnlyAToZ) {
  EXPECT_TRUE(S::Equals("XYZ", "xyz", true));
  EXPECT_FALSE(S::Equals("XYZ", "xyz", false));
  EXPECT_FALSE(S::Equals("Å", "å", true));
  EXPECT_TRUE(T::Equals("Abc", "aBC", true));
  EXPECT_TRUE(S::InArray("cdr", {"DVDR", "CDR"}));
  EXPECT_FALSE(S::InArray("cdr", {}));
  EXPECT_EQ(S::ToLower("ÅSA Öberg"), "Åsa Öberg");
}

// S::Replace is case-sensitive and replaces only the exact "XY"; T::Replace ignores case for all
// letters, Å and å included. An empty search text changes nothing. Replaced text is not searched
// again, so "a" to "aa" on "aaa" gives six a's and stops. Remove also ignores case: "B-" and "b-"
// both go, leaving "a-c".
TEST(TextHelpers, ReplaceIsCaseSensitiveOrIgnoresCaseForAllLetters) {
  EXPECT_EQ(S::Replace("xyXY", "XY", "z"), "xyz");
  EXPECT_EQ(T::Replace("xyXY", "XY", "z"), "zz");
  EXPECT_EQ(T::Replace("Åsa och åsa", "ÅSA", "Eva"), "Eva och Eva");
  EXPECT_EQ(S::Replace("abc", "", "z"), "abc");
  EXPECT_EQ(T::Replace("abc", "", "z"), "abc");
  EXPECT_EQ(T::Remove("a-B-b-c", "b-"), "a-c");
  EXPECT_EQ(S::Replace("aaa", "a", "aa"), "aaaaaa");
}

TEST(TextHelpers, CuttingAtASubstring) {
  // The cutter is held as a function pointer, so the members of both helpers must share one
  // signature: text, separator, and a flag for keeping the separator.
  struct Case { const char* name; std::string (*cut)(const std::string&, const std::string&, bool); const char* off; const char* on; };
  const Case cases[] = {
      {"AfterFirst", S::AfterFirst, "y-z", "-y-z"},
      {"AfterLast", S::AfterLast, "z", "-z"},
      {"BeforeFirst", S::BeforeFirst, "x", "x-"},
      {"BeforeLast", S::BeforeLast, "x-y", "x-y-"},
      {"TextBeforeFirst", T::BeforeFirst, "x", "x-"},
  };
  // Each cutter is tried on "x-y-z" with "-". With the flag, the separator stays in the result,
  // e.g. AfterFirst gives "y-z" without it and "-y-z" with it. A separator that is absent, or
  // empty, returns the whole text whatever the flag.
  for (const auto& c : cases) {
    EXPECT_EQ(c.cut("x-y-z", "-", false), c.off) << c.name;
    EXPECT_EQ(c.cut("x-y-z", "-", true), c.on) << c.name;
    EXPECT_EQ(c.cut("x-y-z", "+", false), "x-y-z") << c.name;
    EXPECT_EQ(c.cut("x-y-z", "", true), "x-y-z") << c.name;
  }
}

// TakeToken returns the text before the separator and removes both from s. With true, the
// separator stays on the token. With no separator found, or an empty one, the whole remainder is
// taken and s becomes empty.
TEST(TextHelpers, TakeTokenSplitsAList) {
  std::string s = "a;b;c";
  EXPECT_EQ(S::TakeToken(s, ";"), "a");
  EXPECT_EQ(S::TakeToken(s, ";"), "b");
  EXPECT_EQ(S::TakeToken(s, ";"), "c");
  EXPECT_EQ(s, "");
  s = "a;b";
  EXPECT_EQ(S::TakeToken(s, ";", true), "a;");
  EXPECT_EQ(s, "b");
  s = "whole";
  EXPECT_EQ(S::TakeToken(s, ";"), "whole");
  EXPECT_EQ(s, "");
  s = "a;b";
  EXPECT_EQ(S::TakeToken(s, ""), "a;b");
  EXPECT_EQ(s, "");
}

// Positions are 1-based and count characters, not bytes, so Copy("abcdef", 3, 2) starts at 'c'. A
// length of 0 means to the end. A range past the end is cut short, and a start past the end gives
// empty. T::Pos returns 0 when the text is not found and searches from the given start, so from 3
// the second 'b' is found at 4.
TEST(TextHelpers, PositionsAndLengthsCountCharacters) {
  EXPECT_EQ(S::Copy("abcdef", 3, 0), "cdef");
  EXPECT_EQ(S::Copy("abcdef", 3, 2), "cd");
  EXPECT_EQ(S::Copy("abcdef", 5, 10), "ef");
  EXPECT_EQ(S::Copy("abcdef", 9, 1), "");
  EXPECT_EQ(T::Copy("åäöx", 2, 2), "äö");
  EXPECT_EQ(S::Length("åäö"), 3);
  EXPECT_EQ(T::Pos("åbåb", "b", 1), 2);
  EXPECT_EQ(T::Pos("åbåb", "b", 3), 4);
  EXPECT_EQ(T::Pos("åbåb", "c", 1), 0);
  EXPECT_EQ(T::PadRight("INFO", U' ', 10), "INFO      ");
  // PadRight both pads and cuts to the width: the 11-character "LOGINTERNAL" becomes 10
  // characters, and width 0 gives empty.
  EXPECT_EQ(T::PadRight("LOGINTERNAL", U' ', 10), "LOGINTERNA");
  EXPECT_EQ(T::PadRight("VARNING", U'-', 0), "");
  EXPECT_EQ(T::PadRight("ÅÄ", U'ö', 3), "ÅÄö");
  // Bytes that are not UTF-8 survive the surgery unchanged.
  EXPECT_EQ(S::Copy("a\xFF" "b", 2, 0), "\xFF" "b");
}

// Append adds at the end with true and in front with false, and it changes s as well as returning
// it. AppendLine ends each line with CR LF. PathAppend puts exactly one '/' between folder and
// name; an empty folder gives a rooted name. ChangeExt replaces only the last extension of the
// file name, so a dot in a folder name is left alone.
TEST(TextHelpers, AppendingAndPaths) {
  std::string s = "mid";
  EXPECT_EQ(S::Append(s, "end", true), "midend");
  EXPECT_EQ(S::Append(s, "start", false), "startmidend");
  EXPECT_EQ(s, "startmidend");
  std::string lines;
  T::AppendLine(lines, "one");
  T::AppendLine(lines, "two");
  EXPECT_EQ(lines, "one\r\ntwo\r\n");
  EXPECT_EQ(T::Append(lines, "x"), "one\r\ntwo\r\nx");
  EXPECT_EQ(T::PathAppend("/srv/books", "a.rmf"), "/srv/books/a.rmf");
  EXPECT_EQ(T::PathAppend("/srv/books/", "a.rmf"), "/srv/books/a.rmf");
  EXPECT_EQ(T::PathAppend("", "a.rmf"), "/a.rmf");
  EXPECT_EQ(S::ChangeExt("/dir.x/file", ".iso"), "/dir.x/file.iso");
  EXPECT_EQ(S::ChangeExt("/dir/book.rmf", ".iso"), "/dir/book.iso");
  EXPECT_EQ(S::ChangeExt("book.a.rmf", ".processing"), "book.a.processing");
}

// ToPlainString gives 36 lowercase characters without braces. ToString gives 38 characters, braces
// and uppercase, with the same digits. UniqueFileName joins folder, an uppercase 36-character GUID
// and the extension with a single '/', whether or not the folder ends in one. The GUID therefore
// starts at offset 11, the length of "/srv/books/", and two calls give different names.
TEST(GuidHelpers, TextFormsAndUniqueFileNames) {
  TGUID g;
  TQTKGuidHelper::NewGuid(g);
  EXPECT_FALSE(g.IsEmpty());
  const std::string plain = TQTKGuidHelper::ToPlainString(g);
  const std::string registry = TQTKGuidHelper::ToString(g);
  EXPECT_EQ(plain.size(), 36u);
  EXPECT_EQ(plain.find_first_of("{}ABCDEF"), std::string::npos);
  EXPECT_EQ(registry.size(), 38u);
  EXPECT_EQ(registry.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(S::ToLower(registry.substr(1, 36)), plain);

  const std::string a = TQTKGuidHelper::UniqueFileName("/srv/books", ".rmf");
  const std::string b = TQTKGuidHelper::UniqueFileName("/srv/books/", ".rmf");
  EXPECT_TRUE(a.starts_with("/srv/books/") && b.starts_with("/srv/books/") && !b.starts_with("/srv/books//"));
  EXPECT_EQ(a.size(), std::string("/srv/books/").size() + 36 + 4);
  EXPECT_TRUE(a.ends_with(".rmf"));
  EXPECT_TRUE(TGUID::TryParse(a.substr(11, 36)).has_value());
  EXPECT_EQ(a.substr(11, 36).find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// IfZero replaces only exactly zero; a negative value is kept.
TEST(IntegerHelpers, IfZero) {
  EXPECT_EQ(TQTKIntegerHelper::IfZero(0, 5), 5);
  EXPECT_EQ(TQTKIntegerHelper::IfZero(-1, 5), -1);
}

// Rows of one integer field; counts what the record loop does to it.
class TFakeDataSet : public IQTKDataSet {
 public:
  // FRow is the cursor over FRows, and GetEmpty is true once it passes the last row. A bookmark is
  // just the row index, so GotoBookmark restores the exact row.
  explicit TFakeDataSet(std::vector<int> ARows) : FRows(std::move(ARows)) {}
  TDateTime getAsDateTime(const std::string&) override { return 0; }
  TGUID getAsGUID(const std::string&) override { return {}; }
  Variant getAsVariant(const std::string& AFieldName) override {
    if (AFieldName != "id") throw Exception("Field '" + AFieldName + "' not found");
    return Variant(std::to_string(FRows.at(FRow)));
  }
  bool IsNull(const std::string&) override { return false; }
  TSQLiteQuery& GetDataSet() override { return FQuery; }
  bool GetEmpty() override { return FRow >= FRows.size(); }
  void First() override { FRow = 0; }
  void Next() override { ++FRow; }
  TBookmark GetBookmark() override { return static_cast<TBookmark>(FRow); }
  void GotoBookmark(TBookmark ABookmark) override { FRow = static_cast<size_t>(ABookmark); }
  void DisableControls() override { ++FDisabled; }
  void EnableControls() override { --FDisabled; }

  TSQLiteQuery FQuery;
  std::vector<int> FRows;
  size_t FRow = 0;
  // DisableControls increments FDisabled and EnableControls decrements it, so 0 means every
  // disable was matched.
  int FDisabled = 0;
};

// The cursor starts on row 1, yet ForEach visits all rows from the first. Controls stay disabled
// exactly once during the callbacks. Afterwards ForEach returns to the bookmark and re-enables
// controls. An empty data set gets no calls and still ends balanced.
TEST(DataSetHelper, ForEachVisitsEveryRowAndReturnsToTheBookmark) {
  TFakeDataSet data({10, 20, 30});
  data.FRow = 1;
  std::vector<std::string> seen;
  TQTKDataSetHelper::ForEach(data, [&](IQTKDataSet& row) {
    EXPECT_EQ(data.FDisabled, 1);
    seen.push_back(row.getAsVariant("id").ToString());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "20", "30"}));
  EXPECT_EQ(data.FRow, 1u);
  EXPECT_EQ(data.FDisabled, 0);

  TFakeDataSet empty({});
  int calls = 0;
  TQTKDataSetHelper::ForEach(empty, [&](IQTKDataSet&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(empty.FRow, 0u);
  EXPECT_EQ(empty.FDisabled, 0);
}

// The callback throws on the second row. ForEach still puts the cursor back on row 2 and
// re-enables controls before the same exception reaches the caller.
TEST(DataSetHelper, AnExceptionRestoresTheCursorAndReachesTheCaller) {
  TFakeDataSet data({10, 20, 30});
  data.FRow = 2;
  int calls = 0;
  try {
    TQTKDataSetHelper::ForEach(data, [&](IQTKDataSet&) {
      if (++calls == 2) throw EConvertError("second row");
    });
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "second row");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(data.FRow, 2u);
  EXPECT_EQ(data.FDisabled, 0);
}

// Each module builds its method table once, in a function-local static. An entry is a name, a
// parameter count and a lambda that receives the object and the arguments. MethodTable is virtual,
// so lookup starts from the most derived table.
class TBaseModule : public TQTKInvokable {
 public:
  const TQTKMethodTable* MethodTable() const override { return &Table(); }
  static const TQTKMethodTable& Table() {
    static const TQTKMethodTable table = [] {
      TQTKMethodTable t;
      t.Method<TBaseModule>("Verb", 1, [](TBaseModule& self, const TVarRecs& a) {
        self.FCalls.push_back("base Verb/1");
        return "base " + a[0].ToString();
      });
      t.Method<TBaseModule>("Count", 0, [](TBaseModule& self, const TVarRecs&) {
        self.FCalls.push_back("base Count/0");
        return int64_t{7};
      });
      return t;
    }();
    return table;
  }
  std::vector<std::string> FCalls;
};

class TLibraryModule : public TBaseModule {
 public:
  const TQTKMethodTable* MethodTable() const override { return &Table(); }
  static const TQTKMethodTable& Table() {
    static const TQTKMethodTable table = [] {
      // Passing the base table as parent chains lookups: a name and count not found here are
      // searched in TBaseModule's table.
      TQTKMethodTable t(&TBaseModule::Table());
      t.Method<TLibraryModule>("AddBook", 2, [](TLibraryModule& self, const TVarRecs& a) {
        self.FCalls.push_back("AddBook/2");
        return a[0].ToInt64() + a[1].ToInt64();
      });
      // Verb with 0 parameters sits beside the base's Verb with 1, because matching uses name and
      // count together. This lambda returns nothing, which the caller sees as an empty result.
      t.Method<TLibraryModule>("Verb", 0, [](TLibraryModule& self, const TVarRecs&) {
        self.FCalls.push_back("own Verb/0");
      });
      return t;
    }();
    return table;
  }
};

// "addbook" matches without case. The parameter count picks between the own Verb/0 and the base
// Verb/1, and Count is found only in the parent table. Arguments go through ToInt64, so "two"
// throws EConvertError.
TEST(DataModuleHelper, CallsByNameAndParameterCountThroughAncestors) {
  TLibraryModule module;
  EXPECT_EQ(TQTKDataModuleHelper::InvokeMethod(module, "addbook", {2, 3}).ToInt64(), 5);
  EXPECT_TRUE(TQTKDataModuleHelper::InvokeMethod(module, "Verb").IsEmpty());
  EXPECT_EQ(TQTKDataModuleHelper::InvokeMethod(module, "Verb", {"x"}).ToString(), "base x");
  EXPECT_EQ(TQTKDataModuleHelper::InvokeMethod(module, "Count").ToInt64(), 7);
  EXPECT_EQ(module.FCalls, (std::vector<std::string>{"AddBook/2", "own Verb/0", "base Verb/1", "base Count/0"}));
  EXPECT_THROW(TQTKDataModuleHelper::InvokeMethod(module, "AddBook", {"two", 3}), EConvertError);
}

// An unknown name, or a known name with the wrong count, gives an empty result and calls nothing,
// as FCalls shows. A plain TQTKInvokable also gives an empty result.
TEST(DataModuleHelper, NoMatchingMethodIsAnEmptyResultAndNoCall) {
  TLibraryModule module;
  EXPECT_TRUE(TQTKDataModuleHelper::InvokeMethod(module, "Missing").IsEmpty());
  EXPECT_TRUE(TQTKDataModuleHelper::InvokeMethod(module, "AddBook", {1}).IsEmpty());
  EXPECT_TRUE(TQTKDataModuleHelper::InvokeMethod(module, "Count", {1, 2, 3}).IsEmpty());
  EXPECT_TRUE(module.FCalls.empty());
  TQTKInvokable plain;
  EXPECT_TRUE(TQTKDataModuleHelper::InvokeMethod(plain, "Verb").IsEmpty());
}
