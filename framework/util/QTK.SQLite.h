// A thin layer over the sqlite3 C API: a connection, and a query with
// named parameters whose result rows are read at once, so that the cursor
// can step back to a bookmark.
//
// Connection. One sqlite3 handle, opened (or created) on demand: every
// operation that needs the database opens a closed connection first, so a
// connection whose first opening failed tries again at its next use. The
// file is shared with other connections of this and other processes under
// SQLite's normal file locking; a busy timeout makes a connection wait for
// another one's lock instead of failing at once. Transactions begin
// IMMEDIATE, so that the write lock is taken (and waited for) at the start,
// not at a later statement where waiting could deadlock. A connection may be
// made on one thread and used or freed on another, but is used by one thread
// at a time.
//
// Values. Texts are UTF-8. Parameters are qtk::Variant: Booleans bind as 1
// and 0, integers as integers, reals as reals, date-times as text in the one
// fixed form "yyyy-mm-dd hh:nn:ss.zzz" (which SQLite's date and time
// functions read), empty and null as NULL.
//
// Parameters. A parameter is a name written with a leading colon; the
// parameters of a text are its distinct names in the order in which they
// first appear, as SQLite numbers them. Values are set by name (compared
// without regard to case); a parameter without a value binds NULL.
//
// Errors are EDatabaseError with SQLite's own message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Guid.h"
#include "QTK.Variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qtk {

QTK_DECLARE_EXCEPTION(EDatabaseError, Exception);

// The stored text form of date-times, and its reading. The reader takes
// what SQLite's date functions write as well: "yyyy-mm-dd", optionally
// followed by " " or "T" and "hh:nn", ":ss" and a fraction.
std::string DateTimeToSQLText(TDateTime AValue);
bool TrySQLTextToDateTime(const std::string& AText, TDateTime& AResult);

class TSQLiteConnection {
 public:
  // How long a connection waits for another's lock, unless set otherwise.
  static constexpr int DefaultBusyTimeoutMilliSecs = 60000;

  TSQLiteConnection() = default;
  ~TSQLiteConnection();
  TSQLiteConnection(const TSQLiteConnection&) = delete;
  TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

  // The database file; changing it closes an open connection.
  void SetDatabase(const std::string& AFileName);
  const std::string& Database() const { return FDatabase; }
  void SetBusyTimeout(int AMilliSecs);

  // Opens the file, creating it when missing; nothing when already open.
  void Open();
  void Close();
  bool Connected() const { return FHandle != nullptr; }

  void StartTransaction();
  void Commit();
  void Rollback();
  // Whether a transaction is open (false while closed).
  bool InTransaction() const;

  // Runs every statement of the text, without parameters.
  void ExecSQL(const std::string& ASQL);
  // The column names of a table, in table order; empty for a missing table.
  std::vector<std::string> TableColumns(const std::string& ATableName);

  // The open handle, opening first.
  sqlite3* Handle();
  // Raises EDatabaseError with the handle's last message.
  [[noreturn]] void RaiseLastError(const std::string& AContext) const;

 private:
  std::string FDatabase;
  sqlite3* FHandle = nullptr;
  int FBusyTimeout = DefaultBusyTimeoutMilliSecs;
};

// A write transaction for the life of a scope, in place of a hand-written
// begin, commit and rollback:
//   TSQLiteTransaction transaction(connection);  // BEGIN IMMEDIATE
//   ... statements ...
//   transaction.Commit();
// The constructor raises EDatabaseError when the transaction cannot begin
// (then nothing is to be undone). A scope left without Commit, by an
// exception or a return, rolls the transaction back; the destructor never
// throws, and a rollback that fails is dropped (SQLite ends the transaction
// when the connection closes at the latest). A Commit that raises leaves the
// transaction to the destructor's rollback. Used on the connection's thread.
class TSQLiteTransaction {
 public:
  explicit TSQLiteTransaction(TSQLiteConnection& AConnection);
  ~TSQLiteTransaction();
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;

  void Commit();

 private:
  TSQLiteConnection& FConnection;
  bool FDone = false;
};

// One column of the current row.
class TSQLiteField {
 public:
  TSQLiteField(std::string AFieldName, Variant AValue) : FFieldName(std::move(AFieldName)), FValue(std::move(AValue)) {}
  const std::string& FieldName() const { return FFieldName; }
  const Variant& Value() const { return FValue; }
  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  // Null gives "", 0, the zero GUID; an integer its decimal text; a real
  // its regional form.
  std::string AsString() const;
  int64_t AsInteger() const;
  // A text in the stored form; a number as the date-time's day count.
  // Raises EConvertError for other text.
  TDateTime AsDateTime() const;
  TGUID AsGUID() const;

 private:
  std::string FFieldName;
  Variant FValue;
};

class TSQLiteQuery {
 public:
  explicit TSQLiteQuery(TSQLiteConnection* AConnection = nullptr, std::string ASQL = {});
  TSQLiteQuery(const TSQLiteQuery&) = delete;
  TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;

  void SetConnection(TSQLiteConnection* AConnection) { FConnection = AConnection; }
  TSQLiteConnection* Connection() const { return FConnection; }
  // Replaces the text; closes the query and clears the parameter values.
  void SetSQL(const std::string& ASQL);
  const std::string& SQL() const { return FSQL; }

  // The parameters' names without the colon, as described above. Compiles
  // the text, and so opens the connection.
  std::vector<std::string> ParamNames();
  void SetParam(const std::string& AName, const Variant& AValue);
  void ClearParams() { FParams.clear(); }

  // Runs every statement of the text; the number of rows the last one
  // changed.
  int64_t ExecSQL();
  // Runs the text's first statement and reads its rows; stands on the first.
  void Open();
  void Close();
  bool Active() const { return FActive; }

  // The cursor. Eof is true when no row is current: on an empty result at
  // once, and after stepping past the last row.
  bool Eof() const { return FRecNo >= FRows.size(); }
  void First() { FRecNo = 0; }
  void Next() {
    if (!Eof()) ++FRecNo;
  }
  size_t RecordCount() const { return FRows.size(); }
  using TBookmark = size_t;
  TBookmark GetBookmark() const { return FRecNo; }
  void GotoBookmark(TBookmark ABookmark) { FRecNo = ABookmark < FRows.size() ? ABookmark : FRows.size(); }

  const std::vector<std::string>& FieldNames() const { return FFieldNames; }
  // The named column of the current row, the name compared without regard
  // to case. Raises EDatabaseError "Field '%s' not found" for a name the
  // result lacks, and "No current record" at the end of the data.
  const TSQLiteField& FieldByName(const std::string& AFieldName) const;

 private:
  TSQLiteConnection& RequireConnection() const;
  void Bind(sqlite3_stmt* AStatement);

  TSQLiteConnection* FConnection;
  std::string FSQL;
  std::vector<std::pair<std::string, Variant>> FParams;
  bool FActive = false;
  std::vector<std::string> FFieldNames;
  std::vector<std::vector<TSQLiteField>> FRows;
  size_t FRecNo = 0;
};

}  // namespace qtk
