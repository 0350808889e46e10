// The data-set wrapper: a query held by a reference-counted interface, so
// that a query can be opened, read and forgotten without an explicit free.
// The wrapper owns its query from construction on and frees it with the
// last reference; a caller that takes the query out through GetDataSet
// borrows it for as long as it holds a reference.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QTK.DateTime.h"
#include "QTK.Guid.h"
#include "QTK.SQLite.h"
#include "QTK.Variant.h"

namespace qtk {

class IQTKDataSet {
 public:
  virtual ~IQTKDataSet() = default;
  // The named field of the current row. A name the result lacks raises the
  // query's own EDatabaseError. A null field gives 0, the zero GUID and the
  // empty text.
  virtual TDateTime getAsDateTime(const std::string& AFieldName) = 0;
  virtual TGUID getAsGUID(const std::string& AFieldName) = 0;
  // The field's text form as a text variant: an integer gives its digits.
  virtual Variant getAsVariant(const std::string& AFieldName) = 0;
  virtual TSQLiteQuery& GetDataSet() = 0;
  // True when no row is current: at once for an empty result, and after
  // stepping past the last row.
  virtual bool GetEmpty() = 0;
  virtual bool IsNull(const std::string& AFieldName) = 0;
};

using IQTKDataSetPtr = std::shared_ptr<IQTKDataSet>;

class TQTKDataSet : public IQTKDataSet {
 public:
  explicit TQTKDataSet(std::unique_ptr<TSQLiteQuery> AQuery);
  ~TQTKDataSet() override;

  TSQLiteQuery& GetDataSet() override;
  bool GetEmpty() override;
  bool IsNull(const std::string& AFieldName) override;
  TSQLiteQuery& DataSet() { return GetDataSet(); }
  bool Empty() { return GetEmpty(); }

 private:
  TDateTime getAsDateTime(const std::string& AFieldName) override;
  TGUID getAsGUID(const std::string& AFieldName) override;
  Variant getAsVariant(const std::string& AFieldName) override;

  std::unique_ptr<TSQLiteQuery> FDataSet;
};

// Wraps the query, which from now on belongs to the wrapper.
IQTKDataSetPtr WrapDataSet(std::unique_ptr<TSQLiteQuery> AQuery);

// A new query on AConnection with ASQL, its parameters (in the order of
// their first appearance) set to AParams by position, opened and standing
// on its first row. Values beyond the parameters are ignored; too few
// values raise EDatabaseError "Parameter '%s' has no value" naming the
// first parameter without one. Errors of compiling or running the text
// pass unchanged.
IQTKDataSetPtr OpenDataSet(TSQLiteConnection& AConnection, const std::string& ASQL,
                           const std::vector<Variant>& AParams);

}  // namespace qtk
