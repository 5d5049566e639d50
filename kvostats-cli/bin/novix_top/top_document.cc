#include "kvostats-cli/bin/novix_top/top_document.h"

#include <array>
#include <span>
#include <utility>
#include <variant>

#include "kvostats-cli/bin/novix_top/report_figures.h"

namespace kvostats {
namespace {

using json::Member;
using json::Value;

// Builds an object from at most N members in place, mostly added in name
// order so that sorting them costs one comparison each: a report of
// thousands of users is made of tens of thousands of these.
template <std::size_t N>
class ObjectBuilder {
 public:
  void add(std::string_view name, Value&& value) {
    members_[size_].name = Value::string(name);
    members_[size_].value = std::move(value);
    ++size_;
  }
  Value build() { return Value::object(std::span<Member>(members_.data(), size_)); }

 private:
  std::array<Member, N> members_;
  std::size_t size_ = 0;
};

// {"all": ..., "mysql": ...}, without "mysql" when it is null; moved from.
Value field_value(CpuUsage& share) {
  ObjectBuilder<2> o;
  o.add("all", Value::number(share.all));
  if (!share.mysql.is_null()) o.add("mysql", std::move(share.mysql));
  return o.build();
}

// {"all": ...}: a domain's figures have no MySQL share.
Value field_value(const DomainScalar& scalar) {
  ObjectBuilder<1> o;
  o.add("all", Value::number(scalar.all));
  return o.build();
}

Value field_value(double figure) { return Value::number(figure); }

// An account's or a domain's usage or limits: each field under its figure's
// member, those with shares as objects; an account's are moved from.
template <typename Figures>
Value figures_value(Figures& figures) {
  ObjectBuilder<MAX_FIGURES> o;
  visit_figure_fields(figures, [&o](const ReportFigure& figure, auto& field) {
    o.add(figure.member, field_value(field));
    return true;
  });
  return o.build();
}

Value domain_value(const TopDomain& domain) {
  ObjectBuilder<5> o;
  o.add("docroot", Value::string(domain.docroot));
  o.add("id", Value::uinteger(domain.id));
  o.add("limit", figures_value(domain.limit));
  if (domain.name) o.add("name", Value::string(*domain.name));
  o.add("usage", figures_value(domain.usage));
  return o.build();
}

Value user_value(TopUser&& user) {
  ObjectBuilder<9> o;
  o.add("domain", Value::string(user.domain));
  if (!user.domains.empty()) {
    std::vector<Value> domains;
    domains.reserve(user.domains.size());
    for (const TopDomain& d : user.domains) domains.push_back(domain_value(d));
    o.add("domains", Value::array(std::move(domains)));
  }
  o.add("id", Value::uinteger(user.id));
  o.add("limit", figures_value(user.limit));
  o.add("reseller", Value::string(user.reseller));
  o.add("restricted", Value::boolean(user.restricted));
  if (user.restriction) {
    ObjectBuilder<2> r;
    r.add("reason", Value::string(user.restriction->reason));
    r.add("time", Value::integer(user.restriction->time));
    o.add("restriction", r.build());
  }
  o.add("usage", figures_value(user.usage));
  o.add("username", Value::string(user.username));
  return o.build();
}

void hide_mysql(TopUser& user) {
  for (const ReportFigure& figure : REPORT_FIGURES) {
    if (!figure.mysql()) continue;
    const auto shared = std::get<CpuUsage TopUsage::*>(figure.account);
    (user.usage.*shared).mysql = Value();
    (user.limit.*shared).mysql = Value();
  }
  user.restricted = false;
  user.restriction.reset();
}

// Names each reseller entry after the local account of its id; with
// --for-reseller keeps only the entries of that name.
std::vector<Value> prepare_resellers(std::vector<Value>&& resellers, const TopDocumentInputs& in) {
  if (!in.caller.is_superuser) return {};
  for (Value& entry : resellers) {
    const Value* id = entry.is_object() ? entry.find("id") : nullptr;
    if (id == nullptr || id->kind() != json::Kind::UInt) continue;
    const std::uint64_t account = id->as_uint() >= RESELLER_ID_OFFSET ? id->as_uint() - RESELLER_ID_OFFSET
                                                                        : id->as_uint();
    const auto name = in.local_accounts.find(static_cast<std::uint32_t>(account));
    entry.set("name", Value::string(name != in.local_accounts.end() ? std::string_view(name->second)
                                                                    : NOT_AVAILABLE));
  }
  if (in.options.for_reseller) {
    std::erase_if(resellers, [&](const Value& entry) {
      const Value* name = entry.is_object() ? entry.find("name") : nullptr;
      return name == nullptr || !name->is_string() || name->as_string() != *in.options.for_reseller;
    });
  }
  return std::move(resellers);
}

}  // namespace

json::Value build_top_document(std::vector<TopUser> users, std::vector<json::Value> resellers,
                               const TopDocumentInputs& in) {
  std::vector<Value> user_values;
  user_values.reserve(users.size());
  for (TopUser& user : users) {
    if (in.options.hide_mysql) hide_mysql(user);
    user_values.push_back(user_value(std::move(user)));
  }

  const QuellorStatus& quellor = in.quellor_status;
  const bool error = quellor.state == QuellorState::Error;
  ObjectBuilder<8> doc;
  if (error && quellor.context) doc.add("context", Value(*quellor.context));
  doc.add("mySqlQuellor", Value::string(quellor_state_name(quellor.state)));
  doc.add("mySqlQuellorMode", Value::string(in.quellor_mode));
  doc.add("resellers", Value::array(prepare_resellers(std::move(resellers), in)));
  doc.add("result", Value::string("success"));
  doc.add("timestamp", Value::number(in.timestamp));
  doc.add("users", Value::array(std::move(user_values)));
  if (error && quellor.message) doc.add("warning", Value::string(*quellor.message));
  return doc.build();
}

}  // namespace kvostats
