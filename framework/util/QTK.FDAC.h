// The data-set wrapper: a query result held by a shared pointer, read row by
// row and forgotten without an explicit free. This header holds the
// interface; the SQLite-backed class lives beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QTK.DateTime.h"
#include "QTK.Guid.h"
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

}  // namespace qtk
