// The JSON reader of both programs: strict RFC 8259 (UTF-8 and surrogates
// checked), fed in chunks as they arrive, with a nesting limit and a policy for
// a member name given twice. Every error text ends with the line and column of
// the input at which the problem was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {
class BlockArena;
}

namespace kvostats::json {

enum class Duplicates {
  LaterWins,  ///< snapshots: the later member replaces the earlier
  Error,      ///< typed documents: "duplicate field `name`"
  /// Documents keyed by name whose every entry counts, also one that a later
  /// entry of the same name replaces: every object keeps all its members
  /// (see Value::object_keeping_repeats), and find gives the later.
  KeepAll,
  /// KeepAll among the members of the top-level object; every object below
  /// it rejects duplicates as with Error.
  KeepAllAtTop,
};

/// Receives the parser's events for each element of one array member of the
/// top-level object, or each member of one object member, in place of it
/// being built: a long list of records is decoded as it is read, and the tree
/// never holds it (that array or object stands empty in the tree). A member
/// comes as its name, then its value. The events come in the text's order,
/// checked as those of any other value (nesting, numbers, strings), except
/// that a name given twice in an object sent as events is the receiver's to
/// refuse; an element may yet belong to a text refused later. Any call
/// returning false stops the reading, which then fails.
class ElementEvents {
 public:
  /// Set by the receiver when the value that starts next, wherever it
  /// stands, is to be built whole and handed to value() instead: names given
  /// twice in it then follow the reader's rule. It is lent when the document
  /// is (see StreamReader::reset).
  bool build_next_whole = false;

  virtual bool begin_object() = 0;
  virtual bool begin_array() = 0;
  /// Ends the object or array begun last.
  virtual bool end() = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool string(std::string_view text) = 0;
  /// A number, boolean or null, or a value built whole.
  virtual bool value(Value&& v) = 0;

 protected:
  ElementEvents() = default;
  ~ElementEvents() = default;
  ElementEvents(const ElementEvents&) = default;
  ElementEvents& operator=(const ElementEvents&) = default;
};

/// The member of the top-level object whose elements or members go to `events`.
struct ItemHandoff {
  std::string_view member;  ///< its name
  ElementEvents* events = nullptr;
  /// An object whose members are handed over; else an array. A member of
  /// the other kind is built as any other.
  bool object = false;
};

/// What StreamReader::measured_size() charges: every value `per_value`, every
/// object member `per_member` on top of its value, plus the bytes of every
/// string and member name. Members that a later one of the same name replaces
/// (Duplicates::LaterWins) are not counted, as the value read does not hold them.
struct SizeCharges {
  std::uint64_t per_value = 0;
  std::uint64_t per_member = 0;
};

struct ReaderOptions {
  std::size_t max_depth = 128;  ///< deepest accepted nesting of arrays and objects
  Duplicates duplicates = Duplicates::Error;
  const ItemHandoff* handoff = nullptr;  ///< must outlive the reader
};

/// A value read in part and measured whole. Only the members of a top-level
/// object named in `top_members` are built; every other value is read,
/// checked and measured but never held, and a top-level value that is not an
/// object reads as null. The verdict and the error texts stay those of reading
/// the whole value. For LaterWins only: the names of a member left out are
/// not looked at for duplicates. The names must outlive the reader.
struct PartialRead {
  std::vector<std::string_view> top_members;
  SizeCharges measure;
};

/// Reads one JSON value from chunks, then accepts only JSON white space.
class StreamReader {
 public:
  explicit StreamReader(ReaderOptions options);
  /// Reads the value in part and measures it whole (see PartialRead).
  StreamReader(ReaderOptions options, PartialRead partial);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  /// Makes the reader ready for a new document, keeping its buffers. With
  /// `lend_from`, every block of that document is cut from the arena: the
  /// value taken is lent (see Value), valid until the arena's next reset.
  void reset(BlockArena* lend_from = nullptr);
  /// Feeds the next chunk; false once the input is known to be bad (see error()).
  bool feed(std::string_view chunk);
  /// Ends the input; false unless exactly one value followed by white space was read.
  bool finish();
  /// True once the value is complete (only white space may follow).
  bool value_complete() const;
  /// The description of the first problem, with line and column.
  const std::string& error() const;
  /// The value read; call after finish() returned true.
  Value take();
  /// The size of the whole value read by the charges of PartialRead::measure
  /// (saturating), the members left out included; 0 when not reading in
  /// part. Call after finish() returned true.
  std::uint64_t measured_size() const;

 private:
  friend Result<Value> parse(std::string_view text, ReaderOptions options);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Reads `text` whole as one JSON value.
Result<Value> parse(std::string_view text, ReaderOptions options);

/// JSON white space: space, tab, line feed and carriage return.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The value of the JSON number whose text is `text`, as the reader holds it
/// (see Value); nothing when it lies beyond the range of a double.
std::optional<Value> number_value(std::string_view text);

/// "line L column C" of byte `offset` of `text` (both counted from 1).
std::string position_text(std::string_view text, std::size_t offset);

}  // namespace kvostats::json
