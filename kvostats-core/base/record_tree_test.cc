#include "kvostats-core/base/record_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvostats-core/testing/record_examples.h"

namespace kvostats::json {
namespace {

using examples::Items;
using examples::by_tree;

TEST(RecordTree, NamesTheFirstProblemInDeclaredOrder) {
  const struct {
    std::string_view elements;
    std::string error;
  } cases[] = {
      // "inner" is declared after "id": the missing id is named, though
      // the bad inner stands first in the text.
      {R"({"inner": 5})", "missing field `id` at line 1 column 24"},
      {R"({"id": 1, "inner": {"all": true}})", "invalid type: boolean `true`, expected f64 at line 1 column 43"},
      {R"({"id": 1, "inner": {"all": 0}, "list": [{"all": 1}, {}]})", "missing field `all` at line 1 column 66"},
      {R"({"id": 1, "inner": {"all": 0}}, [])", "invalid type: sequence, expected a map at line 1 column 46"},
  };
  for (const auto& c : cases) {
    const auto tree = by_tree<Items>(c.elements);
    ASSERT_FALSE(tree.has_value()) << c.elements;
    EXPECT_EQ(tree.error().one_line(), c.error) << c.elements;
  }
}

}  // namespace
}  // namespace kvostats::json
