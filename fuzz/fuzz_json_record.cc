// The two record engines on arbitrary entries of records of every field
// kind: a list or named entries, names given twice refused or kept, the text
// fed whole or in pieces of a chosen size, each way decoded by the function
// the product decodes with (record_document.h). Property: the events accept
// exactly what the tree accepts, and decode the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvostats-core/testing/record_examples.h"

namespace kvostats::fuzz {
namespace {

using json::Duplicates;

template <typename Root>
void check_engines_agree(std::string_view entries, std::size_t piece, Duplicates names) {
  const auto tree = json::examples::by_tree<Root>(entries, names);
  const auto events = json::examples::by_events<Root>(entries, piece, names);
  FUZZ_CHECK(tree.has_value() == events.has_value(),
             std::string(entries) + (tree ? "\naccepted by the tree only" : "\n" + tree.error().one_line()));
  if (tree) FUZZ_CHECK(*tree == *events, std::string(entries));
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  Input in(data, size);
  const std::uint8_t choices = in.byte();
  const std::string_view entries = in.rest();
  // Pieces of 1 to 64 bytes, or the whole text.
  const std::size_t piece = (choices & 0x40) != 0 ? entries.size() + 64 : std::size_t{1} + (choices & 0x3f);
  const Duplicates names = (choices & 0x80) != 0 ? Duplicates::KeepAll : Duplicates::Error;
  check_engines_agree<json::examples::Items>(entries, piece, names);
  check_engines_agree<json::examples::ItemsByName>(entries, piece, names);
  return 0;
}
