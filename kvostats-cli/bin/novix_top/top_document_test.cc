/*
 * Tests build_top_document, either by printing its result with json::document and comparing the
 * text or by reading members of the returned value. DocumentFixture holds every input with a
 * default that a test adjusts: a superuser caller, an Enabled quellor, mode "none" and a fixed
 * timestamp. Its inputs() returns references to its own fields. The cases cover the full pretty
 * layout with member order and value forms, an empty report for an ordinary user, when "warning"
 * and "context" appear, --hide-mysql, and how reseller entries are named and filtered.
 */
#include "kvostats-cli/bin/novix_top/top_document.h"

#include <gtest/gtest.h>

#include <limits>

#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

// Compact output still ends in a newline, which the Resellers expectations include.
std::string compact(const Value& v) { return json::document(v, json::Layout::Compact); }

// Unwraps the parse result, and every text passed here is well-formed JSON.
Value parse(std::string_view text) { return json::parse(text, {}).value(); }

// Only the members that every user entry prints are set. The figures keep their defaults and print
// as 0.0 in the expected layout.
TopUser make_user(std::uint32_t id, std::string name) {
  TopUser u;
  u.id = id;
  u.username = std::move(name);
  u.domain = "d";
  u.reseller = "r";
  return u;
}

// Everything build_top_document takes, with defaults a test adjusts.
struct DocumentFixture {
  // Options start from a default-parsed TopCli, so a test changes only the option it checks.
  ReportOptions options = report_options(TopCli{});
  Caller caller = Caller::superuser();
  LocalAccounts local;
  QuellorStatus status{QuellorState::Enabled, std::nullopt, std::nullopt};
  std::string mode = "none";
  double timestamp = 1733942400;

  // The returned struct refers to this fixture's members, so the fixture must outlive the built
  // document's construction, as it does in each test.
  TopDocumentInputs inputs() const {
    return {.options = options,
            .caller = caller,
            .local_accounts = local,
            .quellor_status = status,
            .quellor_mode = mode,
            .timestamp = timestamp};
  }

  std::string print(std::vector<TopUser> users, std::vector<Value> resellers = {}) const {
    return json::document(
        build_top_document(std::move(users), std::move(resellers), inputs()), json::Layout::Pretty);
  }
};

TEST(TopDocument, PrintedLayout) {
  DocumentFixture f;
  f.options.domains = true;
  f.local = {{500, "bob"}};
  // An Error status with both a message and a context brings in "warning" and "context". The
  // context is printed as an object, and the message is printed as given, placeholder included.
  f.status = {QuellorState::Error, "brol error: %(output)s", parse(R"({"output": "bad"})")};
  f.mode = "all";

  TopUser u = make_user(501, "alice");
  u.usage.cpu = {5, Value::number(2.5)};
  u.usage.io = {1024, Value()};
  u.usage.iops = 1;
  u.usage.ep = 2;
  // An infinite figure is printed as null, as the expected usage shows.
  u.usage.mem = std::numeric_limits<double>::infinity();
  u.usage.pno = 4;
  u.limit.cpu = {100, Value::string("-")};
  // Any JSON value under "mysql" passes through unchanged, and 1e300 keeps its exponent form.
  u.limit.io = {1e300, parse(R"({"w": 1, "r": [true, null]})")};
  u.restricted = true;
  u.restriction = Restriction{"Violated the cpu limit", 1700000000};
  TopDomain d;
  d.id = 9;
  // The quote in the docroot shows string escaping, and the domain has no name, so "name" is left
  // out of its entry.
  d.docroot = "/home/a\"lice";
  d.usage.cpu.all = 0.5;
  u.domains.push_back(d);

  TopUser plain = make_user(4294967295u, "b\xC3\xA9\x01");

  const std::string expected = R"({
  "context": {
    "output": "bad"
  },
  "mySqlQuellor": "error",
  "mySqlQuellorMode": "all",
  "resellers": [
    {
      "id": 1000000500,
      "name": "bob",
      "z": 1
    },
    "x"
  ],
  "result": "success",
  "timestamp": 1733942400.0,
  "users": [
    {
      "domain": "d",
      "domains": [
        {
          "docroot": "/home/a\"lice",
          "id": 9,
          "limit": {
            "cpu": {
              "all": 0.0
            },
            "ep": 0.0,
            "io": {
              "all": 0.0
            },
            "iops": 0.0,
            "mem": 0.0,
            "pno": 0.0
          },
          "usage": {
            "cpu": {
              "all": 0.5
            },
            "ep": 0.0,
            "io": {
              "all": 0.0
            },
            "iops": 0.0,
            "mem": 0.0,
            "pno": 0.0
          }
        }
      ],
      "id": 501,
      "limit": {
        "cpu": {
          "all": 100.0,
          "mysql": "-"
        },
        "ep": 0.0,
        "io": {
          "all": 1e300,
          "mysql": {
            "r": [
              true,
              null
            ],
            "w": 1
          }
        },
        "iops": 0.0,
        "mem": 0.0,
        "pno": 0.0
      },
      "reseller": "r",
      "restricted": true,
      "restriction": {
        "reason": "Violated the cpu limit",
        "time": 1700000000
      },
      "usage": {
        "cpu": {
          "all": 5.0,
          "mysql": 2.5
        },
        "ep": 2.0,
        "io": {
          "all": 1024.0
        },
        "iops": 1.0,
        "mem": null,
        "pno": 4.0
      },
      "username": "alice"
    },
    {
      "domain": "d",
      "id": 4294967295,
      "limit": {
        "cpu": {
          "all": 0.0
        },
        "ep": 0.0,
        "io": {
          "all": 0.0
        },
        "iops": 0.0,
        "mem": 0.0,
        "pno": 0.0
      },
      "reseller": "r",
      "restricted": false,
      "usage": {
        "cpu": {
          "all": 0.0
        },
        "ep": 0.0,
        "io": {
          "all": 0.0
        },
        "iops": 0.0,
        "mem": 0.0,
        "pno": 0.0
      },
      "username": "bé\u0001"
    }
  ],
  "warning": "brol error: %(output)s"
}
)";
  // 1000000500 less the reseller offset is 500, which the local accounts map to "bob", so "old" is
  // replaced. The string entry "x" passes untouched, and object members come out sorted by name.
  EXPECT_EQ(f.print({u, plain}, {parse(R"({"z": 1, "id": 1000000500, "name": "old"})"), Value::string("x")}),
            expected);
}

// An ordinary caller gets an empty resellers array, and a Disabled status drops the message and
// context even though both are given.
TEST(TopDocument, NoUsers) {
  DocumentFixture f;
  f.caller = Caller::user("alice");
  f.status = {QuellorState::Disabled, "ignored", parse(R"({"a": "b"})")};
  EXPECT_EQ(f.print({}, {parse(R"({"id": 1})")}),
            "{\n"
            "  \"mySqlQuellor\": \"disabled\",\n"
            "  \"mySqlQuellorMode\": \"none\",\n"
            "  \"resellers\": [],\n"
            "  \"result\": \"success\",\n"
            "  \"timestamp\": 1733942400.0,\n"
            "  \"users\": []\n"
            "}\n");
}

// Members are collected in document order, which is sorted by name, so each expected list is
// alphabetical.
TEST(TopDocument, WarningAndContextOnlyForErrors) {
  const struct {
    QuellorStatus status;
    std::vector<std::string> members;
  } cases[] = {
      {{QuellorState::Error, "m", parse(R"({"a": "b"})")}, {"context", "mySqlQuellor", "warning"}},
      {{QuellorState::Error, "m", std::nullopt}, {"mySqlQuellor", "warning"}},
      {{QuellorState::Error, std::nullopt, parse("{}")}, {"context", "mySqlQuellor"}},
      {{QuellorState::Disabled, "m", parse(R"({"a": "b"})")}, {"mySqlQuellor"}},
      {{QuellorState::Enabled, "m", parse(R"({"a": "b"})")}, {"mySqlQuellor"}},
  };
  for (const auto& c : cases) {
    DocumentFixture f;
    f.status = c.status;
    const Value doc = build_top_document({}, {}, f.inputs());
    std::vector<std::string> members;
    for (const auto& m : doc.members()) {
      if (m.key() == "context" || m.key() == "mySqlQuellor" || m.key() == "warning") members.emplace_back(m.key());
    }
    EXPECT_EQ(members, c.members) << quellor_state_name(c.status.state);
  }
}

// Every MySQL share and the restriction go, and "restricted" turns false, yet the quellor's state
// and mode members stay.
TEST(TopDocument, HideMysql) {
  DocumentFixture f;
  f.options.hide_mysql = true;
  TopUser u = make_user(501, "alice");
  u.usage.cpu.mysql = Value::number(1);
  u.usage.io.mysql = Value::string("x");
  u.limit.cpu.mysql = Value::number(2);
  u.limit.io.mysql = Value::number(3);
  u.restricted = true;
  u.restriction = Restriction{"r", 1};
  const std::string printed = f.print({u});
  EXPECT_EQ(printed.find("mysql"), std::string::npos);
  EXPECT_EQ(printed.find("restriction"), std::string::npos);
  EXPECT_NE(printed.find("\"restricted\": false"), std::string::npos);
  EXPECT_NE(printed.find("\"mySqlQuellor\": \"enabled\""), std::string::npos);
  EXPECT_NE(printed.find("\"mySqlQuellorMode\": \"none\""), std::string::npos);
}

TEST(TopDocument, Resellers) {
  // The entries mix ids below and above the offset, an id beyond 32 bits, negative and fractional
  // ids, a missing id, a non-string name and entries that are not objects.
  const std::string entries =
      R"([{"id": 1000000500}, {"id": 500, "name": "x"}, {"id": 999999999}, {"id": 5294967797},
          {"id": -1, "name": "bob"}, {"id": 1.5}, {"name": "bob"}, {"name": 5}, "bob", 7])";
  // Only unsigned integer ids get a name: 999999999 is below the offset with no local account, so
  // it gets "N/A", while -1, 1.5 and entries without an id keep what they had.
  const struct {
    Caller caller;
    std::optional<std::string> for_reseller;
    std::string expected;
  } cases[] = {
      {Caller::superuser(), std::nullopt,
       R"([{"id":1000000500,"name":"bob"},{"id":500,"name":"bob"},{"id":999999999,"name":"N/A"},)"
       R"({"id":5294967797,"name":"carol"},{"id":-1,"name":"bob"},{"id":1.5},{"name":"bob"},{"name":5},"bob",7])"
       "\n"},
      {Caller::superuser(), "bob",
       R"([{"id":1000000500,"name":"bob"},{"id":500,"name":"bob"},{"id":-1,"name":"bob"},{"name":"bob"}])"
       "\n"},
      {Caller::superuser(), "nobody", "[]\n"},
      {Caller::user("bob"), "bob", "[]\n"},
      {Caller::user("bob"), std::nullopt, "[]\n"},
  };
  // With --for-reseller "bob", the kept entries are those whose name is "bob" after naming,
  // including the ones that already carried it. The bare string "bob" is dropped because it is not
  // an object.
  for (const auto& c : cases) {
    DocumentFixture f;
    f.caller = c.caller;
    f.options.for_reseller = c.for_reseller;
    // 5294967797 - 1000000000 = 4294967296 + 501, whose low 32 bits are 501.
    f.local = {{500, "bob"}, {501, "carol"}};
    const Value all = parse(entries);
    // The items are copied into a vector because build_top_document takes its resellers by value
    // and moves from them.
    std::vector<Value> resellers(all.items().begin(), all.items().end());
    const Value doc = build_top_document({}, std::move(resellers), f.inputs());
    EXPECT_EQ(compact(*doc.find("resellers")), c.expected) << c.caller.name << c.for_reseller.value_or("-");
  }
}

}  // namespace
}  // namespace kvostats
