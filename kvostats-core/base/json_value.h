// The JSON value model shared by both programs. A value is 16 bytes: numbers,
// booleans and strings of up to 14 bytes live inline; longer strings, arrays
// and objects own one exactly-sized heap block, or are lent one cut from a
// BlockArena (see below). Objects keep their members
// sorted by name in byte order, which is also the order every writer emits;
// names are unique, except in an object made keeping repeated names, where
// members sharing a name stand side by side in their given order.
// Integers are kept exactly: a non-negative one that fits as unsigned 64-bit
// (kind UInt), a negative one that fits as signed 64-bit (kind Int); every
// other number, minus zero included, is a double.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvostats {
class BlockArena;
}

namespace kvostats::json {

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

struct Member;

class Value {
 public:
  Value() noexcept { raw_[0] = static_cast<unsigned char>(Kind::Null); }
  ~Value() {
    if (needs_release()) release();
  }
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[0] = static_cast<unsigned char>(Kind::Null);
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (needs_release()) release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.set_kind(Kind::Null);
    }
    return *this;
  }

  /// Exchanges the two values' bytes, with no release and no allocation.
  friend void swap(Value& a, Value& b) noexcept {
    unsigned char held[sizeof a.raw_];
    std::memcpy(held, a.raw_, sizeof held);
    std::memcpy(a.raw_, b.raw_, sizeof held);
    std::memcpy(b.raw_, held, sizeof held);
  }

  static Value boolean(bool b);
  static Value uinteger(std::uint64_t u);
  /// Stores a non-negative `i` as UInt, so equal integers always have one kind.
  static Value integer(std::int64_t i);
  static Value number(double d);
  static Value string(std::string_view s);
  static Value array(std::vector<Value>&& items);
  /// Moves the values out of `items`.
  static Value array(std::span<Value> items);
  /// Sorts `members` by name; of members with equal names the later one stays.
  static Value object(std::vector<Member>&& members);
  /// Moves the members out of `members` (sorting them in place first). When
  /// `duplicate` is given and two members share a name, that name is stored there.
  static Value object(std::span<Member> members, std::optional<std::string>* duplicate = nullptr);
  /// Moves the members out of `members`, sorted by name; of members with
  /// equal names every one stays, in their order in `members`.
  static Value object_keeping_repeats(std::span<Member> members);

  /// The same, with the block cut from `arena`: a lent value, which does not
  /// free its block when it ends and must not be used after the arena's next
  /// reset. Its elements still end with it, so an owned value put into a lent
  /// array or object is freed as usual. A copy of a lent value owns its blocks.
  static Value string(std::string_view s, BlockArena& arena);
  static Value array(std::span<Value> items, BlockArena& arena);
  static Value object(std::span<Member> members, std::optional<std::string>* duplicate, BlockArena& arena);
  static Value object_keeping_repeats(std::span<Member> members, BlockArena& arena);

  static Value empty_object();
  static Value empty_array();

  Kind kind() const { return static_cast<Kind>(raw_[0]); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  /// UInt or Int.
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_number() const { return is_integer() || kind() == Kind::Double; }

  bool as_bool() const { return raw_[8] != 0; }
  std::uint64_t as_uint() const { return load<std::uint64_t>(); }
  std::int64_t as_int() const { return load<std::int64_t>(); }
  double as_double() const { return load<double>(); }
  /// Any number as a double (integers converted).
  double to_double() const;
  /// An integer within the signed 64-bit range; nothing for any other value.
  std::optional<std::int64_t> to_int64() const;
  std::string_view as_string() const {
    if (raw_[1] > INLINE_CAPACITY) return {ptr<char>(), size()};
    return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
  }

  std::span<const Value> items() const { return {ptr<Value>(), size()}; }
  std::span<Value> items() { return {ptr<Value>(), size()}; }
  std::span<const Member> members() const;
  std::span<Member> members();

  /// The member named `name` of an object, or nullptr (also for non-objects);
  /// of members sharing the name, the last.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  /// Every member named `name` of an object in their order (empty for non-objects).
  std::span<const Member> members_named(std::string_view name) const;
  /// Replaces or inserts the member `name` of an object, keeping the order.
  void set(std::string_view name, Value value);
  /// Removes every member `name` of an object; false when there was none.
  bool erase(std::string_view name);

  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::size_t INLINE_CAPACITY = 14;
  // raw_[1]: of a string, its inline size, or one of these two marks; of an
  // array or object, LENT or 0.
  static constexpr unsigned char HEAP_STRING = 0xFF;
  static constexpr unsigned char LENT = 0xFE;

  template <typename T>
  T load() const {
    T v;
    std::memcpy(&v, raw_ + 8, sizeof v);
    return v;
  }
  template <typename T>
  void store(T v) {
    std::memcpy(raw_ + 8, &v, sizeof v);
  }
  std::uint32_t size() const {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 4, sizeof n);
    return n;
  }
  void set_size(std::uint32_t n);
  template <typename T>
  T* ptr() const {
    return load<T*>();
  }
  /// Whether ending the value has work to do: free its block, or end the
  /// elements of a lent array or object.
  bool needs_release() const {
    return kind() == Kind::Array || kind() == Kind::Object || (kind() == Kind::String && raw_[1] == HEAP_STRING);
  }
  void release() noexcept;
  void set_kind(Kind k) { raw_[0] = static_cast<unsigned char>(k); }
  /// An array or object owning `block`, which holds `n` elements, or lent it.
  static Value adopt(Kind kind, void* block, std::uint32_t n, bool lent = false);
  static Value string_in(std::string_view s, BlockArena* arena);
  static Value object_in(std::span<Member> members, std::optional<std::string>* duplicate, BlockArena* arena);

  alignas(8) unsigned char raw_[16];
};

struct Member {
  Value name;  ///< always a string
  Value value;

  Member() = default;
  Member(std::string_view n, Value v) : name(Value::string(n)), value(std::move(v)) {}
  Member(Value n, Value v) : name(std::move(n)), value(std::move(v)) {}
  std::string_view key() const { return name.as_string(); }
};

static_assert(sizeof(Value) == 16);

inline std::span<const Member> Value::members() const { return {ptr<Member>(), size()}; }
inline std::span<Member> Value::members() { return {ptr<Member>(), size()}; }

}  // namespace kvostats::json
