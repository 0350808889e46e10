// JSON text with a limit on its nesting.
#include <gtest/gtest.h>

#include <string>

#include "QTK.Exception.h"
#include "QTK.Json.h"

namespace {

std::string Nested(int ALevels, char AOpen, char AClose) {
  return std::string(static_cast<size_t>(ALevels), AOpen) + std::string(static_cast<size_t>(ALevels), AClose);
}

}  // namespace

TEST(ParseJson, ReadsUpToTheLimitAndRefusesDeeperNestingAsUnparseable) {
  EXPECT_EQ(qtk::ParseJson(R"({"b": 1, "a": {"c": [2]}})").dump(), R"({"b":1,"a":{"c":[2]}})") << "in file order";
  EXPECT_NO_THROW(qtk::ParseJson(Nested(qtk::JsonMaxDepth, '[', ']')));
  const std::string tooDeep[] = {
      Nested(qtk::JsonMaxDepth + 1, '[', ']'),
      "{\"a\": " + Nested(qtk::JsonMaxDepth, '[', ']') + "}",
      // Cut off, as a file half written would be: refused before the end.
      std::string(50000, '['),
  };
  for (const std::string& text : tooDeep) {
    try {
      qtk::ParseJson(text);
      ADD_FAILURE() << text.size();
    } catch (const qtk::EConvertError& e) {
      EXPECT_EQ(e.Message(), "JSON nested deeper than 100 levels");
    }
  }
  EXPECT_THROW(qtk::ParseJson("{\"a\": "), nlohmann::ordered_json::parse_error);
}
