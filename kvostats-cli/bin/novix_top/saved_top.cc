#include "kvostats-cli/bin/novix_top/saved_top.h"

#include <cerrno>
#include <ctime>

#include "kvostats-cli/bin/novix_top/saved_top_direct.h"
#include "kvostats-cli/bin/novix_top/saved_top_halves.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Node;

// Only an "any" member can nest this deep; deeper documents are refused.
constexpr std::size_t MAX_NESTING = 128;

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

 private:
  bool decode(const Node& n, TopUser& out) {
    return object(n) && required(n, "id", out.id) && optional(n, "username", out.username) &&
           optional(n, "domain", out.domain) && optional(n, "reseller", out.reseller) &&
           required(n, "usage", out.usage) && required(n, "limit", out.limit) &&
           optional(n, "restricted", out.restricted) && optional(n, "restriction", out.restriction) &&
           optional(n, "domains", out.domains);
  }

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
    auto member = d_.required(obj, name);
    if (!member) return fail(std::move(member.error()));
    return decode(*member, out);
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

}  // namespace

Result<SavedTopData> parse_saved_top(std::string_view text) {
  if (auto direct = decode_saved_top_direct(text)) return std::move(*direct);
  return parse_saved_top_via_tree(text);
}

Result<SavedTopData> parse_saved_top_via_tree(std::string_view text) {
  auto root = json::parse(text, {MAX_NESTING, json::Duplicates::Error});
  if (!root) return std::unexpected(std::move(root.error()));
  TopDecoder decoder(text);
  SavedTopData out;
  if (!decoder.decode(Node::root(*root), out)) return std::unexpected(std::move(decoder.error));
  return out;
}

namespace {

// A document this large is decoded in two halves at once.
constexpr std::size_t HALVES_FROM_SIZE = 262144;

// The document read straight into its records, or nothing when the direct
// way refuses it or a read fails.
std::optional<SavedTopData> read_saved_top_direct(const OpenedFile& file, bool keep_domains) {
  const int fd = file.fd.get();
  const ReadAt read_at = [fd](std::size_t offset, std::span<char> into) -> std::optional<std::size_t> {
    const auto n = read_some_at(fd, into.data(), into.size(), offset);
    return n ? std::optional(*n) : std::nullopt;
  };
  if (file.size < HALVES_FROM_SIZE) return read_saved_top_in_one(read_at, file.size, keep_domains);
  return read_saved_top_in_halves(read_at, file.size, file.size / 2, keep_domains);
}

}  // namespace

Result<SavedTopData> load_saved_top(bool keep_domains, std::string_view path) {
  const auto file = open_regular_file(std::string(path));
  // A document the direct way accepts is valid UTF-8: outside strings JSON
  // allows ASCII only, and the parser checks every string.
  if (file) {
    if (auto direct = read_saved_top_direct(*file, keep_domains)) return std::move(*direct);
  }
  // Any other text is read whole, for the tree decoder to name its problem.
  const auto text = file ? read_from_start(*file) : OsResult<std::string>(std::unexpected(file.error()));
  if (!text || !is_valid_utf8(*text)) {
    SavedTopData empty;
    empty.timestamp = static_cast<double>(std::time(nullptr));
    return empty;
  }
  auto data = parse_saved_top_via_tree(*text);
  if (!data) return std::unexpected(Error("Failed to parse " + utf8_lossy(path)).caused_by(data.error()));
  return std::move(*data);
}

}  // namespace kvostats
