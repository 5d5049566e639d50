#include "kvostats-core/base/json_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvostats-core/testing/record_examples.h"

namespace kvostats::json {
namespace {

struct Pair {
  std::string declared;
  std::string left_out;
};

struct PairSchema {
  template <typename Visit>
  static bool members(Pair& r, Visit&& m) {
    return m(Need::Required, "declared", r.declared);
  }
};

// A field is found by where it stands, so two members of one type are told
// apart, and one the schema leaves out has no name.
TEST(JsonRecord, DeclaredNameIsTheNameOfTheFieldItself) {
  examples::Item item;
  examples::Inner inner;
  examples::Document<examples::ItemsByName> document;
  Pair pair;
  EXPECT_EQ(declared_name<examples::Schema>(item, item.id), "id");
  EXPECT_EQ(declared_name<examples::Schema>(item, item.name), "name");
  EXPECT_EQ(declared_name<examples::Schema>(item, item.named), "named");
  EXPECT_EQ(declared_name<examples::Schema>(inner, inner.any), "any");
  EXPECT_EQ(declared_name<examples::Schema>(document, document.items), "items");
  EXPECT_EQ(declared_name<PairSchema>(pair, pair.declared), "declared");
  EXPECT_EQ(declared_name<PairSchema>(pair, pair.left_out), "");
}

}  // namespace
}  // namespace kvostats::json
