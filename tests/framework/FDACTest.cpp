// The data-set wrapper and the SQLite layer under it: parameters by first
// appearance, the end-of-data flag, field text by name, nulls, the stored
// date-time form, and the query's life ending with the last reference.
#include <gtest/gtest.h>

#include <memory>

#include "QTK.FDAC.h"
#include "QTK.Helpers.h"
#include "QTK.SQLite.h"
#include "TestSupport.h"

using namespace qtk;
using halvora::test::TTempFolder;

namespace {

// Each test gets a fresh database file in its own temporary folder. SetUp creates a books table
// with one full row, C1, and one row, C2, whose other columns are all null.
class FDAC : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection.SetDatabase(Folder / "test.sqlite");
    Connection.ExecSQL(
        "create table books ([id] varchar(30) primary key, [title] varchar(250), [size] integer, [date] date);"
        "insert into books values ('C1', 'Röda rummet', 1234, '2024-05-01 00:00:00.000');"
        "insert into books values ('C2', null, null, null);");
  }
  TTempFolder Folder;
  TSQLiteConnection Connection;
};

}  // namespace

// OpenDataSet binds the values to the named parameters in order, opens the query, and leaves the
// cursor on the first row. Field names match without case. An integer column comes back as a
// string variant whose text is the number.
TEST_F(FDAC, OpensWithOneBoundParameterAndReadsFieldsByName) {
  IQTKDataSetPtr ds = OpenDataSet(Connection, "select * from books where id = :id", {Variant("C1")});
  ASSERT_FALSE(ds->GetEmpty());
  const Variant size = ds->getAsVariant("SIZE");  // names compare without case
  EXPECT_EQ(size.VarType(), varUString);
  EXPECT_EQ(size.ToString(), "1234");
  EXPECT_EQ(ds->getAsVariant("title").ToString(), "Röda rummet");
  EXPECT_EQ(ds->getAsDateTime("date"), EncodeDate(2024, 5, 1));
  EXPECT_FALSE(ds->IsNull("title"));
  // Moving the underlying query moves the wrapper too: after the only row, GetEmpty reports the
  // end.
  ds->GetDataSet().Next();
  EXPECT_TRUE(ds->GetEmpty());
}

// On the all-null row, text reads as empty, a date as 0.0 and a GUID as empty. Only an unknown
// field name throws EDatabaseError, both when reading it and when asking IsNull.
TEST_F(FDAC, NullFieldsAndMissingFields) {
  IQTKDataSetPtr ds = OpenDataSet(Connection, "select * from books where id = :id", {Variant("C2")});
  EXPECT_TRUE(ds->IsNull("title"));
  EXPECT_EQ(ds->getAsVariant("title").ToString(), "");
  EXPECT_EQ(ds->getAsDateTime("date"), 0.0);
  EXPECT_TRUE(ds->getAsGUID("size").IsEmpty());
  EXPECT_THROW(ds->getAsVariant("nosuchfield"), EDatabaseError);
  EXPECT_THROW(ds->IsNull("nosuchfield"), EDatabaseError);
}

// A query that matches nothing is at the end at once, with no Next needed.
TEST_F(FDAC, EmptyResultIsAtEndAtOnce) {
  IQTKDataSetPtr ds = OpenDataSet(Connection, "select * from books where id = :id", {Variant("nobody")});
  EXPECT_TRUE(ds->GetEmpty());
}

// Parameters are collected in order of first appearance, so the repeated :b counts once and the
// list is b, a. The quoted ':c' is literal text, not a parameter. Three values for two parameters:
// the third is ignored, and both uses of :b receive "B".
TEST_F(FDAC, ParametersByFirstAppearanceOneForARepeatedName) {
  TSQLiteQuery query(&Connection, "select :b as x, :a as y, :b as z, ':c' as w");
  EXPECT_EQ(query.ParamNames(), (std::vector<std::string>{"b", "a"}));
  IQTKDataSetPtr ds = OpenDataSet(Connection, query.SQL(), {Variant("B"), Variant("A"), Variant("extra ignored")});
  EXPECT_EQ(ds->getAsVariant("x").ToString(), "B");
  EXPECT_EQ(ds->getAsVariant("y").ToString(), "A");
  EXPECT_EQ(ds->getAsVariant("z").ToString(), "B");
  EXPECT_EQ(ds->getAsVariant("w").ToString(), ":c");
}

// Values pair with parameters in order. One value covers :first, and the error names the first
// parameter left without a value, here second.
TEST_F(FDAC, TooFewValuesNameTheFirstParameterWithout) {
  try {
    OpenDataSet(Connection, "select :first, :second, :third", {Variant(1)});
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'second' has no value");
  }
}

// A missing table and a syntax error both surface as EDatabaseError when the data set opens.
TEST_F(FDAC, ErrorsOfTheTextPassUnchanged) {
  EXPECT_THROW(OpenDataSet(Connection, "select * from nosuchtable", {}), EDatabaseError);
  EXPECT_THROW(OpenDataSet(Connection, "selec nothing", {}), EDatabaseError);
}

// The cursor is moved to C2 first. ForEach still starts from the first row, visits both rows, and
// leaves the cursor back on C2.
TEST_F(FDAC, ForEachWalksEveryRowAndReturnsToTheRowItStartedOn) {
  IQTKDataSetPtr ds = OpenDataSet(Connection, "select id from books order by id", {});
  ds->Next();
  std::vector<std::string> seen;
  TQTKDataSetHelper::ForEach(*ds, [&](IQTKDataSet& ARow) { seen.push_back(ARow.getAsVariant("id").ToString()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(ds->getAsVariant("id").ToString(), "C2");
}

// WrapDataSet takes ownership of an already opened query. The wrapper is shared: resetting one
// pointer leaves the other working, and the weak pointer expires only when the last IQTKDataSetPtr
// leaves the block.
TEST_F(FDAC, LastReferenceFreesTheQuery) {
  auto query = std::make_unique<TSQLiteQuery>(&Connection, "select * from books order by id");
  query->Open();
  std::weak_ptr<IQTKDataSet> weak;
  {
    IQTKDataSetPtr ds = WrapDataSet(std::move(query));
    weak = ds;
    IQTKDataSetPtr second = ds;
    ds.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(second->GetDataSet().RecordCount(), 2u);
  }
  EXPECT_TRUE(weak.expired());
}

// A date-time parameter is bound as text in the form "YYYY-MM-DD hh:mm:ss.zzz". SQLite's
// datetime() accepts it and drops the milliseconds, and reading it back gives the same TDateTime.
// A boolean binds as 1, a parameter never set reads as null, and an int reads back as a 64-bit
// integer.
TEST(SQLiteValues, DateTimesAreStoredInOneFormThatSQLiteReads) {
  TTempFolder folder;
  TSQLiteConnection connection;
  connection.SetDatabase(folder / "d.sqlite");
  TSQLiteQuery query(&connection,
                     "select :d as stored, datetime(:d) as bysqlite, :b as flag, :n as absent, :i as number");
  const TDateTime value = EncodeDateTime(2024, 12, 31, 23, 59, 58, 123);
  query.SetParam("d", Variant::FromDateTime(value));
  query.SetParam("b", true);
  query.SetParam("i", 42);
  query.Open();
  EXPECT_EQ(query.FieldByName("stored").AsString(), "2024-12-31 23:59:58.123");
  EXPECT_EQ(query.FieldByName("bysqlite").AsString(), "2024-12-31 23:59:58");
  EXPECT_EQ(query.FieldByName("stored").AsDateTime(), value);
  EXPECT_EQ(query.FieldByName("flag").AsInteger(), 1);
  EXPECT_TRUE(query.FieldByName("absent").IsNull());
  EXPECT_EQ(query.FieldByName("number").Value().VarType(), varInt64);
}

// TrySQLTextToDateTime accepts a date alone, minutes without seconds, a T separator, and a
// one-digit fraction, where ".5" means 500 ms. 1899-12-30 is day zero, so only the time part
// remains. Impossible dates, bare numbers, trailing characters and empty text return false.
TEST(SQLiteValues, ReadsTheFormsSQLiteWrites) {
  struct Case {
    const char* Text;
    bool Ok;
    TDateTime Value;
  };
  const Case cases[] = {
      {"2024-05-01", true, EncodeDate(2024, 5, 1)},
      {"2024-05-01 10:20", true, EncodeDateTime(2024, 5, 1, 10, 20, 0, 0)},
      {"2024-05-01T10:20:30", true, EncodeDateTime(2024, 5, 1, 10, 20, 30, 0)},
      {"2024-05-01 10:20:30.5", true, EncodeDateTime(2024, 5, 1, 10, 20, 30, 500)},
      {"1899-12-30 01:02:03.000", true, EncodeTime(1, 2, 3, 0)},
      {"2024-02-30", false, 0},
      {"3723", false, 0},
      {"2024-05-01x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // result starts at -1 so a successful parse is seen to overwrite it; after a failure its value
    // is not checked.
    TDateTime result = -1;
    EXPECT_EQ(TrySQLTextToDateTime(c.Text, result), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(result, c.Value) << c.Text;
    }
  }
}

// A failed open leaves the connection disconnected but usable. Once the folder exists, the next
// ExecSQL opens the file with no explicit reconnect.
TEST(SQLiteConnection, UnopenableDatabaseFailsAndTriesAgainAtNextUse) {
  TTempFolder folder;
  TSQLiteConnection connection;
  connection.SetDatabase(folder / "missing-folder/x.sqlite");
  EXPECT_THROW(connection.ExecSQL("select 1"), EDatabaseError);
  EXPECT_FALSE(connection.Connected());
  std::filesystem::create_directory(folder.Path() / "missing-folder");
  EXPECT_NO_THROW(connection.ExecSQL("select 1"));
  EXPECT_TRUE(connection.Connected());
}

// TableColumns lists columns in definition order and returns empty for a missing table. Rollback
// discards the insert and ends the transaction, so the count reads 0.
TEST(SQLiteConnection, TransactionsAndTableColumns) {
  TTempFolder folder;
  TSQLiteConnection connection;
  connection.SetDatabase(folder / "t.sqlite");
  connection.ExecSQL("create table t ([a] int, [b] text)");
  EXPECT_EQ(connection.TableColumns("t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(connection.TableColumns("none").empty());
  connection.StartTransaction();
  EXPECT_TRUE(connection.InTransaction());
  connection.ExecSQL("insert into t values (1, 'x')");
  connection.Rollback();
  EXPECT_FALSE(connection.InTransaction());
  TSQLiteQuery count(&connection, "select count(*) as n from t");
  count.Open();
  EXPECT_EQ(count.FieldByName("n").AsInteger(), 0);
}
