#include "kvostats-cli/bin/novix_top/saved_top.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kvostats-core/base/block_arena.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/utf8.h"
#include "kvostats-core/base/wait_signal.h"

namespace kvostats {
namespace {

using json::Node;

// Only an "any" member can nest this deep; deeper documents are refused.
constexpr std::size_t MAX_NESTING = 128;
// A user's record takes some 400 bytes of the daemon's text.
constexpr std::size_t BYTES_PER_USER_ESTIMATE = 300;

// Decodes each record by its type: one `decode` per field type, and each
// record names its members as required or optional. The first problem stops
// the decoding and is kept in `error`.
class TopDecoder {
 public:
  explicit TopDecoder(std::string_view text) : d_(text) {}

  Error error;

  bool decode(const Node& n, SavedTopData& out) {
    return object(n) && optional(n, "timestamp", out.timestamp) && optional(n, "users", out.users) &&
           optional(n, "resellers", out.resellers);
  }

  bool decode(const Node& n, TopUser& out) {
    return object(n) && required(n, "id", out.id) && optional(n, "username", out.username) &&
           optional(n, "domain", out.domain) && optional(n, "reseller", out.reseller) &&
           required(n, "usage", out.usage) && required(n, "limit", out.limit) &&
           optional(n, "restricted", out.restricted) && optional(n, "restriction", out.restriction) &&
           optional(n, "domains", out.domains);
  }


 private:
  bool decode(const Node& n, TopUsage& out) { return figures(n, out); }

  bool decode(const Node& n, CpuUsage& out) {
    return object(n) && required(n, "all", out.all) && optional(n, "mysql", out.mysql);
  }

  bool decode(const Node& n, TopDomain& out) {
    return object(n) && required(n, "id", out.id) && optional(n, "name", out.name) &&
           optional(n, "docroot", out.docroot) && required(n, "usage", out.usage) &&
           required(n, "limit", out.limit);
  }

  bool decode(const Node& n, DomainMetrics& out) { return figures(n, out); }

  /// An account's or a domain's usage or limits: the same six members.
  template <typename Figures>
  bool figures(const Node& n, Figures& out) {
    return object(n) && required(n, "cpu", out.cpu) && required(n, "io", out.io) &&
           required(n, "iops", out.iops) && required(n, "ep", out.ep) && required(n, "mem", out.mem) &&
           required(n, "pno", out.pno);
  }

  bool decode(const Node& n, DomainScalar& out) { return object(n) && required(n, "all", out.all); }

  /// null is no restriction.
  bool decode(const Node& n, std::optional<Restriction>& out) {
    if (n.value.is_null()) return true;
    Restriction& r = out.emplace();
    return object(n) && required(n, "reason", r.reason) && required(n, "time", r.time);
  }

  /// Text or null.
  bool decode(const Node& n, std::optional<std::string>& out) {
    if (n.value.is_null()) return true;
    return decode(n, out.emplace());
  }

  template <typename T>
  bool decode(const Node& n, std::vector<T>& out) {
    if (!take(d_.array(n))) return false;
    const auto items = n.value.items();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!decode(n.item(i, items[i]), out.emplace_back())) return false;
    }
    return true;
  }

  bool decode(const Node& n, json::Value& out) {
    out = n.value;
    return true;
  }
  bool decode(const Node& n, double& out) { return take(d_.f64(n), out); }
  bool decode(const Node& n, std::uint32_t& out) { return take(d_.u32(n), out); }
  bool decode(const Node& n, std::int64_t& out) { return take(d_.i64(n), out); }
  bool decode(const Node& n, bool& out) { return take(d_.boolean(n), out); }
  bool decode(const Node& n, std::string& out) {
    if (!n.value.is_string()) return take(d_.text(n));
    out.assign(n.value.as_string());
    return true;
  }

  bool object(const Node& n) { return take(d_.object(n)); }

  template <typename T>
  bool required(const Node& obj, std::string_view name, T& out) {
    // No name stands twice in an object of this document: the reader refuses it.
    if (const json::Value* v = obj.value.find(name)) return decode(obj.member(name, *v), out);
    return fail(std::move(d_.required(obj, name).error()));
  }

  /// An absent member leaves `out` at its default.
  template <typename T>
  bool optional(const Node& obj, std::string_view name, T& out) {
    const json::Value* v = obj.value.find(name);
    return v == nullptr || decode(obj.member(name, *v), out);
  }

  template <typename T>
  bool take(Result<T>&& r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  template <typename T>
  bool take(Result<T>&& r) {
    return r.has_value() || fail(std::move(r.error()));
  }

  bool fail(Error&& e) {
    error = std::move(e);
    return false;
  }

  json::Decoder d_;
};

// The whole document read into one tree, then decoded: the way that names
// the first problem of a document with its line and column.
Result<SavedTopData> parse_whole_tree(std::string_view text) {
  auto root = json::parse(text, {MAX_NESTING, json::Duplicates::Error});
  if (!root) return std::unexpected(std::move(root.error()));
  TopDecoder decoder(text);
  SavedTopData out;
  if (!decoder.decode(Node::root(*root), out)) return std::unexpected(std::move(decoder.error));
  return out;
}

// Decodes users on a second thread, a batch at a time, while the reading
// thread goes on parsing the text: the two halves of the work overlap. The
// trees of a batch's users are cut from the batch's own arena; a decoded batch
// comes back to the reading thread, which resets its arena for later users, so
// every block is made and given back on that one thread. Users come out in the
// document's order. When no thread can be started, each user is decoded as it
// is taken.
class UserDecoding {
 public:
  explicit UserDecoding(std::size_t expected_users) {
    decoded_.reserve(expected_users);
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // Decoded as they come, on the reading thread.
    }
  }
  ~UserDecoding() { stop(); }
  UserDecoding(const UserDecoding&) = delete;
  UserDecoding& operator=(const UserDecoding&) = delete;

  /// Where the reader builds the users it hands to take().
  BlockArena& blocks() { return reading_blocks_; }

  /// Takes the next user, built in blocks(); false once a user was refused.
  bool take(json::Value&& user) {
    if (!thread_.joinable()) {
      json::Value held = std::move(user);
      const bool decoded = decoder_.decode(Node::root(held), decoded_.emplace_back());
      held = json::Value();
      reading_blocks_.reset();
      return decoded;
    }
    reading_.push_back(std::move(user));
    if (reading_.size() == BATCH_SIZE) hand_over();
    return !refused_.load(std::memory_order_relaxed);
  }

  /// The users in order, once every one is decoded; nothing when one was
  /// refused. Memory running out on the decoding thread is thrown here.
  std::optional<std::vector<TopUser>> finish() {
    if (thread_.joinable() && !reading_.empty()) hand_over();
    stop();
    if (failure_) std::rethrow_exception(failure_);
    if (refused_.load(std::memory_order_relaxed)) return std::nullopt;
    return std::move(decoded_);
  }

 private:
  static constexpr std::size_t BATCH_SIZE = 32;
  static constexpr std::size_t MOST_BATCHES = 4;  ///< made in all: those in flight, and the spare ones

  struct Batch {
    BlockArena blocks;
    std::vector<json::Value> users;
  };

  // Hands the users read so far to the decoding thread, and takes a decoded
  // batch's arena (reset here) for the next ones.
  void hand_over() {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      if (spare_.empty() && made_ < MOST_BATCHES) {
        ++made_;
        batch = std::make_unique<Batch>();
      } else {
        changed_.wait(lock, [this] { return !spare_.empty(); });
        batch = std::move(spare_.front());
        spare_.pop_front();
      }
    }
    batch->blocks.reset();
    batch->users.swap(reading_);
    swap(batch->blocks, reading_blocks_);
    {
      const std::lock_guard lock(mutex_);
      full_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }

  // The decoding thread: each batch in turn, until told that none will come.
  void work() {
    while (true) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || closing_; });
        if (full_.empty()) return;
        batch = std::move(full_.front());
        full_.pop_front();
      }
      if (!refused_.load(std::memory_order_relaxed) && !failure_) decode(*batch);
      batch->users.clear();  // ends the trees; their blocks stay in the batch's arena
      {
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
      }
      changed_.notify_all();
    }
  }

  void decode(const Batch& batch) noexcept {
    try {
      for (const json::Value& user : batch.users) {
        if (!decoder_.decode(Node::root(user), decoded_.emplace_back())) {
          refused_.store(true, std::memory_order_relaxed);
          return;
        }
      }
    } catch (...) {
      failure_ = std::current_exception();
      refused_.store(true, std::memory_order_relaxed);
    }
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The reading thread's.
  BlockArena reading_blocks_;
  std::vector<json::Value> reading_;
  std::size_t made_ = 0;  ///< batches made (under mutex_)
  // The decoding thread's until it is joined.
  TopDecoder decoder_{{}};  // positions are never worked out on this way
  std::vector<TopUser> decoded_;
  std::exception_ptr failure_;
  // Shared.
  std::atomic<bool> refused_{false};
  std::mutex mutex_;
  WaitSignal changed_;
  std::deque<std::unique_ptr<Batch>> full_;   ///< handed over, oldest first
  std::deque<std::unique_ptr<Batch>> spare_;  ///< decoded, their arenas not yet reset
  bool closing_ = false;
  std::thread thread_;  ///< last: started once everything it uses is made
};

// Reads the document from the pieces `feed` hands to the reader, decoding
// each user as soon as it is read, by the same rules as in the whole tree, so
// that the tree never holds thousands of users at once. Nothing when the
// text or a record is refused: the whole tree then names the first problem,
// as only a decoding in the document's order can.
template <typename Feed>
std::optional<SavedTopData> parse_user_by_user(std::size_t size, Feed&& feed) {
  // Room for as many users as the text may hold spares copying a growing
  // list; room never used is address space whose pages are never touched.
  UserDecoding users(size / BYTES_PER_USER_ESTIMATE);
  const json::ItemHandoff handoff{"users", [&users](json::Value&& user) { return users.take(std::move(user)); },
                                  &users.blocks()};
  json::StreamReader reader({MAX_NESTING, json::Duplicates::Error, &handoff});
  const bool read = feed(reader) && reader.finish();
  auto decoded = users.finish();
  if (!read || !decoded) return std::nullopt;
  const json::Value root = reader.take();
  SavedTopData out;
  if (!TopDecoder({}).decode(Node::root(root), out)) return std::nullopt;
  out.users = std::move(*decoded);
  return out;
}

// Feeds the open file to the reader in pieces; false when a read fails or
// the reader refuses the text.
bool feed_file(const OpenedFile& file, json::StreamReader& reader) {
  constexpr std::size_t PIECE = 65536;
  std::string piece(PIECE, '\0');
  for (std::size_t offset = 0;;) {
    const auto n = read_some_at(file.fd.get(), piece.data(), piece.size(), offset);
    if (!n) return false;
    if (*n == 0) return true;
    if (!reader.feed(std::string_view(piece.data(), *n))) return false;
    offset += *n;
  }
}

SavedTopData empty_document_of_now() {
  SavedTopData empty;
  empty.timestamp = static_cast<double>(std::time(nullptr));
  return empty;
}

}  // namespace

Result<SavedTopData> parse_saved_top(std::string_view text) {
  if (auto data = parse_user_by_user(text.size(), [text](json::StreamReader& r) { return r.feed(text); })) return std::move(*data);
  return parse_whole_tree(text);
}

Result<SavedTopData> read_saved_top(std::string_view path) {
  const auto file = open_regular_file(std::string(path));
  if (!file) return empty_document_of_now();
  // A text the reader accepts is valid UTF-8: outside strings JSON allows
  // ASCII only, and the reader checks every string.
  if (auto data = parse_user_by_user(file->size, [&file](json::StreamReader& r) { return feed_file(*file, r); })) {
    return std::move(*data);
  }
  const auto text = read_from_start(*file);
  if (!text || !is_valid_utf8(*text)) return empty_document_of_now();
  auto data = parse_whole_tree(*text);
  if (!data) return std::unexpected(Error("Failed to parse " + utf8_lossy(path)).caused_by(data.error()));
  return std::move(*data);
}

}  // namespace kvostats
