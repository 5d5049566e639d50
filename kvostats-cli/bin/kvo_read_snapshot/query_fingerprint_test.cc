/*
 * Checks the SQL fingerprint and the HTTP request key against tables of input and expected output,
 * and checks grouping by comparing the keys of two inputs for equality. Each table is walked with
 * EXPECT_EQ and the input is streamed into the failure message, so a failing row names itself. The
 * cap tests build texts of megabytes and check three things: the output length against
 * FINGERPRINT_MAX_BYTES, the trailing "…", and UTF-8 validity through is_valid_utf8. No case
 * shares state with another.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// The last rows feed bytes that are not text. "\x01" vanishes. An invalid byte inside a quote goes
// away with the literal. Outside quotes each invalid byte becomes one U+FFFD (EF BF BD), so
// "\xff\xfe" gives two.
TEST(SqlFingerprintTest, ReplacesLiteralsAndNormalisesTheRest) {
  // "a--1" shows "--" with no blank after it is not a comment. It reads as the operator "-"
  // followed by the number "-1", whose sign follows an operator, so the output is "a - ?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM t WHERE id=1", "select * from t where id = ?"},
      {"SELECT a,b FROM t1 WHERE x > 2.5e-3 AND y <> 'it''s' OR z != \"q\\\"x\"",
       "select a, b from t1 where x > ? and y <> ? or z != ?"},
      {"select COUNT(*) from `Orders` o where o.Total>=-12", "select count(*) from `Orders` o where o.total >= ?"},
      {"SELECT 0xFF, X'0A1B', x'', 0b101, B'01', N'текст', _utf8mb4'x'",
       "select ?, ?, ?, ?, ?, ?, _utf8mb4 ?"},
      {"SELECT * FROM t WHERE id IN (1, 2, 3)", "select * from t where id in(?+)"},
      {"SELECT * FROM t WHERE id in(-1,'a',0x1f,NULL)", "select * from t where id in(?+)"},
      {"INSERT INTO t (a, b) VALUES (1, 'x'), (2, NULL), (3,DEFAULT)", "insert into t(a, b) values(?+)"},
      {"INSERT INTO t VALUES (1, NOW())", "insert into t values(?, now())"},
      {"INSERT INTO t VALUES (1), (NOW())", "insert into t values(?+), (now())"},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u WHERE k = 5)",
       "select * from t where id in(select id from u where k = ?)"},
      {"SELECT * FROM t WHERE a IN ()", "select * from t where a in()"},
      {"SELECT * FROM t WHERE (a, b) IN ((1, 2), (3, 4))", "select * from t where(a, b) in((?, ?), (?, ?))"},
      {"SELECT a -- the id\nFROM t # more\nWHERE /* hint */ b = 1", "select a from t where b = ?"},
      {"SELECT a--1 FROM t", "select a - ? from t"},
      {"SELECT 1-1, a-1, f(-1), -2", "select ? - ?, a - ?, f(?), ?"},
      {"UPDATE t SET c = c + 1 WHERE id = ?", "update t set c = c + ? where id = ?"},
      {"SELECT `weird``name`, `Mixed` FROM `db`.`T1`", "select `weird``name`, `Mixed` from `db`.`T1`"},
      {"SELECT t1.col_2, 1abc, $x FROM t1", "select t1.col_2, 1abc, $x from t1"},
      {"SELECT @v := 3, @@SQL_MODE; SELECT .5, t.5", "select @v := ?, @@sql_mode; select ?, t.5"},
      {"select 'unterminated", "select ?"},
      {"SELECT 'a' 'b'", "select ? ?"},
      {"  \t\n", ""},
      {"SELECT\x01 1", "select ?"},
      {"SELECT ÄÖ FROM Ünïcode", "select ÄÖ from Ünïcode"},
      {"SELECT a FROM t WHERE b = 'x\xff'", "select a from t where b = ?"},
      {"SELECT a\xff\xfe FROM t", "select a\xef\xbf\xbd\xef\xbf\xbd from t"},
  };
  // The input is streamed after the comparison, so a mismatch shows which query failed.
  for (const auto& [sql, fingerprint] : cases) EXPECT_EQ(sql_fingerprint(sql), fingerprint) << sql;
}

// A list of plain values is passed over in one go: it must end as its
// tokens read one by one would, whatever stops it from being plain.
TEST(SqlFingerprintTest, ListsOfValuesEndAsTheirTokensRead) {
  // The rows above the "Not plain" marker must collapse to "(?+)". A comment or a hexadecimal
  // value inside the list does not stop that. The rows below it show what does: no closing ")", an
  // unterminated quote, a token like "1abc", or a trailing comma. In those cases the literals are
  // replaced one by one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM t WHERE x IN (7)", "select * from t where x in(?+)"},
      {"SELECT * FROM t WHERE id IN ( 1 ,2 )", "select * from t where id in(?+)"},
      {"SELECT * FROM t WHERE s IN ('a\\'b', \"c\"\"d\", ?)", "select * from t where s in(?+)"},
      {"SELECT * FROM t WHERE x IN (.5, 1e3, 2., 1E-2)", "select * from t where x in(?+)"},
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, \"c\")", "insert into t values(?+)"},
      {"SELECT * FROM t WHERE x IN (1, 2) AND y IN (3) - 1", "select * from t where x in(?+) and y in(?+) - ?"},
      {"SELECT * FROM T WHERE X IN (1,2)AND Y=1", "select * from t where x in(?+) and y = ?"},
      // Not plain: read token by token.
      {"SELECT * FROM t WHERE id IN (1, 2", "select * from t where id in(?, ?"},
      {"SELECT * FROM t WHERE x IN ('unterminated)", "select * from t where x in(?"},
      {"SELECT * FROM t WHERE id IN (1abc, 2)", "select * from t where id in(1abc, ?)"},
      {"SELECT * FROM t WHERE id IN (1,)", "select * from t where id in(?,)"},
      {"SELECT * FROM t WHERE x IN (1 /* c */, 2)", "select * from t where x in(?+)"},
      {"SELECT * FROM t WHERE x IN (0x1F, 2)", "select * from t where x in(?+)"},
  };
  for (const auto& [sql, fingerprint] : cases) EXPECT_EQ(sql_fingerprint(sql), fingerprint) << sql;
}

// What a DBA counts as the same query groups together; what differs in
// anything but values stays apart.
TEST(SqlFingerprintTest, GroupsTheSameQueryWithOtherValues) {
  // One pair of queries and whether their fingerprints must match.
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE id=1", "select *  from t where id = 42", true},
      {"SELECT * FROM t WHERE id IN (1,2,3)", "SELECT * FROM t WHERE id IN (4)", true},
      {"SELECT * FROM t WHERE s = 'a''b'", "SELECT * FROM t WHERE s = 'xyz'", true},
      {"SELECT * FROM t WHERE s = 'a\\'b'", "SELECT * FROM t WHERE s = \"c\"", true},
      {"SELECT * FROM t WHERE h = 0xFF", "SELECT * FROM t WHERE h = X'00'", true},
      {"SELECT * FROM t WHERE n = -1", "SELECT * FROM t WHERE n = 7", true},
      {"INSERT INTO t VALUES (1,'a'),(2,'b')", "insert into t values (3, 'c')", true},
      {"SELECT a FROM t /* req 17 */", "SELECT a FROM t /* req 18 */", true},
      {"SELECT a\nFROM t", "SELECT a FROM t", true},
      {"SELECT count(*) FROM t", "SELECT COUNT( * ) FROM t", true},
      {"SELECT * FROM t1", "SELECT * FROM t2", false},
      {"SELECT * FROM t WHERE id = 1", "SELECT * FROM t WHERE id > 1", false},
      {"SELECT a FROM t", "SELECT b FROM t", false},
      {"SELECT * FROM `T`", "SELECT * FROM `t`", false},
      {"SELECT * FROM t WHERE a IN (1)", "SELECT * FROM t WHERE a IN (SELECT 1)", false},
      {"SELECT col1 FROM t", "SELECT col2 FROM t", false},
      {"SELECT a - 1 FROM t", "SELECT a FROM t", false},
  };
  // Only equality is compared, so these rows hold however the fingerprint text is spelled. A
  // failure prints both inputs with their fingerprints.
  for (const auto& c : cases) {
    EXPECT_EQ(sql_fingerprint(c.a) == sql_fingerprint(c.b), c.same)
        << c.a << "\n  -> " << sql_fingerprint(c.a) << "\n" << c.b << "\n  -> " << sql_fingerprint(c.b);
  }
}

// Texts of any length give a fingerprint within the cap, ending in "…" when
// cut, on a character boundary, and a list of any length collapses.
TEST(SqlFingerprintTest, StaysWithinTheCapOnHugeQueries) {
  // About 200000 numbers, over a megabyte of text. The closing "0)" keeps the list plain, so it
  // collapses whole instead of being cut at the cap.
  std::string in_list = "SELECT * FROM t WHERE id IN (";
  for (int i = 0; i < 200000; ++i) in_list += std::to_string(i) + ",";
  in_list += "0)";
  EXPECT_EQ(sql_fingerprint(in_list), "select * from t where id in(?+)");

  // 100001 rows of a number and a quoted text, each a list of literals, all collapsing into one
  // "values(?+)".
  std::string rows = "INSERT INTO t VALUES ";
  for (int i = 0; i < 100000; ++i) rows += "(" + std::to_string(i) + ", 'text " + std::to_string(i) + "'),";
  rows += "(1, 'x')";
  EXPECT_EQ(sql_fingerprint(rows), "insert into t values(?+)");

  // An 8 MiB quoted text still becomes a single "?".
  const std::string huge_literal = "SELECT '" + std::string(8 << 20, 'x') + "' FROM t";
  EXPECT_EQ(sql_fingerprint(huge_literal), "select ? from t");

  // Each text yields more than 1024 bytes of fingerprint, so each must be cut. The cases are: a
  // 5000-letter name, a backquoted name kept as written, 3000 two-byte characters where the cut
  // must not split a pair, 2000 columns, and two lists that are not plain because of a long name
  // or a trailing call. The last of these reads as 2000 "?, " tokens, 6000 bytes.
  const std::vector<std::string> long_texts = {
      "SELECT " + std::string(5000, 'a'),
      "SELECT `" + std::string(5000, 'b') + "`",
      "SELECT " + [] {
        std::string s;
        // 6000 bytes in all, so an even byte count is a character boundary.
        for (int i = 0; i < 3000; ++i) s += "\xc3\xa9";  // é, two bytes each
        return s;
      }(),
      "SELECT a" + [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += ", c" + std::to_string(i);
        return s;
      }(),
      "SELECT * FROM t WHERE x IN (1, 2, " + std::string(3000, 'z') + ")",
      "SELECT * FROM t WHERE x IN (" + [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "1, ";
        return s;
      }() + "f(1))",
  };
  // The first 40 bytes of the input are enough to tell the failing text apart.
  for (const auto& text : long_texts) {
    const std::string fingerprint = sql_fingerprint(text);
    EXPECT_LE(fingerprint.size(), FINGERPRINT_MAX_BYTES) << text.substr(0, 40);
    // The cut fingerprint ends with "…" even if a character boundary forces it a few bytes below
    // the cap.
    EXPECT_TRUE(fingerprint.ends_with("\u2026")) << text.substr(0, 40);
    EXPECT_TRUE(is_valid_utf8(fingerprint)) << text.substr(0, 40);
  }
}

// The table covers a bare path, a method prefix, parameters with and without "=", an empty query,
// a fragment, a trailing version, UTF-8 and an invalid byte. A lower-case "get" is kept as part of
// the path, since only capital letters form a method.
TEST(HttpRequestKeyTest, KeepsMethodAndPathAndDropsValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.php?page=12&lang=en", "/index.php?page=?&lang=?"},
      {"GET /index.php?page=12&lang=en", "GET /index.php?page=?&lang=?"},
      {"POST /wp-login.php", "POST /wp-login.php"},
      {"/a?flag&x=&y=1", "/a?flag&x=?&y=?"},
      {"/a?", "/a"},
      {"/a#top", "/a"},
      {"/a?x=1#frag?y=2", "/a?x=?"},
      {"GET /a?x=1 HTTP/1.1", "GET /a?x=? HTTP/1.1"},
      {"/user/123/edit?id=5", "/user/123/edit?id=?"},
      {"/caf\xc3\xa9?q=\xc3\xa9t\xc3\xa9", "/caf\xc3\xa9?q=?"},
      {"/bad\xff", "/bad\xef\xbf\xbd"},
      {"get /a", "get /a"},
      {"GET", "GET"},
      {"", ""},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(http_request_key(request), key) << request;
  // Values that differ group together.
  EXPECT_EQ(http_request_key("/p?a=1&b=2"), http_request_key("/p?a=99&b=x"));
  // A different path or a different parameter name keeps the keys apart.
  EXPECT_NE(http_request_key("/p?a=1"), http_request_key("/q?a=1"));
  EXPECT_NE(http_request_key("/p?a=1"), http_request_key("/p?b=1"));
  // A 10000-byte path cannot shrink, so the key is cut and ends in "…".
  const std::string key = http_request_key("/" + std::string(10000, 'p') + "?a=1");
  EXPECT_LE(key.size(), FINGERPRINT_MAX_BYTES);
  EXPECT_TRUE(key.ends_with("\u2026"));
  // A 1 MiB value becomes "?" before the cap is reached, so the key stays whole.
  EXPECT_EQ(http_request_key("/p?a=" + std::string(1 << 20, '9')), "/p?a=?");
}

}  // namespace
}  // namespace kvostats
