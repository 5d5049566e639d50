/*
 * Implements the 16-byte JSON value by writing its raw bytes directly: the kind in byte 0, a mark
 * or inline string size in byte 1, a 32-bit count at byte 4, and the payload or block pointer at
 * byte 8. Arrays and objects get their elements from block_of, which moves or copies them into one
 * exactly-sized block, and adopt records that block; release and destroy undo this, freeing a
 * block only when it is not lent from an arena. Objects pass through sort_by_name before adoption,
 * so find, members_named and set can rely on byte order and on equal names standing together.
 */
#include "kvostats-core/base/json_value.h"

#include "kvostats-core/base/block_arena.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <new>
#include <utility>

namespace kvostats::json {
namespace {

// A heap block for `n` elements, or one cut from `arena` when given.
template <typename T>
T* allocate(std::size_t n, BlockArena* arena = nullptr) {
  // An empty array or object holds no block at all; destroy later hands the null pointer to
  // operator delete, which does nothing.
  if (n == 0) return nullptr;
  return static_cast<T*>(arena != nullptr ? arena->allocate(n * sizeof(T)) : ::operator new(n * sizeof(T)));
}

// A block holding the elements of `from`: copies of const elements,
// otherwise the elements moved out.
template <typename T>
std::remove_const_t<T>* block_of(std::span<T> from, BlockArena* arena = nullptr) {
  using Element = std::remove_const_t<T>;
  Element* block = allocate<Element>(from.size(), arena);
  for (std::size_t i = 0; i < from.size(); ++i) {
    // Chosen at compile time: a span of const elements, as when copying a value, is copied and its
    // source keeps its elements; otherwise the source is left holding moved-from elements that its
    // owner still ends.
    if constexpr (std::is_const_v<T>) {
      new (block + i) Element(from[i]);
    } else {
      new (block + i) Element(std::move(from[i]));
    }
  }
  return block;
}

// Ends the `n` elements of a block, then frees the block unless it is lent.
template <typename T>
void destroy(T* p, std::size_t n, bool lent) {
  // Elements are ended even in a lent block, so owned strings or blocks inside it are still freed.
  for (std::size_t i = 0; i < n; ++i) p[i].~T();
  if (!lent) ::operator delete(p);
}

// Whether two names are the same: member names are short, and a loop over
// their bytes beats a call.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Sorts members by name in byte order; members of equal names keep their order.
void sort_by_name(std::span<Member> members) {
  const auto by_name = [](const Member& a, const Member& b) {
    const std::string_view x = a.key();
    const std::string_view y = b.key();
    // Names mostly differ in their first byte: decide there without a call.
    if (!x.empty() && !y.empty() && x.front() != y.front()) {
      // Compared as unsigned bytes, the same order string_view comparison gives, so both branches
      // sort alike.
      return static_cast<unsigned char>(x.front()) < static_cast<unsigned char>(y.front());
    }
    return x < y;
  };
  // Objects are mostly small: an insertion sort (stable, no buffer) beats a
  // merge sort there; members already in name order cost one comparison each.
  constexpr std::size_t INSERTION_SORT_MAX = 32;
  if (members.size() <= INSERTION_SORT_MAX) {
    // A member out of place is swapped back step by step: a swap only
    // exchanges bytes, where a move would also check what it overwrites.
    for (std::size_t i = 1; i < members.size(); ++i) {
      for (std::size_t j = i; j > 0 && by_name(members[j], members[j - 1]); --j) {
        // Swapping only while the later member is strictly smaller keeps equal names in their
        // given order, which object_in relies on to keep the last of each name.
        swap(members[j].name, members[j - 1].name);
        swap(members[j].value, members[j - 1].value);
      }
    }
  } else if (!std::is_sorted(members.begin(), members.end(), by_name)) {
    std::stable_sort(members.begin(), members.end(), by_name);
  }
}

}  // namespace

void Value::set_size(std::uint32_t n) { std::memcpy(raw_ + 4, &n, sizeof n); }

void Value::release() noexcept {
  switch (kind()) {
    case Kind::String:
      // Only a heap string frees its bytes: inline strings own nothing, and lent ones belong to
      // the arena.
      if (raw_[1] == HEAP_STRING) ::operator delete(ptr<char>());
      break;
    case Kind::Array:
      destroy(ptr<Value>(), size(), raw_[1] == LENT);
      break;
    case Kind::Object:
      destroy(ptr<Member>(), size(), raw_[1] == LENT);
      break;
    default:
      break;
  }
  // Marking the value Null makes a later release or destructor call do nothing.
  set_kind(Kind::Null);
}

Value::Value(const Value& other) {
  switch (other.kind()) {
    case Kind::String:
      // Both HEAP_STRING and LENT exceed INLINE_CAPACITY, so any out-of-line string, heap or lent,
      // is copied into a new heap string; this is why a copy of a lent value owns its bytes.
      if (other.raw_[1] > INLINE_CAPACITY) {
        new (this) Value(string(other.as_string()));
        return;
      }
      break;
    case Kind::Array:
      // block_of on a const span copies each element, and adopt without the lent flag makes the
      // new block owned.
      new (this) Value(adopt(Kind::Array, block_of(other.items()), other.size()));
      return;
    case Kind::Object:
      new (this) Value(adopt(Kind::Object, block_of(other.members()), other.size()));
      return;
    default:
      break;
  }
  // Null, booleans, numbers and inline strings hold no pointer, so their 16 bytes copy as they
  // are.
  std::memcpy(raw_, other.raw_, sizeof raw_);
}

Value& Value::operator=(const Value& other) {
  // Copying into a temporary first means that if the copy throws, the target keeps its old value.
  if (this != &other) *this = Value(other);
  return *this;
}

Value Value::boolean(bool b) {
  Value v;
  v.set_kind(Kind::Bool);
  v.raw_[8] = b ? 1 : 0;
  return v;
}

Value Value::uinteger(std::uint64_t u) {
  Value v;
  v.set_kind(Kind::UInt);
  v.store(u);
  return v;
}

Value Value::integer(std::int64_t i) {
  // For example integer(5) gives a UInt, equal under operator== to uinteger(5), while integer(-5)
  // stays an Int.
  if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
  Value v;
  v.set_kind(Kind::Int);
  v.store(i);
  return v;
}

Value Value::number(double d) {
  Value v;
  v.set_kind(Kind::Double);
  v.store(d);
  return v;
}

Value Value::string(std::string_view s) { return string_in(s, nullptr); }

Value Value::string(std::string_view s, BlockArena& arena) { return string_in(s, &arena); }

Value Value::string_in(std::string_view s, BlockArena* arena) {
  Value v;
  v.set_kind(Kind::String);
  if (s.size() <= INLINE_CAPACITY) {
    v.raw_[1] = static_cast<unsigned char>(s.size());
    std::memcpy(v.raw_ + 2, s.data(), s.size());
  } else {
    char* p = allocate<char>(s.size(), arena);
    std::memcpy(p, s.data(), s.size());
    // The mark in byte 1 tells release whether to free the bytes; the length then lives at bytes 4
    // to 7.
    v.raw_[1] = arena != nullptr ? LENT : HEAP_STRING;
    v.set_size(static_cast<std::uint32_t>(s.size()));
    v.store(p);
  }
  return v;
}

Value Value::array(std::vector<Value>&& items) {
  Value v = array(std::span<Value>(items));
  items.clear();
  return v;
}

Value Value::array(std::span<Value> items) {
  return adopt(Kind::Array, block_of(items), static_cast<std::uint32_t>(items.size()));
}

Value Value::array(std::span<Value> items, BlockArena& arena) {
  return adopt(Kind::Array, block_of(items, &arena), static_cast<std::uint32_t>(items.size()), true);
}

Value Value::adopt(Kind kind, void* block, std::uint32_t n, bool lent) {
  Value v;
  // Zeroing clears byte 1, so an owned block is marked 0 rather than LENT.
  std::memset(v.raw_, 0, sizeof v.raw_);
  v.set_kind(kind);
  if (lent) v.raw_[1] = LENT;
  v.set_size(n);
  v.store(block);
  return v;
}

Value Value::object(std::vector<Member>&& members) {
  Value v = object(std::span<Member>(members));
  members.clear();
  return v;
}

Value Value::object(std::span<Member> members, std::optional<std::string>* duplicate) {
  return object_in(members, duplicate, nullptr);
}

Value Value::object(std::span<Member> members, std::optional<std::string>* duplicate, BlockArena& arena) {
  return object_in(members, duplicate, &arena);
}

Value Value::object_in(std::span<Member> members, std::optional<std::string>* duplicate, BlockArena* arena) {
  sort_by_name(members);
  // Of each run of equal names only the last survives.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Example: members b, a, b sort stably to a, b, b; at i = 1 the next name is also b, so the
    // first b is dropped and "b" is stored as the duplicate; the second b moves to slot 1 and kept
    // ends at 2. Only the first repeated name found is recorded.
    if (i + 1 < members.size() && same_name(members[i + 1].key(), members[i].key())) {
      if (duplicate != nullptr && !duplicate->has_value()) *duplicate = std::string(members[i].key());
      continue;
    }
    // Later survivors move down over dropped members, leaving moved-from members past kept in the
    // caller's span.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  // The block is sized to the survivors only, and is lent exactly when an arena was given.
  return adopt(Kind::Object, block_of(members.first(kept), arena), static_cast<std::uint32_t>(kept), arena != nullptr);
}

Value Value::object_keeping_repeats(std::span<Member> members) {
  sort_by_name(members);
  return adopt(Kind::Object, block_of(members), static_cast<std::uint32_t>(members.size()));
}

Value Value::object_keeping_repeats(std::span<Member> members, BlockArena& arena) {
  sort_by_name(members);
  return adopt(Kind::Object, block_of(members, &arena), static_cast<std::uint32_t>(members.size()), true);
}

Value Value::empty_object() { return adopt(Kind::Object, nullptr, 0); }

Value Value::empty_array() { return array(std::span<Value>()); }

double Value::to_double() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::Double: return as_double();
    default: return 0.0;
  }
}


namespace {

// Just past the last member named `name` of members sorted by name.
const Member* end_of_named(std::span<const Member> members, std::string_view name) {
  // upper_bound needs the order sort_by_name used; here the searched name is the left operand.
  return std::upper_bound(members.data(), members.data() + members.size(), name,
                          [](std::string_view n, const Member& m) {
                            const std::string_view k = m.key();
                            // Names mostly differ in their first byte: decide there without a call.
                            if (!n.empty() && !k.empty() && n.front() != k.front()) {
                              return static_cast<unsigned char>(n.front()) < static_cast<unsigned char>(k.front());
                            }
                            return n < k;
                          });
}

}  // namespace

std::span<const Member> Value::members_named(std::string_view name) const {
  if (!is_object()) return {};
  const auto ms = members();
  const Member* const end = end_of_named(ms, name);
  // Walking back from just past the last match collects every member of that name, since sorting
  // put them side by side; an absent name gives an empty span.
  const Member* begin = end;
  while (begin != ms.data() && (begin - 1)->key() == name) --begin;
  return {begin, end};
}

const Value* Value::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  const auto ms = members();
  // A record's few members are looked through one by one from the last, so
  // that the first found is the last of its name.
  constexpr std::size_t SCAN_MAX = 16;
  // With more than 16 members a binary search is used instead; both ways return the last member of
  // the name.
  if (ms.size() <= SCAN_MAX) {
    for (std::size_t i = ms.size(); i-- > 0;) {
      if (same_name(ms[i].key(), name)) return &ms[i].value;
    }
    return nullptr;
  }
  const Member* const end = end_of_named(ms, name);
  return end != ms.data() && (end - 1)->key() == name ? &(end - 1)->value : nullptr;
}

std::optional<std::int64_t> Value::to_int64() const {
  if (kind() == Kind::Int) return as_int();
  // A UInt above the signed 64-bit maximum, such as 2^63, gives nothing rather than a negative
  // number.
  if (kind() == Kind::UInt && as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(as_uint());
  }
  return std::nullopt;
}

Value* Value::find(std::string_view name) {
  return const_cast<Value*>(std::as_const(*this).find(name));
}

void Value::set(std::string_view name, Value value) {
  // Replacing in place keeps the object's block; only a new name rebuilds it.
  if (Value* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  const auto old = members();
  const std::size_t n = old.size();
  const std::size_t at = static_cast<std::size_t>(
      std::lower_bound(old.begin(), old.end(), name,
                       [](const Member& m, std::string_view k) { return m.key() < k; }) -
      old.begin());
  // The new block always comes from the heap, so a lent object becomes owned once set adds a
  // member; assigning it ends the old, moved-from members and frees the old block only if it was
  // owned.
  Member* storage = allocate<Member>(n + 1);
  for (std::size_t i = 0; i < at; ++i) new (storage + i) Member(std::move(old[i]));
  new (storage + at) Member(name, std::move(value));
  for (std::size_t i = at; i < n; ++i) new (storage + i + 1) Member(std::move(old[i]));
  *this = adopt(Kind::Object, storage, static_cast<std::uint32_t>(n + 1));
}

bool Value::erase(std::string_view name) {
  if (find(name) == nullptr) return false;
  // Rebuilding through object_keeping_repeats keeps any other repeated names, which object would
  // drop; the result is always heap-owned.
  std::vector<Member> rest;
  for (Member& m : members()) {
    if (m.key() != name) rest.push_back(std::move(m));
  }
  *this = object_keeping_repeats(rest);
  return true;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::UInt: return a.as_uint() == b.as_uint();
    case Kind::Int: return a.as_int() == b.as_int();
    // Doubles compare by value, so a NaN is unequal to itself, and minus zero, a Double, never
    // equals an integer zero, which is a UInt.
    case Kind::Double: return a.as_double() == b.as_double();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return std::ranges::equal(a.items(), b.items());
    case Kind::Object:
      // Because objects are sorted, comparing members in order tests for equal names with equal
      // values, repeated names included the same number of times.
      return std::ranges::equal(a.members(), b.members(), [](const Member& x, const Member& y) {
        return x.key() == y.key() && x.value == y.value;
      });
  }
  return false;
}

}  // namespace kvostats::json
