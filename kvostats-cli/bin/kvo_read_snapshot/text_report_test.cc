/*
 * Checks escape_control_chars and the text report written through a captured sink: header
 * fallbacks, the format of each section, escaping across the edges of pieces, padding of the HTTP
 * table, list order, and the return of a sink's write error. The fixture sets TZ to UTC so
 * format_local_minute produces the minutes in the expected headers. EscapeControlCharsTest is a
 * plain TEST and does not depend on the time zone.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

SnapshotList snapshots(const std::vector<std::string>& texts) {
  return testing::snapshot_list(texts);
}

std::string render(SnapshotList list) {
  return testing::captured_output(
      [&](OutputSink& sink) { return write_text_report(std::move(list), sink); });
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

const std::string EPOCH_HEADER = "=== UID 0 at 0 (1970-01-01 00:00) ===\n";

class TextReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the new TZ take effect for the local-time formatting of later calls.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(EscapeControlCharsTest, ShowsControlBytesInHex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {"line\nnext\ttab\r", "line\\x0anext\\x09tab\\x0d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"nel\xc2\x85", "nel\\xc2\\x85"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"\x1f ", "\\x1f "},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(escape_control_chars(input), expected) << input;
  }
  // Plain text is passed over eight bytes at a time: a control at any place
  // of those eight, and one right after them, is still found, as are the
  // characters that only share its lead byte.
  for (std::size_t at = 0; at <= 17; ++at) {
    // The last two pairs are expected back unchanged, so only the real controls are escaped at
    // each position.
    for (const auto& [control, shown] : std::vector<std::pair<std::string, std::string>>{
             {"\x1b", "\\x1b"}, {"\x7f", "\\x7f"}, {"\xc2\x85", "\\xc2\\x85"}, {"\xc2\xa0", "\xc2\xa0"},
             {"\xc3\xa9", "\xc3\xa9"}}) {
      // Nine trailing bytes put the control in a different eight-byte block from the end of the
      // string.
      const std::string input = std::string(at, 'a') + control + std::string(9, 'b');
      EXPECT_EQ(escape_control_chars(input), std::string(at, 'a') + shown + std::string(9, 'b')) << at;
    }
  }
}

TEST_F(TextReportTest, EmptyListAndBareDocuments) {
  EXPECT_EQ(render({}), "No snapshots found.\n");
  // Documents that are not objects have no uid or dump_time, so each gives only the header with
  // both set to 0, then the closing empty line.
  EXPECT_EQ(render(snapshots({"{}", "[1,2]", "42", "null"})),
            EPOCH_HEADER + "\n" + EPOCH_HEADER + "\n" + EPOCH_HEADER + "\n" + EPOCH_HEADER + "\n");
}

TEST_F(TextReportTest, HeaderFallbacks) {
  // A negative uid, a string uid and floats fall back to 0, while dump_time accepts a string of
  // digits. The largest unsigned uid is kept, "-60" gives the minute before the epoch, and a
  // dump_time too large to format leaves the parentheses empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"uid": -5, "dump_time": 60})", "=== UID 0 at 60 (1970-01-01 00:01) ===\n\n"},
      {R"({"uid": "1001", "dump_time": "1700000000"})",
       "=== UID 0 at 1700000000 (2023-11-14 22:13) ===\n\n"},
      {R"({"uid": 5.0, "dump_time": 1.7e9})", EPOCH_HEADER + "\n"},
      {R"({"uid": 18446744073709551615, "dump_time": "-60"})",
       "=== UID 18446744073709551615 at -60 (1969-12-31 23:59) ===\n\n"},
      {R"({"uid": 7, "dump_time": 9223372036854775807})",
       "=== UID 7 at 9223372036854775807 () ===\n\n"},
  };
  for (const auto& [doc, expected] : cases) {
    EXPECT_EQ(render(snapshots({doc})), expected) << doc;
  }
}

TEST_F(TextReportTest, SectionsOfTheExample) {
  const auto doc = R"({"uid": 1001, "dump_time": 1700000000,
    "snap_faults": {"b": 1, "a": "x"},
    "snap_proc": {"1": {"PID": "4242", "CPU": "1.5", "MEM": "20", "CMD": "php"}},
    "snap_sql": [["db", "user", "SELECT 1"]]})";
  // Faults come out as a before b although b is first in the document, and a string fault value
  // keeps its JSON quotes.
  EXPECT_EQ(render(snapshots({doc})),
            "=== UID 1001 at 1700000000 (2023-11-14 22:13) ===\n"
            "  Faults: a=\"x\" b=1\n"
            "  Processes: 1\n"
            "    PID 4242 CPU=1.5 MEM=20 php\n"
            "  SQL queries: 1\n"
            "    SELECT 1\n"
            "\n");
}

TEST_F(TextReportTest, SectionsWithOddContent) {
  // An empty faults object still prints its label. A section of the wrong type, or an empty SQL or
  // HTTP array, is left out. A process that is not an object, or has a non-string PID, shows "?"
  // everywhere. An SQL entry that is not an array is skipped but still counted, and one shorter
  // than three elements shows "?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"snap_faults": {}})", "  Faults:\n"},
      {R"({"snap_faults": [], "snap_proc": [], "snap_sql": {}, "snap_http": "x"})", ""},
      {R"({"snap_sql": [], "snap_http": []})", ""},
      {R"({"snap_faults": {"z": null, "b": [1, {"k": "v"}], "a": 0.5, "c": true,
                           "d": "x\u001b", "k\u0085ey": -2}})",
       "  Faults: a=0.5 b=[1,{\"k\":\"v\"}] c=true d=\"x\\u001b\" k\\xc2\\x85ey=-2 z=null\n"},
      {R"({"snap_proc": {"b": {"PID": 7}, "a": "not a process",
                         "c": {"PID": "1", "CPU": "2", "MEM": "3", "CMD": "run\u001b[2J"}}})",
       "  Processes: 3\n"
       "    PID ? CPU=? MEM=? ?\n"
       "    PID ? CPU=? MEM=? ?\n"
       "    PID 1 CPU=2 MEM=3 run\\x1b[2J\n"},
      {R"({"snap_proc": {}})", "  Processes: 0\n"},
      {R"({"snap_sql": [5, [1, 2], [1, 2, 3], [1, 2, "SELECT\n1;\u001b\u0085"]]})",
       "  SQL queries: 4\n"
       "    ?\n"
       "    ?\n"
       "    SELECT\\x0a1;\\x1b\\xc2\\x85\n"},
  };
  for (const auto& [doc, sections] : cases) {
    EXPECT_EQ(render(snapshots({doc})), EPOCH_HEADER + sections + "\n") << doc;
  }
}

// Long texts reach the sink in pieces; a C1 control (two bytes) that falls on
// the edge of a piece is still shown whole.
TEST_F(TextReportTest, LongTextsAreEscapedAcrossPieces) {
  // Sizes just below one piece place the escaped characters on or across a piece's edge; three
  // whole pieces checks a text spanning several pieces.
  for (const std::size_t before : {PieceWriter::PIECE_SIZE - 12, PieceWriter::PIECE_SIZE - 11,
                                   PieceWriter::PIECE_SIZE - 2, PieceWriter::PIECE_SIZE - 1,
                                   3 * PieceWriter::PIECE_SIZE}) {
    const std::string text = std::string(before, 'a') + "\\u0085\\u001b" + std::string(before, 'b');
    const std::string shown = std::string(before, 'a') + "\\xc2\\x85\\x1b" + std::string(before, 'b');
    const std::string as_json = std::string(before, 'a') + "\\xc2\\x85\\u001b" + std::string(before, 'b');
    EXPECT_EQ(render(snapshots({R"({"snap_proc": {"1": {"CMD": ")" + text + R"("}}})"})),
              EPOCH_HEADER + "  Processes: 1\n    PID ? CPU=? MEM=? " + shown + "\n\n")
        << before;
    EXPECT_EQ(render(snapshots({R"({"snap_faults": {"x": [")" + text + R"("]}})"})),
              EPOCH_HEADER + "  Faults: x=[\"" + as_json + "\"]\n\n")
        << before;
  }
}

TEST_F(TextReportTest, HttpTablePadsAndOverflows) {
  // Pid is right-aligned in 6 columns after the 4-space indent, so the header starts with seven
  // spaces; columns are joined by two spaces.
  const std::string header = "       Pid  Domain" + spaces(24) + "  Http type   Path" + spaces(36) +
                             "  Http ver      Time\n";
  const std::string domain45(45, 'd');
  // The row with two cells fills the other four with "?", "not a row" is skipped yet counted among
  // the 4, and the number 5 as Http type shows "?".
  const auto doc = R"({"snap_http": [
      ["123", "example.com"],
      "not a row",
      ["1234567", ")" + domain45 + R"(", "GET", "/index.php", "HTTP/1.1", "12"],
      ["9", "caf\u00e9.test\u001b", 5, "/p", "HTTP/2", "0.5"]]})";
  const std::string expected =
      EPOCH_HEADER + "  HTTP requests: 4\n" + header +
      "       123  example.com" + spaces(19) + "  ?" + spaces(9) + "  ?" + spaces(39) + "  ?" +
      spaces(9) + "       ?\n" +
      // A 45-character domain pushes the rest of its row 15 columns right.
      "    1234567  " + domain45 + "  GET" + spaces(7) + "  /index.php" + spaces(30) +
      "  HTTP/1.1" + spaces(8) + "12\n" +
      // Widths count characters after escaping: "café.test\x1b" is 13.
      "         9  caf\xc3\xa9.test\\x1b" + spaces(17) + "  ?" + spaces(9) + "  /p" + spaces(38) +
      "  HTTP/2" + spaces(4) + "     0.5\n" + "\n";
  EXPECT_EQ(render(snapshots({doc})), expected);
}

TEST_F(TextReportTest, SnapshotsInListOrder) {
  EXPECT_EQ(render(snapshots({R"({"uid": 2, "dump_time": 120})", R"({"uid": 1, "dump_time": 60})"})),
            "=== UID 2 at 120 (1970-01-01 00:02) ===\n\n"
            "=== UID 1 at 60 (1970-01-01 00:01) ===\n\n");
}

TEST_F(TextReportTest, WriteErrorIsReturned) {
  // Every write to /dev/full fails with ENOSPC, so the first write the report makes fails.
  auto sink = open_output_sink(std::string("/dev/full"));
  ASSERT_TRUE(sink);
  SnapshotList many;
  for (int i = 0; i < 1000; ++i) many.push_back(snapshots({R"({"uid": 1})"}).front());
  const auto written = write_text_report(std::move(many), *sink);
  // The loop stops at the first failed snapshot, and finish returns that write's OS error.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace kvostats
