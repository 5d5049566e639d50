/*
 * Checks that decode_document and decode_streamed refuse the same documents when the fault lies
 * outside the streamed entries, and that accepted ones decode equal. Each document is streamed
 * both one byte at a time and as a single piece. A second test shows that only a member the schema
 * declares can be streamed.
 */
#include "kvostats-core/base/record_document.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "kvostats-core/testing/record_examples.h"

namespace kvostats::json {
namespace {

using examples::Document;
using examples::Items;
using examples::in_pieces;

// The problems that lie around the streamed entries, not in them: the
// streamed decoding refuses exactly what the whole one refuses, and the
// whole one words it.
TEST(RecordDocument, BothWaysJudgeTheDocumentAroundTheEntriesAlike) {
  const struct {
    std::string_view text;
    Duplicates names;
    std::string error;  ///< empty when the document is good
  } cases[] = {
      {R"({"items": []})", Duplicates::Error, ""},
      {R"({"x": {"items": 5}, "items": [{"id": 1, "inner": {"all": 0}}], "y": [null]})", Duplicates::Error, ""},
      {R"({"items": [{"id": 1, "inner": {"all": 0}}], "items": []})",
       Duplicates::Error, "duplicate field `items` at line 1 column 56"},
      {R"({"items": [{"id": 1, "inner": {"all": 0}}], "items": []})",
       Duplicates::KeepAll, "duplicate field `items` at line 1 column 57"},
      {R"({"x": 1})", Duplicates::Error, "missing field `items` at line 1 column 9"},
      {R"({"items": {}})", Duplicates::Error, "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"items": 5})", Duplicates::Error, "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {R"([{"items": []}])", Duplicates::Error, "invalid type: sequence, expected a map at line 1 column 16"},
      {R"({"items": []} {})", Duplicates::Error, "trailing characters at line 1 column 15"},
      {R"({"items": [], "x": [1,]})", Duplicates::Error, "syntax error at line 1 column 23"},
      {R"({"items": [{"id": 1}]})", Duplicates::Error, "missing field `inner` at line 1 column 21"},
  };
  for (const auto& c : cases) {
    const auto whole = decode_document<examples::Schema, Document<Items>>(c.text, {.duplicates = c.names});
    EXPECT_EQ(whole ? "" : whole.error().one_line(), c.error) << c.text;
    // A piece of 1 byte cuts every name and number apart; a piece of the whole text gives the
    // reader everything at once.
    for (const std::size_t piece : {std::size_t{1}, c.text.size()}) {
      // The elements of `items` are streamed into an empty list. Success must match the whole
      // decoding exactly, though only the whole decoding words the error.
      const auto streamed = decode_streamed<examples::Schema>(&Document<Items>::items, Items(), {.duplicates = c.names},
                                                              in_pieces(c.text, piece));
      ASSERT_EQ(streamed.has_value(), whole.has_value()) << c.text << " in pieces of " << piece;
      if (whole) {
        EXPECT_EQ(*streamed, *whole) << c.text;
      }
    }
  }
}

// Two lists, of which the schema below declares only `declared`, so `left_out` has no name in the
// declaration.
struct TwoLists {
  Items declared;
  Items left_out;
};

struct TwoListsSchema : examples::Schema {
  using examples::Schema::members;
  template <typename Visit>
  static bool members(TwoLists& r, Visit&& m) {
    return m(Need::Required, "declared", r.declared);
  }
};

// The entries are handed over under the name their declaration gives them;
// a member left out of the declaration cannot be streamed.
TEST(RecordDocument, StreamsOnlyADeclaredMember) {
  const std::string_view text = R"({"declared": [{"id": 7, "inner": {"all": 1}}], "left_out": []})";
  // Pieces of 4 bytes split the names and numbers, yet the one declared element still arrives with
  // its id of 7.
  const auto declared = decode_streamed<TwoListsSchema>(&TwoLists::declared, Items(), {}, in_pieces(text, 4));
  ASSERT_TRUE(declared.has_value());
  ASSERT_EQ(declared->declared.size(), 1U);
  EXPECT_EQ(declared->declared[0].id, 7U);
  // Streaming `left_out` finds no declared name for it, so nothing comes back even though the
  // document itself is good.
  EXPECT_FALSE(decode_streamed<TwoListsSchema>(&TwoLists::left_out, Items(), {}, in_pieces(text, 4)).has_value());
}

}  // namespace
}  // namespace kvostats::json
