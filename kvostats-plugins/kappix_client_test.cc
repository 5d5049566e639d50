/*
 * Tests the panel client against FakeHelper scripts, whose answers are fixed and whose received
 * arguments are checked, and against the two parsers directly. Cases cover one run for all uids,
 * no run for an empty list, strict decoding with exact error positions, values at the ends of the
 * int64 range, and helper failures carried through in the error texts.
 */
#include "kvostats-plugins/kappix_client.h"

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/fake_helper.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

using testing::FakeHelper;

TEST(KappixClient, LookupAsksForAllUidsInOneRun) {
  // The answer mixes in members no record holds ("extra", "quota", "comment"), members out of
  // order and the largest int64 uid; all of it must decode.
  const FakeHelper helper(R"({
  "users": [
    {"uid": 1000, "username": "alice", "reseller": "res1", "display_name": "Alice A.",
     "email": "a@example.com", "locale": "en", "domain": "alice.example", "extra": {"any": [1, null]}},
    {"email": "", "uid": 9223372036854775807, "username": "b\u00e9", "reseller": " r ",
     "display_name": "", "locale": "", "domain": "", "quota": null}
  ],
  "unresolved": [{"uid": -5, "reason": "no such account"}, {"uid": 0, "reason": ""}],
  "comment": "ignored"
}
)");
  const auto r = lookup_users_by_uid({1000, 9223372036854775807, -5, 0}, helper.path());
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  // All four uids reach a single run, in the given order, as decimal text.
  EXPECT_EQ(helper.args(),
            (std::vector<std::string>{"user-info-sys", "1000", "9223372036854775807", "-5", "0"}));
  const std::vector<UserInfo> users = {
      {1000, "alice", "res1", "Alice A.", "a@example.com", "en", "alice.example"},
      {std::numeric_limits<std::int64_t>::max(), "b\u00e9", " r ", "", "", "", ""},
  };
  EXPECT_EQ(r->users, users);
  EXPECT_EQ(r->unresolved, (std::vector<UnresolvedUid>{{-5, "no such account"}, {0, ""}}));
}

TEST(KappixClient, EmptyLookupStartsNoProcess) {
  // This answer would fail to parse, so a success together with ran() being false shows that no
  // process was started.
  const FakeHelper helper("not json");
  const auto r = lookup_users_by_uid({}, helper.path());
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_TRUE(r->users.empty());
  EXPECT_TRUE(r->unresolved.empty());
  EXPECT_FALSE(helper.ran());
}

TEST(KappixClient, NameLists) {
  struct Case {
    std::string answer;
    std::vector<std::string> names;
    std::string error;  ///< after "failed to parse <what> JSON: "
  };
  // Errors carry 1-based positions. Trailing text points at its first character: the second "["
  // sits at column 7. A type error points just past the wrong value: the "1" in the seventh case
  // sits at column 7, so the error is at 8.
  const std::vector<Case> cases = {
      {"[]", {}, ""},
      {"[\"admin\", \"root\"]\n", {"admin", "root"}, ""},
      {" [\"b\", \"a\", \"b\", \"\"] ", {"b", "a", "b", ""}, ""},
      {"[\"a\"] [\"b\"]", {}, "trailing characters at line 1 column 7"},
      {"[\"a\"]\nok", {}, "trailing characters at line 2 column 1"},
      {"", {}, "EOF while parsing a value at line 1 column 1"},
      {"[\"a\", 1]", {}, "invalid type: integer `1`, expected a string at line 1 column 8"},
      {"[\"a\", null]", {}, "invalid type: null, expected a string at line 1 column 11"},
      {"{\"admins\": []}", {}, "invalid type: map, expected a sequence at line 1 column 15"},
  };
  for (const Case& c : cases) {
    // The answer text alone reads the same.
    const auto decoded = parse_name_list(c.answer);
    if (c.error.empty()) {
      EXPECT_EQ(decoded, c.names) << c.answer;
    } else {
      EXPECT_EQ(decoded, std::unexpected(Error(c.error))) << c.answer;
    }
    const FakeHelper helper(c.answer);
    const auto admins = list_admins(helper.path());
    // args() holds what the latest run received, so it is checked after each call.
    EXPECT_EQ(helper.args(), std::vector<std::string>{"admins"});
    const auto users = list_reseller_users("Res One", helper.path());
    EXPECT_EQ(helper.args(), (std::vector<std::string>{"reseller-users", "Res One"}));
    if (c.error.empty()) {
      ASSERT_TRUE(admins.has_value()) << c.answer << ": " << admins.error().one_line();
      ASSERT_TRUE(users.has_value()) << c.answer << ": " << users.error().one_line();
      EXPECT_EQ(*admins, c.names);
      EXPECT_EQ(*users, c.names);
    } else {
      ASSERT_FALSE(admins.has_value()) << c.answer;
      ASSERT_FALSE(users.has_value()) << c.answer;
      // Name-list errors end at the JSON problem; no output excerpt follows.
      EXPECT_EQ(admins.error().one_line(), "failed to parse admins JSON: " + c.error);
      EXPECT_EQ(users.error().one_line(), "failed to parse reseller-users JSON: " + c.error);
    }
  }
}

// One user-info-sys record with every member, and answers built from it.
const std::string GOOD_USER =
    R"({"uid": 1, "username": "u", "reseller": "r", "display_name": "d", "email": "e", "locale": "l", "domain": "x"})";

// Puts the given records text into the users array; unresolved defaults to an empty array.
std::string lookup_answer(const std::string& users, const std::string& unresolved = "[]") {
  return "{\"users\": [" + users + "], \"unresolved\": " + unresolved + "}";
}

// GOOD_USER with the text `from` replaced by `to`.
std::string user_with(const std::string& from, const std::string& to) {
  std::string u = GOOD_USER;
  // `from` must occur in GOOD_USER; only its first occurrence is replaced.
  u.replace(u.find(from), from.size(), to);
  return u;
}

TEST(KappixClient, MalformedLookupFailsWhole) {
  struct Case {
    std::string answer;
    std::string error;  ///< the JSON error; the excerpt is the answer's first 200 bytes (all ASCII)
  };
  // Positions point just past the value or record at fault. GOOD_USER fills columns 12 to 120 and
  // the record without `email` runs from 123 to 217, so the missing member is reported at 218. A
  // duplicate is reported just past its second value.
  const std::vector<Case> cases = {
      {lookup_answer(GOOD_USER + ", " + user_with(R"(, "email": "e")", "")), "missing field `email` at line 1 column 218"},
      {lookup_answer(user_with(R"("email": "e")", R"("email": null)")),
       "invalid type: null, expected a string at line 1 column 91"},
      {lookup_answer(user_with(R"("uid": 1)", R"("uid": 1.5)")),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
      {lookup_answer(user_with(R"("uid": 1)", R"("uid": 1e3)")),
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 23"},
      {lookup_answer(user_with(R"("uid": 1)", R"("uid": 9223372036854775808)")),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {lookup_answer(user_with(R"("uid": 1)", R"("uid": "1")")),
       "invalid type: string \"1\", expected i64 at line 1 column 23"},
      {lookup_answer(user_with(R"("domain": "x")", R"("domain": "x", "email": "f")")),
       "duplicate field `email` at line 1 column 134"},
      {lookup_answer(GOOD_USER, R"([{"uid": 7}])"), "missing field `reason` at line 1 column 149"},
      {"{\"users\": []}", "missing field `unresolved` at line 1 column 14"},
      {"{\"users\": {}, \"unresolved\": []}", "invalid type: map, expected a sequence at line 1 column 13"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 3"},
      {lookup_answer("") + "\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto decoded = parse_user_lookup(c.answer);
    ASSERT_FALSE(decoded.has_value()) << c.answer;
    EXPECT_EQ(decoded.error().one_line(), c.error);
    const FakeHelper helper(c.answer);
    const auto r = lookup_users_by_uid({1}, helper.path());
    ASSERT_FALSE(r.has_value()) << c.answer;
    // Every answer here is ASCII, so the excerpt is simply the first 200 bytes.
    EXPECT_EQ(r.error().one_line(), "failed to parse user-info-sys JSON: " + c.error + ": output=" + c.answer.substr(0, 200));
  }

  // Only the first 200 bytes of the output are quoted, untrimmed, cut on a
  // character boundary: byte 200 is the second byte of "é", so 199 remain.
  const std::string long_answer = "  {\"users\": [\"" + std::string(185, 'x') + "\u00e9" + std::string(100, 'y') + "\"]}";
  const FakeHelper helper(long_answer);
  const auto r = lookup_users_by_uid({1}, helper.path());
  ASSERT_FALSE(r.has_value());
  // The decoder quotes the whole string and counts columns in bytes: 14 + 185 + 2 for "é" + 100 +
  // the closing quote end at byte 302, so the error sits at 303.
  EXPECT_EQ(r.error().one_line(), "failed to parse user-info-sys JSON: invalid type: string \"" + std::string(185, 'x') +
                           "\u00e9" + std::string(100, 'y') + "\", expected a map at line 1 column 303: output=" +
                           long_answer.substr(0, 199));
}

// Answers at the edges of what the records hold: numbers at the ends of their
// range, escaped names and strings, members the records do not hold.
TEST(KappixClient, LookupEdgeCases) {
  const UserInfo good{1, "u", "r", "d", "e", "l", "x"};
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  // Escaped keys and strings are matched after unescaping: the record whose key is spelled with an
  // escape still fills uid, and the escaped username reads "u".
  const struct {
    std::string text;
    std::vector<UserInfo> users;
    std::vector<UnresolvedUid> unresolved;
  } cases[] = {
      {lookup_answer(""), {}, {}},
      {" " + lookup_answer(GOOD_USER + ", " + user_with(R"("uid": 1)", R"("uid": -9223372036854775808)"),
                           R"([{"uid": 7, "reason": "no such user"}, {"reason": "\u00e9\n", "uid": 0}])") + "\n",
       {good, {lowest, "u", "r", "d", "e", "l", "x"}},
       {{7, "no such user"}, {0, "\u00e9\n"}}},
      {R"({"unresolved": [], "users": [{"domain": "", "locale": "", "email": "", "display_name": "",
          "reseller": "", "username": "\u0075", "ui\u0064": 9223372036854775807}]})",
       {{highest, "u", "", "", "", "", ""}},
       {}},
      {lookup_answer(user_with(R"("uid": 1)", R"("uid": 1, "x": 2)")), {good}, {}},
      {R"({"users": [], "unresolved": [], "extra": {}})", {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = parse_user_lookup(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().one_line();
    EXPECT_EQ(r->users, c.users) << c.text;
    EXPECT_EQ(r->unresolved, c.unresolved) << c.text;
  }

  // Each must be refused: trailing text, a top-level member given twice, a number where a record
  // belongs, "-0" as a uid, a number for email and a boolean for reason.
  const std::string refused[] = {
      lookup_answer("") + " {}",
      R"({"users": [], "unresolved": [], "users": []})",
      lookup_answer("5"),
      lookup_answer(user_with(R"("uid": 1)", R"("uid": -0)")),
      lookup_answer(user_with(R"("email": "e")", R"("email": 5)")),
      lookup_answer(GOOD_USER, R"([{"uid": 7, "reason": true}])"),
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_user_lookup(text).has_value()) << text;
}

TEST(KappixClient, HelperFailures) {
  // With exit status 2 the "partial" answer is neither parsed nor quoted. The quoted standard
  // error loses its leading spaces and its trailing " \n\n" but keeps the inner newline.
  const FakeHelper failing("partial", "printf '  first line\\nsecond line \\n\\n' >&2\nexit 2\n");
  EXPECT_EQ(list_admins(failing.path()).error().one_line(),
            failing.path() + " exited with exit status: 2: first line\nsecond line");

  // 700 bytes of standard error are cut to 500, and a helper killed by a signal is quoted the same
  // way.
  const FakeHelper noisy("", "head -c 700 /dev/zero | tr '\\000' z >&2\nkill -9 $$\n");
  EXPECT_EQ(lookup_users_by_uid({5}, noisy.path()).error().one_line(),
            noisy.path() + " exited with signal: 9 (SIGKILL): " + std::string(500, 'z'));

  // Standard error is ignored when the helper exits 0, so the empty answer fails to parse. The
  // lookup's excerpt is then empty, and the text ends with "output=".
  const FakeHelper silent("", "echo '[\"ignored\"]' >&2\nexit 0\n");
  EXPECT_EQ(list_admins(silent.path()).error().one_line(), "failed to parse admins JSON: EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(lookup_users_by_uid({5}, silent.path()).error().one_line(),
            "failed to parse user-info-sys JSON: EOF while parsing a value at line 1 column 1: output=");

  // The invalid byte sits at index 3, after "[", the quote and "a". The UTF-8 check comes before
  // parsing, so no "failed to parse" prefix appears.
  const FakeHelper garbled("[\"a\xff\"]");
  EXPECT_EQ(list_reseller_users("r", garbled.path()).error().one_line(),
            "helper output is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");

  const TempDir dir;
  const std::string missing = (dir / "kvostats-kappix-helper").string();
  // A spawn failure passes through the client unwrapped.
  EXPECT_EQ(list_admins(missing).error().one_line(), "failed to spawn " + missing + ": No such file or directory (os error 2)");
}

TEST(KappixClient, CallReturnsStandardOutputUntrimmed) {
  // The leading space, the inner text and both trailing newlines survive, standard error is
  // ignored, and "y z" arrives as one argument.
  const FakeHelper helper(" \u00e9 anything \n\n", "echo warning >&2\nexit 0\n");
  const auto r = call_kappix_helper({"x", "y z"}, helper.path());
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_EQ(*r, " \u00e9 anything \n\n");
  EXPECT_EQ(helper.args(), (std::vector<std::string>{"x", "y z"}));
}

}  // namespace
}  // namespace kvostats
