// The SQLite layer under the library database. Every statement is finalised
// before its call returns and every result is read whole, so a connection can
// be closed, or its transaction rolled back, at any moment without a
// statement left open; a connection that failed to open tries again at its
// next use. Transactions begin IMMEDIATE, so that a writer waits for the lock
// at its start, where waiting cannot deadlock.
#include "QTK.SQLite.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>

#include "QTK.Format.h"
#include "codepage/Codepage.h"

namespace qtk {
namespace {

// A compiled statement, finalised when it goes.
class TStatement {
 public:
  // A default statement holds null until Prepare fills it; sqlite3_finalize on null does nothing,
  // so a TStatement that compiled nothing can be destroyed without harm.
  TStatement() = default;
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // The pointer's own slot, which sqlite3_prepare_v2 writes the compiled statement into.
  sqlite3_stmt*& Ref() { return FStatement; }
  sqlite3_stmt* Get() const { return FStatement; }

 private:
  sqlite3_stmt* FStatement = nullptr;
};

// Compiles the statement at ATail into AStatement and moves ATail past it.
// AStatement stays empty for a tail of blanks and comments only.
void Prepare(TSQLiteConnection& AConnection, const char*& ATail, TStatement& AStatement) {
  // The -1 makes SQLite read up to the terminating NUL. Only the first statement is compiled, and
  // next is left at the text after it, so a loop over Prepare walks a text of several statements
  // one at a time.
  const char* next = nullptr;
  if (sqlite3_prepare_v2(AConnection.Handle(), ATail, -1, &AStatement.Ref(), &next) != SQLITE_OK)
    AConnection.RaiseLastError("");
  ATail = next;
}

// A tail of blanks or comments is not at the end here; Prepare then leaves the statement null, and
// the callers stop on that.
bool AtEnd(const char* ATail) { return ATail == nullptr || *ATail == '\0'; }

Variant ColumnValue(sqlite3_stmt* AStatement, int AColumn) {
  switch (sqlite3_column_type(AStatement, AColumn)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<int64_t>(sqlite3_column_int64(AStatement, AColumn)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(AStatement, AColumn));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // Text and blobs both become a plain byte string, taken unconverted. The size is read after
      // the pointer, the order SQLite requires. An empty value may give a null pointer, hence the
      // "" with size 0.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(AStatement, AColumn));
      const int size = sqlite3_column_bytes(AStatement, AColumn);
      return Variant(std::string(bytes ? bytes : "", static_cast<size_t>(size)));
    }
    default:
      return Variant::Null();
  }
}

}  // namespace

std::string DateTimeToSQLText(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", AValue); }

bool TrySQLTextToDateTime(const std::string& AText, TDateTime& AResult) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  // %n records how many characters the date took; demanding exactly 10 rejects fields written with
  // fewer digits.
  if (std::sscanf(AText.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return false;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, mo, d, date)) return false;
  // A text of the date alone stops here and gives that day at midnight.
  size_t pos = 10;
  if (pos < AText.size()) {
    if (AText[pos] != ' ' && AText[pos] != 'T') return false;
    const std::string rest = AText.substr(pos + 1);
    int restUsed = 0;
    // "hh:nn" must fill exactly five characters, so "7:05" fails where "07:05" passes.
    if (std::sscanf(rest.c_str(), "%2d:%2d%n", &h, &mi, &restUsed) != 2 || restUsed != 5) return false;
    size_t p = 5;
    int ms = 0;
    // Seconds are read digit by digit, so exactly two digits are needed after the colon.
    if (p < rest.size() && rest[p] == ':') {
      auto digit = [&](size_t i) { return i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); };
      if (!digit(p + 1) || !digit(p + 2)) return false;
      s = (rest[p + 1] - '0') * 10 + (rest[p + 2] - '0');
      p += 3;
      if (p < rest.size() && rest[p] == '.') {
        // The fraction: its first three digits are the milliseconds.
        int scale = 100;
        size_t q = p + 1;
        // A dot at the very end has no digits after it and is refused.
        if (q >= rest.size()) return false;
        for (; q < rest.size() && std::isdigit(static_cast<unsigned char>(rest[q])); ++q) {
          // The scale runs 100, 10, 1 and then 0, so digits after the third add nothing: ".5"
          // gives 500 ms and ".123456" gives 123 ms.
          ms += (rest[q] - '0') * scale;
          scale /= 10;
        }
        p = q;
      }
    }
    // Anything left over, such as a letter after the dot or a time-zone suffix, rejects the whole
    // text.
    if (p != rest.size()) return false;
    // The range checks (an hour of 25, for example) are TryEncodeTime's.
    if (!TryEncodeTime(h, mi, s, ms, time)) return false;
  }
  // The whole days of the date plus the time's fraction of a day.
  AResult = date + time;
  return true;
}

// --- TSQLiteConnection -----------------------------------------------------

TSQLiteConnection::~TSQLiteConnection() { Close(); }

void TSQLiteConnection::SetDatabase(const std::string& AFileName) {
  // The same name keeps an open handle; any other name closes it first, so the handle never stays
  // on the old file.
  if (AFileName == FDatabase) return;
  Close();
  FDatabase = AFileName;
}

void TSQLiteConnection::SetBusyTimeout(int AMilliSecs) {
  FBusyTimeout = AMilliSecs;
  // An open handle takes the timeout at once; a closed one gets it when Open runs.
  if (FHandle) sqlite3_busy_timeout(FHandle, FBusyTimeout);
}

void TSQLiteConnection::Open() {
  if (FHandle) return;
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(FDatabase.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand back a handle that carries the message. Without one, only the
    // code's generic text is left.
    const std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // The handle is released even though opening failed; closing null does nothing.
    sqlite3_close_v2(handle);
    throw EDatabaseError(Format("Cannot open database %s: %s", {FDatabase, message}));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, FBusyTimeout);
  // FHandle is set only after success, so a failed open leaves the connection closed and Handle
  // tries again next time.
  FHandle = handle;
}

void TSQLiteConnection::Close() {
  if (!FHandle) return;
  // close_v2 defers the real close until the last statement is finalised;
  // every statement of this layer is finalised before its call returns.
  sqlite3_close_v2(FHandle);
  FHandle = nullptr;
}

// Every path that talks to SQLite comes through here, which is how a closed connection opens on
// demand.
sqlite3* TSQLiteConnection::Handle() {
  Open();
  return FHandle;
}

void TSQLiteConnection::RaiseLastError(const std::string& AContext) const {
  std::string message = FHandle ? sqlite3_errmsg(FHandle) : "Database is not open";
  if (!AContext.empty()) message = AContext + ": " + message;
  throw EDatabaseError(message);
}

void TSQLiteConnection::ExecSQL(const std::string& ASQL) {
  char* error = nullptr;
  if (sqlite3_exec(Handle(), ASQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The text from sqlite3_exec comes first; sqlite3_free of null is harmless.
    const std::string message = error ? error : sqlite3_errmsg(FHandle);
    sqlite3_free(error);
    throw EDatabaseError(message);
  }
}

void TSQLiteConnection::StartTransaction() { ExecSQL("BEGIN IMMEDIATE"); }
void TSQLiteConnection::Commit() { ExecSQL("COMMIT"); }
void TSQLiteConnection::Rollback() {
  // On a closed connection, or with no transaction open, this does nothing and does not open the
  // file.
  if (InTransaction()) ExecSQL("ROLLBACK");
}

TSQLiteTransaction::TSQLiteTransaction(TSQLiteConnection& AConnection) : FConnection(AConnection) {
  // If this throws, the object never exists, so its destructor and rollback never run.
  FConnection.StartTransaction();
}

TSQLiteTransaction::~TSQLiteTransaction() {
  if (FDone) return;
  try {
    FConnection.Rollback();
  } catch (...) {
    // See the header: the connection ends it when it closes.
  }
}

void TSQLiteTransaction::Commit() {
  FConnection.Commit();
  FDone = true;
}

// SQLite leaves autocommit mode while a transaction is open.
bool TSQLiteConnection::InTransaction() const { return FHandle && sqlite3_get_autocommit(FHandle) == 0; }

std::vector<std::string> TSQLiteConnection::TableColumns(const std::string& ATableName) {
  // The table name is bound as a value, so no quoting is needed; a missing table gives no rows.
  TSQLiteQuery query(this, "select [name] from pragma_table_info(:table)");
  query.SetParam("table", ATableName);
  query.Open();
  std::vector<std::string> columns;
  for (query.First(); !query.Eof(); query.Next()) columns.push_back(query.FieldByName("name").AsString());
  return columns;
}

// --- TSQLiteField ----------------------------------------------------------

std::string TSQLiteField::AsString() const {
  if (IsNull()) return "";
  return FValue.ToString();
}

int64_t TSQLiteField::AsInteger() const {
  if (IsNull()) return 0;
  return FValue.ToInt64();
}

TDateTime TSQLiteField::AsDateTime() const {
  if (IsNull()) return 0;
  // A number stored in the column is taken as the date-time itself.
  if (FValue.IsOrdinal() || FValue.IsFloat()) return FValue.ToDouble();
  TDateTime result = 0;
  const std::string text = FValue.ToString();
  if (!TrySQLTextToDateTime(text, result)) throw EConvertError(Format("'%s' is not a valid date and time", {text}));
  return result;
}

TGUID TSQLiteField::AsGUID() const {
  if (IsNull()) return TGUID{};
  return TGUID::Parse(FValue.ToString());
}

// --- TSQLiteQuery ----------------------------------------------------------

TSQLiteQuery::TSQLiteQuery(TSQLiteConnection* AConnection, std::string ASQL)
    : FConnection(AConnection), FSQL(std::move(ASQL)) {}

TSQLiteConnection& TSQLiteQuery::RequireConnection() const {
  if (!FConnection) throw EDatabaseError("Query has no connection");
  return *FConnection;
}

void TSQLiteQuery::SetSQL(const std::string& ASQL) {
  // Closing drops the old rows, which belong to the old text.
  Close();
  FParams.clear();
  FSQL = ASQL;
}

std::vector<std::string> TSQLiteQuery::ParamNames() {
  TSQLiteConnection& connection = RequireConnection();
  std::vector<std::string> names;
  const char* tail = FSQL.c_str();
  while (!AtEnd(tail)) {
    TStatement statement;
    Prepare(connection, tail, statement);
    // A null statement means only blanks or comments remain.
    if (!statement.Get()) break;
    const int count = sqlite3_bind_parameter_count(statement.Get());
    for (int i = 1; i <= count; ++i) {
      const char* raw = sqlite3_bind_parameter_name(statement.Get(), i);
      // A plain "?" has no name and is not listed.
      if (!raw) continue;
      // Skips the one prefix character, the colon.
      const std::string name(raw + 1);
      bool known = false;
      // SQLite numbers a repeated name only once inside one statement; this check also merges
      // names repeated across statements, ignoring case.
      for (const auto& n : names) known = known || platform::SameTextAZ(n, name);
      if (!known) names.push_back(name);
    }
  }
  return names;
}

void TSQLiteQuery::SetParam(const std::string& AName, const Variant& AValue) {
  for (auto& [name, value] : FParams) {
    // A value for a known name replaces the old one, so FParams never holds two names equal
    // without regard to case.
    if (platform::SameTextAZ(name, AName)) {
      value = AValue;
      return;
    }
  }
  FParams.emplace_back(AName, AValue);
}

void TSQLiteQuery::Bind(sqlite3_stmt* AStatement) {
  const int count = sqlite3_bind_parameter_count(AStatement);
  for (int i = 1; i <= count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(AStatement, i);
    const Variant* value = nullptr;
    if (raw) {
      for (const auto& [name, v] : FParams)
        if (platform::SameTextAZ(name, raw + 1)) value = &v;
    }
    int rc = SQLITE_OK;
    if (!value || value->IsEmptyOrNull()) {
      rc = sqlite3_bind_null(AStatement, i);
    } else if (value->VarType() == varDate) {
      const std::string text = DateTimeToSQLText(value->ToDouble());
      // SQLITE_TRANSIENT makes SQLite copy the text, needed because text is gone at the end of
      // this branch.
      rc = sqlite3_bind_text(AStatement, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else if (value->VarType() == varBoolean) {
      rc = sqlite3_bind_int(AStatement, i, value->ToBoolean() ? 1 : 0);
    } else if (value->IsOrdinal()) {
      rc = sqlite3_bind_int64(AStatement, i, value->ToInt64());
    } else if (value->IsFloat() || value->VarType() == varCurrency) {
      rc = sqlite3_bind_double(AStatement, i, value->ToDouble());
    } else {
      const std::string text = value->ToString();
      rc = sqlite3_bind_text(AStatement, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) RequireConnection().RaiseLastError("");
  }
}

int64_t TSQLiteQuery::ExecSQL() {
  TSQLiteConnection& connection = RequireConnection();
  // Runs with no result set left open from an earlier Open.
  Close();
  const char* tail = FSQL.c_str();
  while (!AtEnd(tail)) {
    TStatement statement;
    Prepare(connection, tail, statement);
    if (!statement.Get()) break;
    Bind(statement.Get());
    int rc;
    // Each statement is stepped to its end and any rows are dropped, so it can be finalised before
    // the next.
    while ((rc = sqlite3_step(statement.Get())) == SQLITE_ROW) {
    }
    // An error stops the text here. The failing statement is finalised while unwinding; earlier
    // statements stay done unless the caller's transaction is rolled back.
    if (rc != SQLITE_DONE) connection.RaiseLastError("");
  }
  // SQLite's count for the connection's most recent INSERT, UPDATE or DELETE; for a text ending in
  // a SELECT, that is an earlier statement's count.
  return sqlite3_changes64(connection.Handle());
}

void TSQLiteQuery::Open() {
  TSQLiteConnection& connection = RequireConnection();
  // Closing first means a failure below leaves the query closed and empty, not holding the old
  // rows.
  Close();
  const char* tail = FSQL.c_str();
  TStatement statement;
  Prepare(connection, tail, statement);
  // Only the first statement is compiled; a text that is blank or only comments has none.
  if (!statement.Get()) throw EDatabaseError("Command text does not return a result set");
  Bind(statement.Get());
  std::vector<std::string> names;
  const int columns = sqlite3_column_count(statement.Get());
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(statement.Get(), c));
  std::vector<std::vector<TSQLiteField>> rows;
  int rc;
  while ((rc = sqlite3_step(statement.Get())) == SQLITE_ROW) {
    std::vector<TSQLiteField> row;
    row.reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) row.emplace_back(names[static_cast<size_t>(c)], ColumnValue(statement.Get(), c));
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) connection.RaiseLastError("");
  // The state is set only after every row was read, so a step error never leaves half a result.
  FFieldNames = std::move(names);
  FRows = std::move(rows);
  FRecNo = 0;
  FActive = true;
}

void TSQLiteQuery::Close() {
  FActive = false;
  FFieldNames.clear();
  FRows.clear();
  FRecNo = 0;
}

const TSQLiteField& TSQLiteQuery::FieldByName(const std::string& AFieldName) const {
  size_t column = FFieldNames.size();
  // The loop stops at the first match, so of two columns with the same name the first wins.
  for (size_t c = 0; c < FFieldNames.size() && column == FFieldNames.size(); ++c)
    if (platform::SameTextAZ(FFieldNames[c], AFieldName)) column = c;
  if (column == FFieldNames.size()) throw EDatabaseError(Format("Field '%s' not found", {AFieldName}));
  // The name is checked first, so a wrong name is reported even on an empty result.
  if (Eof()) throw EDatabaseError("No current record");
  return FRows[FRecNo][column];
}

}  // namespace qtk
