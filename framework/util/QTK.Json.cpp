// ParseJson, through which every program reads its configuration. The depth
// limit is checked by the parser's callback as each object or array opens,
// before anything inside it is read, so a file nested too deep is refused
// before the tree it describes can exhaust the stack.
#include "QTK.Json.h"

#include "QTK.Exception.h"
#include "QTK.Format.h"

namespace qtk {

nlohmann::ordered_json ParseJson(const std::string& AText, int AMaxDepth) {
  using TEvent = nlohmann::ordered_json::parse_event_t;
  // The parser tells the depth of each object or array as it opens it,
  // before anything inside it is read: levels 0, 1, ... from the outside.
  const auto limit = [AMaxDepth](int ADepth, TEvent AEvent, nlohmann::ordered_json&) {
    if ((AEvent == TEvent::object_start || AEvent == TEvent::array_start) && ADepth >= AMaxDepth)
      throw EConvertError(Format("JSON nested deeper than %d levels", {AMaxDepth}));
    return true;
  };
  return nlohmann::ordered_json::parse(AText, limit);
}

}  // namespace qtk
