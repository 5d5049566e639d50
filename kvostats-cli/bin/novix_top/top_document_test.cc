#include "kvostats-cli/bin/novix_top/top_document.h"

#include <gtest/gtest.h>

#include <limits>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

std::string compact(const Value& v) { return json::document(v, json::Layout::Compact); }

Value parse(std::string_view text) { return json::parse(text, {}).value(); }

TopUser make_user(std::uint32_t id, std::string name) {
  TopUser u;
  u.id = id;
  u.username = std::move(name);
  u.domain = "d";
  u.reseller = "r";
  return u;
}

TEST(MergeQuellorFigures, ByModeLimitsAndRestriction) {
  const UsageMap usage{{"alice", {"read", 35, 7, 1700000000}}, {"nan", {"-", std::nan(""), 1, 0}},
                       {"empty_cause", {"", 1, 1, 5}}};
  QuellorLimitsMap limits;
  limits["alice"] = {std::nullopt, 5, std::nullopt, true};
  limits["bob"] = {3, 4, std::string("no such user"), false};
  limits["nan"] = {2.5, std::nullopt, std::nullopt, false};
  const struct {
    const char* user;
    const char* mode;
    const char* usage_cpu;
    const char* usage_io;
    const char* limit_cpu;
    const char* limit_io;
    const char* restriction;  ///< nullptr: not restricted
  } cases[] = {
      {"alice", "all", "20.0", "7.0", "\"-\"", "\"-\"", "Violated the read limit@1700000000"},
      {"alice", "abusers", "35.0", "7.0", "0.0", "5120.0", "Violated the read limit@1700000000"},
      {"bob", "abusers", "0.0", "0.0", "\"saved\"", "11.0", nullptr},
      {"carol", "all", "0.0", "0.0", "\"-\"", "\"-\"", nullptr},
      {"nan", "all", "20.0", "1.0", "\"-\"", "\"-\"", nullptr},
      {"nan", "none", "null", "1.0", "2.5", "0.0", nullptr},
      {"empty_cause", "none", "1.0", "1.0", "\"saved\"", "11.0", nullptr},
  };
  for (const auto& c : cases) {
    TopUser u = make_user(501, c.user);
    u.usage.cpu.all = 20;
    u.usage.io.all = 100;
    u.limit.cpu.mysql = Value::string("saved");
    u.limit.io.mysql = Value::number(11);
    u.restricted = true;
    u.restriction = Restriction{"saved", 1};
    merge_quellor_figures(u, c.mode, usage, limits);
    const std::string what = std::string(c.user) + "/" + c.mode;
    EXPECT_EQ(compact(u.usage.cpu.mysql), std::string(c.usage_cpu) + "\n") << what;
    EXPECT_EQ(compact(u.usage.io.mysql), std::string(c.usage_io) + "\n") << what;
    EXPECT_EQ(compact(u.limit.cpu.mysql), std::string(c.limit_cpu) + "\n") << what;
    EXPECT_EQ(compact(u.limit.io.mysql), std::string(c.limit_io) + "\n") << what;
    EXPECT_EQ(u.restricted, c.restriction != nullptr) << what;
    EXPECT_EQ(u.restriction ? u.restriction->reason + "@" + std::to_string(u.restriction->time) : "none",
              c.restriction ? c.restriction : "none")
        << what;
  }
}

TEST(LimitsUserNames, NamesInOrderWithLocalFallback) {
  const std::vector<TopUser> users = {make_user(501, "alice"), make_user(502, ""), make_user(503, ""),
                                      make_user(504, "N/A"),   make_user(505, "alice"), make_user(506, "")};
  const LocalAccounts local{{502, "bob"}, {504, "dave"}, {506, "N/A"}};
  EXPECT_EQ(limits_user_names(users, local), (std::vector<std::string>{"alice", "bob", "alice"}));
  EXPECT_TRUE(limits_user_names({}, local).empty());
}

// Everything build_top_document takes, with defaults a test adjusts.
struct DocumentFixture {
  TopCli cli;
  Caller caller = Caller::superuser();
  LocalAccounts local;
  QuellorStatus status{"enabled", std::nullopt, std::nullopt};
  std::string mode = "none";
  double timestamp = 1733942400;

  std::string print(std::vector<TopUser> users, std::vector<Value> resellers = {}) const {
    return json::document(
        build_top_document(std::move(users), std::move(resellers), {cli, caller, local, status, mode, timestamp}),
        json::Layout::Pretty);
  }
};

TEST(TopDocument, PrintedLayout) {
  DocumentFixture f;
  f.cli.domains = true;
  f.local = {{500, "bob"}};
  f.status = {"error", "brol error: %(output)s", parse(R"({"output": "bad"})")};
  f.mode = "all";

  TopUser u = make_user(501, "alice");
  u.usage.cpu = {5, Value::number(2.5)};
  u.usage.io = {1024, Value()};
  u.usage.iops = 1;
  u.usage.ep = 2;
  u.usage.mem = std::numeric_limits<double>::infinity();
  u.usage.pno = 4;
  u.limit.cpu = {100, Value::string("-")};
  u.limit.io = {1e300, parse(R"({"w": 1, "r": [true, null]})")};
  u.restricted = true;
  u.restriction = Restriction{"Violated the cpu limit", 1700000000};
  TopDomain d;
  d.id = 9;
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
  EXPECT_EQ(f.print({u, plain}, {parse(R"({"z": 1, "id": 1000000500, "name": "old"})"), Value::string("x")}),
            expected);
}

TEST(TopDocument, NoUsers) {
  DocumentFixture f;
  f.caller = Caller::user("alice");
  f.status = {"disabled", "ignored", parse(R"({"a": "b"})")};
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

TEST(TopDocument, WarningAndContextOnlyForErrors) {
  const struct {
    QuellorStatus status;
    std::vector<std::string> members;
  } cases[] = {
      {{"error", "m", parse(R"({"a": "b"})")}, {"context", "mySqlQuellor", "warning"}},
      {{"error", "m", std::nullopt}, {"mySqlQuellor", "warning"}},
      {{"error", std::nullopt, parse("{}")}, {"context", "mySqlQuellor"}},
      {{"disabled", "m", parse(R"({"a": "b"})")}, {"mySqlQuellor"}},
      {{"Error", "m", parse(R"({"a": "b"})")}, {"mySqlQuellor"}},
  };
  for (const auto& c : cases) {
    DocumentFixture f;
    f.status = c.status;
    const Value doc = build_top_document({}, {}, {f.cli, f.caller, f.local, f.status, f.mode, f.timestamp});
    std::vector<std::string> members;
    for (const auto& m : doc.members()) {
      if (m.key() == "context" || m.key() == "mySqlQuellor" || m.key() == "warning") members.emplace_back(m.key());
    }
    EXPECT_EQ(members, c.members) << c.status.status;
  }
}

TEST(TopDocument, HideMysql) {
  DocumentFixture f;
  f.cli.hide_mysql = true;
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
  const std::string entries =
      R"([{"id": 1000000500}, {"id": 500, "name": "x"}, {"id": 999999999}, {"id": 5294967797},
          {"id": -1, "name": "bob"}, {"id": 1.5}, {"name": "bob"}, {"name": 5}, "bob", 7])";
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
  for (const auto& c : cases) {
    DocumentFixture f;
    f.caller = c.caller;
    f.cli.for_reseller = c.for_reseller;
    // 5294967797 - 1000000000 = 4294967296 + 501, whose low 32 bits are 501.
    f.local = {{500, "bob"}, {501, "carol"}};
    const Value all = parse(entries);
    std::vector<Value> resellers(all.items().begin(), all.items().end());
    const Value doc = build_top_document({}, std::move(resellers), {f.cli, f.caller, f.local, f.status, f.mode, f.timestamp});
    EXPECT_EQ(compact(*doc.find("resellers")), c.expected) << c.caller.name << c.for_reseller.value_or("-");
  }
}

}  // namespace
}  // namespace kvostats
