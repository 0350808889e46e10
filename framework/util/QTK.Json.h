// Reading JSON text into an object tree, for the configuration files of
// every program.
//
// ParseJson keeps members in file order and refuses text nested deeper than
// JsonMaxDepth levels before it builds anything of that depth: copying,
// printing or walking a tree recurses once per level, so a file nested some
// ten thousand levels deep would otherwise end the program on a full stack.
// No configuration of the system nests more than a few levels. Any thread
// may call.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qtk {

// Objects and arrays, counted from the outermost one as level 1.
inline constexpr int JsonMaxDepth = 100;

// The tree of AText. Raises nlohmann's parse_error for text that is not
// JSON, and EConvertError "JSON nested deeper than %d levels" for text
// nested deeper than AMaxDepth.
nlohmann::ordered_json ParseJson(const std::string& AText, int AMaxDepth = JsonMaxDepth);

}  // namespace qtk
