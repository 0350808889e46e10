// The data-set wrapper: a query result behind a shared pointer, read row by
// row. The query belongs to the wrapper from the start and goes with the last
// reference, so no caller has to free it, on any path; a caller that takes
// the query out through GetDataSet borrows it for as long as it holds a
// reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QTK.DateTime.h"
#include "QTK.Guid.h"
#include "QTK.SQLite.h"
#include "QTK.Variant.h"

namespace qtk {

// A position in a data set that GotoBookmark returns to.
using TBookmark = int64_t;

class IQTKDataSet {
 public:
  virtual ~IQTKDataSet() = default;

  // Fields of the current row by name. A name the row lacks raises the
  // data set's own error.
  virtual TDateTime getAsDateTime(const std::string& AFieldName) = 0;
  virtual TGUID getAsGUID(const std::string& AFieldName) = 0;
  // The field's text form, held as a text variant.
  virtual Variant getAsVariant(const std::string& AFieldName) = 0;
  virtual bool IsNull(const std::string& AFieldName) = 0;

  // The wrapped query.
  virtual TSQLiteQuery& GetDataSet() = 0;

  // The end-of-data flag: no current row. True at once for an empty result
  // and again after stepping past the last row.
  virtual bool GetEmpty() = 0;

  // The cursor.
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual TBookmark GetBookmark() = 0;
  virtual void GotoBookmark(TBookmark ABookmark) = 0;
  // Suspends and resumes the updating of whatever shows the data set; the
  // calls nest.
  virtual void DisableControls() = 0;
  virtual void EnableControls() = 0;
};

using IQTKDataSetPtr = std::shared_ptr<IQTKDataSet>;

// The SQLite-backed data set. A null field reads as 0, the zero GUID and the
// empty text; an integer field's text is its digits. Nothing shows a data
// set here, so the control calls only count.
class TQTKDataSet : public IQTKDataSet {
 public:
  explicit TQTKDataSet(std::unique_ptr<TSQLiteQuery> AQuery);
  ~TQTKDataSet() override;

  bool IsNull(const std::string& AFieldName) override;
  TSQLiteQuery& GetDataSet() override;
  bool GetEmpty() override;
  void First() override;
  void Next() override;
  TBookmark GetBookmark() override;
  void GotoBookmark(TBookmark ABookmark) override;
  void DisableControls() override;
  void EnableControls() override;

  TSQLiteQuery& DataSet() { return GetDataSet(); }
  bool Empty() { return GetEmpty(); }
  bool ControlsDisabled() const { return FDisableCount > 0; }

 private:
  TDateTime getAsDateTime(const std::string& AFieldName) override;
  TGUID getAsGUID(const std::string& AFieldName) override;
  Variant getAsVariant(const std::string& AFieldName) override;

  std::unique_ptr<TSQLiteQuery> FDataSet;
  int FDisableCount = 0;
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
