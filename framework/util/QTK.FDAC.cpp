// The data-set wrapper over a SQLite query. The wrapper owns the query and
// frees it with its last shared reference, so that no path of a caller can
// leak it or free it twice. OpenDataSet binds the values in the order of the
// query's parameter names and refuses a query with more parameters than
// values, rather than let the missing ones bind NULL.
#include "QTK.FDAC.h"

#include "QTK.Format.h"

namespace qtk {

TQTKDataSet::TQTKDataSet(std::unique_ptr<TSQLiteQuery> AQuery) : FDataSet(std::move(AQuery)) {}

TQTKDataSet::~TQTKDataSet() { FDataSet.reset(); }

TSQLiteQuery& TQTKDataSet::GetDataSet() { return *FDataSet; }

bool TQTKDataSet::GetEmpty() { return FDataSet->Eof(); }

void TQTKDataSet::First() { FDataSet->First(); }
void TQTKDataSet::Next() { FDataSet->Next(); }
TBookmark TQTKDataSet::GetBookmark() { return static_cast<TBookmark>(FDataSet->GetBookmark()); }
void TQTKDataSet::GotoBookmark(TBookmark ABookmark) {
  FDataSet->GotoBookmark(ABookmark < 0 ? FDataSet->RecordCount() : static_cast<size_t>(ABookmark));
}
void TQTKDataSet::DisableControls() { ++FDisableCount; }
void TQTKDataSet::EnableControls() {
  if (FDisableCount > 0) --FDisableCount;
}

bool TQTKDataSet::IsNull(const std::string& AFieldName) { return FDataSet->FieldByName(AFieldName).IsNull(); }

TDateTime TQTKDataSet::getAsDateTime(const std::string& AFieldName) {
  return FDataSet->FieldByName(AFieldName).AsDateTime();
}

TGUID TQTKDataSet::getAsGUID(const std::string& AFieldName) { return FDataSet->FieldByName(AFieldName).AsGUID(); }

Variant TQTKDataSet::getAsVariant(const std::string& AFieldName) {
  return Variant(FDataSet->FieldByName(AFieldName).AsString());
}

IQTKDataSetPtr WrapDataSet(std::unique_ptr<TSQLiteQuery> AQuery) {
  return std::make_shared<TQTKDataSet>(std::move(AQuery));
}

IQTKDataSetPtr OpenDataSet(TSQLiteConnection& AConnection, const std::string& ASQL,
                           const std::vector<Variant>& AParams) {
  IQTKDataSetPtr result = WrapDataSet(std::make_unique<TSQLiteQuery>());
  TSQLiteQuery& query = result->GetDataSet();
  query.SetConnection(&AConnection);
  query.SetSQL(ASQL);
  const std::vector<std::string> names = query.ParamNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i >= AParams.size()) throw EDatabaseError(Format("Parameter '%s' has no value", {names[i]}));
    query.SetParam(names[i], AParams[i]);
  }
  query.Open();
  return result;
}

}  // namespace qtk
