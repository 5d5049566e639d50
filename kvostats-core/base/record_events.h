// The event engine of the record declarations (json_record.h): decodes the
// elements of a long list, or the entries of a large object, from the
// reader's events as the text is read, building no tree of them, by the rules
// of RecordTree (record_tree.h). It only tells whether they were good: the
// caller then reads a refused text as a tree for its error. At run time a
// field's type is a table of functions made for it at compile time: an open
// container or the value due next is a pointer to its field and one to the
// table of the field's type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/record_tree.h"

namespace kvostats::json {

/// Decodes what the reader hands over (see ItemHandoff) into `out`: each
/// element, appended to a std::vector of records, or each member, put into a
/// std::unordered_map of records by name (the handoff then says `object`).
/// A call returns false at the first event by which a RecordTree would
/// refuse the document, which stops the reading: `out` is then incomplete.
/// `names` is the reader's rule for names given twice in an object (Error,
/// or KeepAll: names kept, and only a record's own members refused twice).
/// Members a record does not declare are built whole, for the reader's
/// checks, and dropped.
template <typename Schema>
class RecordEvents final : public ElementEvents {
 public:
  template <typename Root>
  RecordEvents(Root& out, Duplicates names) : names_may_repeat_(names == Duplicates::KeepAll) {
    static_assert(record_detail::is_vector<Root> || record_detail::is_map<Root>);
    frames_.push_back({&out, &container_kind<Root>, 0, 0});
  }

  bool begin_object() override {
    const Slot s = next_slot();
    return s.kind->begin_object(*this, s.target);
  }
  bool begin_array() override {
    const Slot s = next_slot();
    return s.kind->begin_array(*this, s.target);
  }
  bool end() override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    unknown_.resize(frame.unknown_start);
    after_value();
    return frame.kind->complete == nullptr || frame.kind->complete(frame);
  }
  bool key(std::string_view name) override { return frames_.back().kind->key(*this, frames_.back(), name); }
  bool string(std::string_view text) override {
    const Slot s = next_slot();
    return s.kind->string(s.target, text);
  }
  bool value(Value&& v) override {
    const Slot s = next_slot();
    const bool taken = s.kind->value(*this, s.target, std::move(v));
    after_value();
    return taken;
  }

 private:
  struct SlotKind;
  struct FrameKind;
  /// Where the value starting next goes.
  struct Slot {
    void* target;
    const SlotKind* kind;
  };
  /// An open record, list, or object of named entries.
  struct Frame {
    void* target;
    const FrameKind* kind;
    std::uint64_t seen;         ///< a record's members met so far, by their place in the declaration
    std::size_t unknown_start;  ///< where the record's undeclared names start in unknown_
  };
  struct SlotKind {
    bool whole;  ///< a value built whole: Value fields and undeclared members
    bool (*value)(RecordEvents&, void*, Value&&);
    bool (*string)(void*, std::string_view);
    bool (*begin_object)(RecordEvents&, void*);
    bool (*begin_array)(RecordEvents&, void*);
  };
  struct FrameKind {
    bool (*key)(RecordEvents&, Frame&, std::string_view);  ///< records only
    bool (*complete)(const Frame&);                          ///< records only
    Slot (*item)(void*);                                     ///< lists only: the next element
    bool whole_items;
  };

  template <typename T>
  static bool take_value(RecordEvents& self, void* target, Value&& v) {
    T& out = *static_cast<T*>(target);
    if constexpr (std::is_same_v<T, double>) {
      return assign(f64_of(v), out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return assign(u32_of(v), out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return assign(i64_of(v), out);
    } else if constexpr (std::is_same_v<T, bool>) {
      return assign(bool_of(v), out);
    } else {
      // Null, and values built whole, by the tree's rules.
      return self.tree_.decode(Node::root(v), out);
    }
  }
  template <typename T>
  static bool assign(std::optional<T>&& v, T& out) {
    if (!v) return false;
    out = *v;
    return true;
  }
  template <typename T>
  static bool take_string(void* target, std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
      static_cast<std::string*>(target)->assign(text);
      return true;
    } else if constexpr (record_detail::is_optional<T>) {
      return slot_kind<typename T::value_type>.string(&static_cast<T*>(target)->emplace(), text);
    } else {
      return false;
    }
  }
  // An object (records and named entries) or an array (lists) starting.
  template <typename T, bool OBJECT>
  static bool open(RecordEvents& self, void* target) {
    constexpr bool opens = OBJECT ? RecordOf<Schema, T> || record_detail::is_map<T> : record_detail::is_vector<T>;
    if constexpr (opens) {
      self.frames_.push_back({target, &container_kind<T>, 0, self.unknown_.size()});
      self.after_value();
      return true;
    } else if constexpr (record_detail::is_optional<T>) {
      return open<typename T::value_type, OBJECT>(self, &static_cast<T*>(target)->emplace());
    } else {
      return false;
    }
  }

  template <typename T>
  static constexpr SlotKind slot_kind{std::is_same_v<T, Value>, &take_value<T>, &take_string<T>, &open<T, true>,
                                      &open<T, false>};

  // An undeclared member: its value was built whole, and is dropped.
  static constexpr SlotKind dropped_kind{
      true, [](RecordEvents&, void*, Value&&) { return true; }, [](void*, std::string_view) { return true; },
      [](RecordEvents&, void*) { return true; }, [](RecordEvents&, void*) { return true; }};

  template <typename T>
  static bool record_key(RecordEvents& self, Frame& frame, std::string_view name) {
    std::uint64_t bit = 1;
    bool declared = false;
    bool first = true;
    Schema::members(*static_cast<T*>(frame.target), [&](Need, std::string_view member, auto& field) {
      if (member != name) {
        bit <<= 1;
        return true;
      }
      declared = true;
      first = (frame.seen & bit) == 0;
      frame.seen |= bit;
      self.next_ = {&field, &slot_kind<std::remove_cvref_t<decltype(field)>>};
      return false;
    });
    if (!declared) {
      if (!self.names_may_repeat_) {
        for (std::size_t i = frame.unknown_start; i < self.unknown_.size(); ++i) {
          if (self.unknown_[i] == name) return false;
        }
        self.unknown_.emplace_back(name);
      }
      self.next_ = {nullptr, &dropped_kind};
    }
    self.build_next_whole = self.next_.kind->whole;
    return first;
  }
  template <typename T>
  static bool record_complete(const Frame& frame) {
    std::uint64_t bit = 1;
    bool complete = true;
    Schema::members(*static_cast<T*>(frame.target), [&](Need need, std::string_view, auto&) {
      complete = need == Need::Optional || (frame.seen & bit) != 0;
      bit <<= 1;
      return complete;
    });
    return complete;
  }
  template <typename T>
  static Slot list_item(void* list) {
    return {&static_cast<std::vector<T>*>(list)->emplace_back(), &slot_kind<T>};
  }
  // The entry of a name given again replaces the earlier one.
  template <typename M>
  static bool map_key(RecordEvents& self, Frame& frame, std::string_view name) {
    using Entry = typename M::mapped_type;
    const auto [at, first] = static_cast<M*>(frame.target)->try_emplace(std::string(name));
    if (!first) at->second = Entry();
    self.next_ = {&at->second, &slot_kind<Entry>};
    self.build_next_whole = slot_kind<Entry>.whole;
    return first || self.names_may_repeat_;
  }

  template <typename T>
  static constexpr FrameKind container_kind = [] {
    if constexpr (record_detail::is_vector<T>) {
      using Item = typename T::value_type;
      return FrameKind{nullptr, nullptr, &list_item<Item>, slot_kind<Item>.whole};
    } else if constexpr (record_detail::is_map<T>) {
      return FrameKind{&map_key<T>, nullptr, nullptr, false};
    } else {
      return FrameKind{&record_key<T>, &record_complete<T>, nullptr, false};
    }
  }();

  Slot next_slot() {
    const Frame& top = frames_.back();
    return top.kind->item != nullptr ? top.kind->item(top.target) : next_;
  }
  // Within a list of values built whole, the next element is one too (also
  // the first, once the list is open).
  void after_value() { build_next_whole = frames_.back().kind->whole_items; }

  bool names_may_repeat_;
  RecordTree<Schema> tree_{{}};
  std::vector<Frame> frames_;
  Slot next_{nullptr, &dropped_kind};
  std::vector<std::string> unknown_;  ///< undeclared names of the open records, for names given twice
};

}  // namespace kvostats::json
