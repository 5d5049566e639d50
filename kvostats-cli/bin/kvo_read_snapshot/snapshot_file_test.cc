/*
 * Tests SnapshotFileReader end to end by writing files into a temporary directory and reading them
 * back: content and JSON rules, damaged zlib streams, the decoded-size cap, agreement of the
 * whole-file and streaming paths, reuse of one reader across files, reading only some members,
 * lent documents, and the checks made when a file is opened. Outcomes are compared as describe()
 * strings or by the error's message and causes. Failures of content always carry the message
 * "Invalid snapshot <path>". Open failures carry their own messages.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <zlib.h>

#include <filesystem>
#include <optional>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/whole_file_inflater.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::zlib_compress;

// Flattens a result to one string so two reads can be compared with one EXPECT_EQ and printed on
// failure: a document as "document " plus its compact JSON, over-cap as "over-cap", an error as
// its full report.
std::string describe(const SnapshotFileResult& r) {
  if (const auto* doc = std::get_if<json::Value>(&r)) return "document " + json::document(*doc, json::Layout::Compact);
  if (std::holds_alternative<SnapshotOverCap>(r)) return "over-cap";
  return std::get<Error>(r).report();
}

// Parses an expectation with the reader's own limits (nesting 127, later duplicate wins) so
// expected and read documents compare alike; a failed parse adds a failure and yields a null
// value.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text, {127, json::Duplicates::LaterWins});
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *std::move(v) : json::Value();
}

// depth opening brackets then depth closing ones, e.g. nested(2) is "[[]]", so nested(127) sits
// exactly at the reader's nesting limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A JSON string value of exactly `size` bytes of text.
std::string string_document(std::size_t size) { return '"' + std::string(size - 2, 'a') + '"'; }

// A case's expected text starting with "!" means the read must fail as invalid; "!" alone leaves
// the cause unchecked.
struct ContentCase {
  std::string name;
  std::string content;   // file bytes
  std::string expected;  // compact JSON of the document, or "!" + the error's cause
};

// Each case goes through read_snapshot_file, so every case gets a fresh reader.
TEST(SnapshotFile, ContentRules) {
  const std::string doc = R"({"dump_time": "1700000000", "uid": 5, "snap_sql": [[1, 2, "SELECT 1"]]})";
  const std::string doc_json = R"({"dump_time":"1700000000","snap_sql":[[1,2,"SELECT 1"]],"uid":5})";
  std::string long_lines = "[\n";
  for (int i = 0; i < 5000; ++i) long_lines += "1,\n";
  // "8" is a single byte, too short to start a zlib header, so it is parsed as plain text and
  // gives the number 8.
  const std::vector<ContentCase> cases = {
      {"plain", doc, doc_json},
      // Positions of errors are counted over the whole decoded text, across buffers.
      {"error after many lines", long_lines + "  x]", "!syntax error at line 5002 column 3"},
      {"error after many lines, zlib", zlib_compress(long_lines + "  x]"), "!syntax error at line 5002 column 3"},
      {"zlib", zlib_compress(doc), doc_json},
      {"zlib level 9", zlib_compress(doc, 9), doc_json},
      {"zlib stream followed by other bytes", zlib_compress(doc) + "junk", doc_json},
      {"white space around", " \n\t" + doc + "\r\n  ", doc_json},
      {"array", "[1,2]", "[1,2]"},
      {"number", "42", "42"},
      {"later duplicate wins", R"({"uid": 5, "uid": 7})", R"({"uid":7})"},
      {"nesting 127", nested(127), nested(127)},
      {"nesting 128", nested(128), "!"},
      {"empty", "", "!EOF while parsing a value at line 1 column 1"},
      {"second value", "{} {}", "!trailing characters at line 1 column 4"},
      {"trailing character", "[1]x", "!trailing characters at line 1 column 4"},
      {"invalid utf-8 in string", "[\"\xff\"]", "!"},
      {"gzip magic is plain text", "\x1f\x8b\x08\x00\x00\x00\x00\x00", "!"},
      // "80" passes the zlib test and announces a preset dictionary.
      {"plain text passing the zlib test", "80", "!truncated deflate stream"},
      {"plain text passing the zlib test, longer", "801234", "!corrupt deflate stream"},
      {"one byte", "8", "8"},
      {"zlib of invalid json", zlib_compress("{\"a\":}"), "!"},
  };
  // Every case reuses one path.
  TempDir dir;
  for (const ContentCase& c : cases) {
    const auto path = (dir / "1700000000.snapshot").string();
    write_file(path, c.content);
    const SnapshotFileResult r = read_snapshot_file(path);
    // A case without "!" must give a document equal to its parsed expectation, and its error
    // checks are skipped.
    if (!c.expected.starts_with("!")) {
      const auto* document = std::get_if<json::Value>(&r);
      ASSERT_NE(document, nullptr) << c.name << ": " << describe(r);
      EXPECT_EQ(*document, parsed(c.expected)) << c.name;
      continue;
    }
    const auto* error = std::get_if<Error>(&r);
    ASSERT_NE(error, nullptr) << c.name << ": " << describe(r);
    // Decoding and parsing failures share this message; exactly one cause is required, and its
    // text is checked only when the case names it.
    EXPECT_EQ(error->message, "Invalid snapshot " + path) << c.name;
    ASSERT_EQ(error->causes.size(), 1u) << c.name;
    if (c.expected.size() > 1) {
      EXPECT_EQ(error->causes[0], c.expected.substr(1)) << c.name;
    }
  }
}

// Builds 5000 rows of varied text so the compressed stream is large (the assert below) and each
// cut or altered byte falls inside real data.
TEST(SnapshotFile, DamagedZlibStreams) {
  std::string text = "{\"snap_sql\": [";
  for (int i = 0; i < 5000; ++i) text += "[" + std::to_string(i) + ", 0, \"SELECT " + std::to_string(i * 7919) + "\"],";
  text += "[]]}";
  const std::string stream = zlib_compress(text);
  ASSERT_GT(stream.size(), 1000u);
  // Block type 3 does not exist.
  std::string bad_block = stream;
  bad_block[2] = static_cast<char>(bad_block[2] | 0x06);
  // The whole text comes out before the checksum shows the damage.
  std::string bad_checksum = stream;
  bad_checksum.back() = static_cast<char>(~bad_checksum.back());

  // A file of only the two header bytes still starts a zlib stream, so its end with no data is a
  // truncated stream, not plain text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bad_block, "corrupt deflate stream"},
      {bad_checksum, "corrupt deflate stream"},
      {stream.substr(0, stream.size() / 2), "truncated deflate stream"},
      // The whole text comes out, but the stream's end marker and checksum are missing.
      {stream.substr(0, stream.size() - 4), "truncated deflate stream"},
      {stream.substr(0, 2), "truncated deflate stream"},
  };
  TempDir dir;
  const auto path = (dir / "1.snapshot").string();
  // Each damaged form must give one cause, corrupt or truncated, and nothing else.
  for (const auto& [content, cause] : cases) {
    write_file(path, content);
    const SnapshotFileResult r = read_snapshot_file(path);
    const auto* error = std::get_if<Error>(&r);
    ASSERT_NE(error, nullptr) << cause << ": " << describe(r);
    EXPECT_EQ(error->message, "Invalid snapshot " + path);
    EXPECT_EQ(error->causes, std::vector<std::string>{cause});
  }
}

// A value that ends within the cap is accepted whatever follows; one that needs a byte past the
// cap is over-cap, in plain text and in zlib alike.
TEST(SnapshotFile, DecodedSizeCap) {
  const std::size_t cap = PER_FILE_DECOMPRESSED_CAP;
  // Pins the cap so the sizes below mean what their names say: 8388608 text bytes.
  ASSERT_EQ(cap, 8388608u);
  struct CapCase {
    std::string name;
    std::string text;
    bool compress;
    std::optional<std::size_t> accepted_string_size;  // nothing: over-cap
  };
  // exact is 8388608 bytes holding a string of 8388606; one_more is 8388609 bytes, its closing
  // quote the first byte past the cap.
  const std::string exact = string_document(cap);
  const std::string one_more = string_document(cap + 1);
  // In the white-space case the value takes cap - 1 bytes, the first space fills the cap, and the
  // other spaces and the x are never read, so the string of cap - 3 bytes is accepted.
  const std::vector<CapCase> cases = {
      {"exact plain", exact, false, cap - 2},
      {"exact zlib", exact, true, cap - 2},
      {"one byte more plain", one_more, false, std::nullopt},
      {"one byte more zlib", one_more, true, std::nullopt},
      // Whatever follows a value that is complete within the cap is never read.
      {"complete value then garbage beyond the cap", exact + "garbage", false, cap - 2},
      {"complete value then garbage beyond the cap, zlib", exact + "garbage", true, cap - 2},
      {"value then white space beyond the cap", string_document(cap - 1) + "   x", false, cap - 3},
  };
  TempDir dir;
  // One reader serves every case, so its buffers, inflater and JSON reader carry over from each
  // case to the next.
  SnapshotFileReader reader;
  for (const CapCase& c : cases) {
    const auto path = (dir / "1.snapshot").string();
    write_file(path, c.compress ? zlib_compress(c.text) : c.text);
    const SnapshotFileResult r = reader.read(path);
    if (!c.accepted_string_size) {
      EXPECT_TRUE(std::holds_alternative<SnapshotOverCap>(r)) << c.name << ": " << describe(r).substr(0, 200);
      continue;
    }
    const auto* document = std::get_if<json::Value>(&r);
    ASSERT_NE(document, nullptr) << c.name << ": " << describe(r).substr(0, 200);
    ASSERT_TRUE(document->is_string()) << c.name;
    EXPECT_EQ(document->as_string().size(), *c.accepted_string_size) << c.name;
  }
  // A file that is malformed early is invalid, however large it is.
  const auto path = (dir / "2.snapshot").string();
  // The leading x fails the JSON reader on the first chunk, long before the cap has been
  // delivered, so the outcome is an invalid snapshot, not over-cap, though the file is larger than
  // the cap.
  write_file(path, "x" + exact);
  const SnapshotFileResult r = reader.read(path);
  ASSERT_TRUE(std::holds_alternative<Error>(r)) << describe(r).substr(0, 200);
  EXPECT_EQ(std::get<Error>(r).message, "Invalid snapshot " + path);
}

// A zlib stream of stored blocks holding `text`, after `empty_blocks` empty
// ones; `header` is the first byte (0x78: a 32 KiB window).
std::string stored_zlib(std::string_view text, std::size_t empty_blocks, unsigned char header = 0x78) {
  // Built by hand so the number of empty blocks and the header byte can be chosen freely.
  std::string out;
  out += static_cast<char>(header);
  // Makes header * 256 + second a multiple of 31: for 0x78, 30720 % 31 is 30, so the second byte
  // is 1 and 30721 is 31 * 991.
  out += static_cast<char>(31 - (header * 256) % 31);
  // A stored block: one byte holding only the last-block flag, then the length and its ones'
  // complement, low byte first, then the data itself.
  const auto block = [&](std::string_view data, bool last) {
    const auto len = static_cast<std::uint16_t>(data.size());
    out += static_cast<char>(last ? 1 : 0);
    for (const std::uint16_t v : {len, static_cast<std::uint16_t>(~len)}) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>(v >> 8);
    }
    out += data;
  };
  for (std::size_t i = 0; i < empty_blocks; ++i) block({}, false);
  // Splits the text into blocks of at most 65535 bytes, marking the block that reaches the end as
  // last; the at == 0 test still emits one block for empty text. For 70000 bytes: 65535 at 0, then
  // 4465 marked last.
  for (std::size_t at = 0; at < text.size() || at == 0; at += 65535) {
    block(text.substr(at, 65535), at + 65535 >= text.size());
  }
  // The Adler-32 of the text, appended high byte first after the blocks as the stream's trailer.
  const uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uInt>(text.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xFF);
  return out;
}

// The whole-file path takes the common files and leaves every other one to
// the streaming path; either way the outcome is the one the streaming path
// gives alone.
TEST(SnapshotFile, WholeFileInflateAgreesWithStreaming) {
  // Each case is checked twice: what the whole-file inflater makes of it alone, and what the full
  // reader returns.
  const std::size_t cap = PER_FILE_DECOMPRESSED_CAP;
  const std::string doc = R"({"uid": 5})";
  const std::string stream = zlib_compress(doc);
  std::string bad_checksum = stream;
  bad_checksum.back() = static_cast<char>(~bad_checksum.back());
  // An empty stored block takes five bytes, so padding of them fill the bound's bytes, up to its
  // remainder by five, before the document's own block; 100 fewer leave 500 bytes of room for it.
  const std::size_t padding = whole_file_bound(cap) / 5;
  // whole_text is what the inflater alone must produce; an empty outcome accepts either a document
  // or an invalid snapshot.
  struct FastCase {
    std::string name;
    std::string content;
    std::optional<std::string> whole_text;  // nothing: left to the streaming path
    std::string outcome;                    // describe() of the reader's result, "<path>" for the path
  };
  // Exactly the cap, a smaller window, a bad checksum and a truncated stream are all declined by
  // the inflater, so the streaming path gives their outcome, including the cause of each failure.
  const std::vector<FastCase> cases = {
      {"valid", stream, doc, "document {\"uid\":5}\n"},
      {"stored blocks", stored_zlib(doc, 3), doc, "document {\"uid\":5}\n"},
      {"trailing garbage after the stream", stream + "garbage", doc, "document {\"uid\":5}\n"},
      {"trailing value", zlib_compress(doc + " {}"), doc + " {}",
       "Error: Invalid snapshot <path>\n\nCaused by:\n    trailing characters at line 1 column 12\n"},
      {"invalid text", zlib_compress("{\"a\":}"), "{\"a\":}", ""},
      {"one byte under the cap", zlib_compress(string_document(cap - 1)), string_document(cap - 1), ""},
      {"exactly the cap", zlib_compress(string_document(cap)), std::nullopt, ""},
      {"over the cap by one byte", zlib_compress(string_document(cap + 1)), std::nullopt, "over-cap"},
      {"truncated", stream.substr(0, stream.size() - 4), std::nullopt,
       "Error: Invalid snapshot <path>\n\nCaused by:\n    truncated deflate stream\n"},
      {"corrupt", bad_checksum, std::nullopt,
       "Error: Invalid snapshot <path>\n\nCaused by:\n    corrupt deflate stream\n"},
      {"empty stored blocks beyond the bound", stored_zlib(doc, padding), std::nullopt, "document {\"uid\":5}\n"},
      {"empty stored blocks within the bound", stored_zlib(doc, padding - 100), doc, "document {\"uid\":5}\n"},
      {"smaller window", stored_zlib(doc, 0, 0x68), std::nullopt, "document {\"uid\":5}\n"},
  };
  TempDir dir;
  const auto path = (dir / "1.snapshot").string();
  SnapshotFileReader reader;
  WholeFileInflater inflater(cap);
  for (const FastCase& c : cases) {
    write_file(path, c.content);
    // Drives the inflater directly with the file's size, as the reader does, to see which path
    // would take each case; a failed whole read counts as no whole text.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    const auto file = inflater.read(fd.get(), st.st_size);
    const auto whole = file ? inflater.inflate(*file) : std::nullopt;
    EXPECT_EQ(whole.has_value(), c.whole_text.has_value()) << c.name;
    if (whole && c.whole_text) {
      EXPECT_TRUE(*whole == *c.whole_text) << c.name;
    }

    // The reader's outcome is checked on its own, so whichever path took the file, the result must
    // match.
    const std::string outcome = describe(reader.read(path));
    if (c.outcome.empty()) {
      EXPECT_TRUE(outcome.starts_with("document") || outcome.starts_with("Error: Invalid snapshot")) << c.name;
      continue;
    }
    std::string expected = c.outcome;
    // Replaces the six characters of "<path>" with the real path.
    if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(outcome, expected) << c.name;
  }
}

// Alternates good and failed reads on one reader. The corrupt file stops with input left in the
// inflater, and the truncated one ends early; each following zlib read must still give the
// document.
TEST(SnapshotFile, ReaderReusedAcrossFiles) {
  TempDir dir;
  const std::string doc = R"({"uid": 1000, "snap_faults": {"cpu": 100}})";
  write_file(dir / "plain", doc);
  write_file(dir / "zlib", zlib_compress(doc));
  // Rejected at its first block, with most of its input not yet consumed.
  std::string corrupt = zlib_compress(doc);
  corrupt[2] = static_cast<char>(corrupt[2] | 0x06);
  write_file(dir / "corrupt", corrupt);
  write_file(dir / "truncated", zlib_compress(doc).substr(0, 10));

  SnapshotFileReader reader;
  for (const char* name : {"zlib", "corrupt", "zlib", "truncated", "plain", "zlib"}) {
    const SnapshotFileResult r = reader.read((dir / name).string());
    if (std::string_view(name) == "corrupt" || std::string_view(name) == "truncated") {
      EXPECT_TRUE(std::holds_alternative<Error>(r)) << name;
    } else {
      ASSERT_TRUE(std::holds_alternative<json::Value>(r)) << name << ": " << describe(r);
      EXPECT_EQ(std::get<json::Value>(r), parsed(doc)) << name;
    }
  }
}

// Each text is read plain and compressed, both whole and by members. For a document, the estimate
// must equal the whole document's estimate, and the trimmed whole must match; for any other
// outcome, both reads must fail alike.
TEST(SnapshotFile, ReadingMembersGivesTheWholeReadTrimmedAndItsEstimate) {
  TempDir dir;
  const std::vector<std::string_view> members = {"dump_time", "uid"};
  // The texts cover duplicates, non-objects, trailing characters, both sides of the nesting limit,
  // an over-cap string, and an array of exactly cap bytes that still completes.
  const std::vector<std::string> texts = {
      R"({"uid": 1000, "dump_time": "17", "snap_sql": [[0, 0, "SELECT 1"]], "x": {"a": 1}})",
      R"({"uid": 5, "uid": 7, "snap_proc": {"1": {"PID": "1"}, "1": {"PID": "22", "CMD": "long command line"}}})",
      R"({"snap_faults": {"cpu": 1}})",
      "[1, 2, {\"uid\": 5}]",
      "42",
      "{\"uid\": 1} x",
      nested(127),
      nested(128),
      '"' + std::string(PER_FILE_DECOMPRESSED_CAP, 'a') + '"',
      '[' + std::string(PER_FILE_DECOMPRESSED_CAP - 2, ' ') + ']',
  };
  // Separate readers keep the members reader's cached partial reader apart from the whole read.
  SnapshotFileReader whole_reader;
  SnapshotFileReader reader;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (const bool compressed : {false, true}) {
      const std::string path = (dir / (std::to_string(i) + (compressed ? ".z" : ".txt"))).string();
      write_file(path, compressed ? zlib_compress(texts[i]) : texts[i]);
      SCOPED_TRACE(path);
      SnapshotFileResult whole = whole_reader.read(path);
      std::uint64_t estimate = 0;
      const SnapshotFileResult kept = reader.read_members(path, members, estimate);
      auto* document = std::get_if<json::Value>(&whole);
      if (document != nullptr) {
        // Checked before trimming, since the estimate is of the whole document.
        EXPECT_EQ(estimate, retained_size_estimate(*document));
        *document = keep_members(std::move(*document), KeptMembers::only(members));
      }
      EXPECT_EQ(describe(kept), describe(whole));
    }
  }
}

// Documents lent by the reader read as owned ones, file after file, through
// both readers, whole and in part, also after texts refused half-way that
// left values built in the reader (under AddressSanitizer a value that ends
// after its blocks were given back is reported).
TEST(SnapshotFile, LentDocumentsReadAsOwnedOnesFileAfterFile) {
  // open_half + "!" fails on a syntax error and open_half alone ends inside a value, both leaving
  // values built in the reader; the last text is over-cap.
  TempDir dir;
  const std::string open_half = R"({"uid": 7, "snap_proc": {"a long process key": {"CMD": "a long command line here", )"
                                R"("ARGS": ["another long argument", {"nested": "deeper long text value"})";
  const std::vector<std::string> texts = {
      R"({"uid": 1000, "dump_time": "1700000000", "snap_sql": [[1, 2, "SELECT a long query text FROM t"]]})",
      open_half + "!",
      open_half,
      zlib_compress(open_half + "]}}}"),
      zlib_compress(R"({"dump_time": "17", "uid": 5, "snap_http": [{"URL": "a long address of a page here"}]})"),
      '"' + std::string(PER_FILE_DECOMPRESSED_CAP, 'a') + '"',
  };
  const std::vector<std::string_view> members = {"dump_time", "uid", "snap_proc"};
  SnapshotFileReader owned_reader;
  SnapshotFileReader lent_reader;
  // Two rounds, so the second starts right after an over-cap read and every read first ends the
  // blocks of the document lent before it.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string path = (dir / std::to_string(i)).string();
      write_file(path, texts[i]);
      SCOPED_TRACE(path);
      // describe() runs before the lent reader's next read, while the blocks of its document are
      // still there.
      EXPECT_EQ(describe(lent_reader.read(path, {}, DocumentLife::UntilNextRead)), describe(owned_reader.read(path)));
      std::uint64_t owned_estimate = 0;
      std::uint64_t lent_estimate = 0;
      const std::string owned = describe(owned_reader.read_members(path, members, owned_estimate));
      EXPECT_EQ(describe(lent_reader.read_members(path, members, lent_estimate, {}, DocumentLife::UntilNextRead)),
                owned);
      // The estimate does not depend on how long the document is lent.
      EXPECT_EQ(lent_estimate, owned_estimate);
    }
  }
}

// A final symbolic link is refused when opened; a directory, a FIFO and /dev/null open but are
// refused as non-regular. A name that is not UTF-8 appears in the message as utf8_lossy renders
// it.
TEST(SnapshotFile, OpenTimeChecks) {
  TempDir dir;
  write_file(dir / "target", "{}");
  std::filesystem::create_symlink(dir / "target", dir / "link.snapshot");
  std::filesystem::create_directory(dir / "dir.snapshot");
  ASSERT_EQ(::mkfifo((dir / "fifo.snapshot").c_str(), 0644), 0);
  const std::string bad_name = dir.str() + "/\xff\xfe.snapshot";
  const std::string bad_name_text = dir.str() + "/\xEF\xBF\xBD\xEF\xBF\xBD.snapshot";

  struct OpenCase {
    std::string path;
    std::string message;
    std::vector<std::string> causes;
  };
  const std::vector<OpenCase> cases = {
      {dir.str() + "/link.snapshot", "Failed to open " + dir.str() + "/link.snapshot",
       {"Too many levels of symbolic links (os error 40)"}},
      {dir.str() + "/missing.snapshot", "Failed to open " + dir.str() + "/missing.snapshot",
       {"No such file or directory (os error 2)"}},
      {bad_name, "Failed to open " + bad_name_text, {"No such file or directory (os error 2)"}},
      {dir.str() + "/dir.snapshot", "Refusing to read non-regular snapshot file " + dir.str() + "/dir.snapshot", {}},
      // Opening a FIFO without a writer must not wait for one.
      {dir.str() + "/fifo.snapshot", "Refusing to read non-regular snapshot file " + dir.str() + "/fifo.snapshot", {}},
      {"/dev/null", "Refusing to read non-regular snapshot file /dev/null", {}},
  };
  for (const OpenCase& c : cases) {
    const SnapshotFileResult r = read_snapshot_file(c.path);
    const auto* error = std::get_if<Error>(&r);
    ASSERT_NE(error, nullptr) << c.path << ": " << describe(r);
    EXPECT_EQ(error->message, c.message);
    // Non-regular files carry no cause; failed opens carry exactly the OS error.
    EXPECT_EQ(error->causes, c.causes) << c.path;
  }
}

}  // namespace
}  // namespace kvostats
