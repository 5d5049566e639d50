// The keys under which the digest counts repeated work: an SQL query's
// fingerprint, which a DBA would count as "the same query with other values",
// and an HTTP request's key, the path with the query values left out. Both
// run on every captured query of a store: one pass over the text, no regular
// expressions, output never longer than FINGERPRINT_MAX_BYTES, and valid
// UTF-8 whatever the input (an invalid sequence becomes U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvostats {

/// The longest fingerprint or request key, in bytes. A longer one is cut on a
/// character boundary and ends with "…" (U+2026), so texts that differ only
/// past that point group together; the group's example keeps the full text.
inline constexpr std::size_t FINGERPRINT_MAX_BYTES = 1024;

/// The fingerprint of an SQL query, read with MySQL's lexical rules:
/// - literals become "?": numbers (12, -1.5, 1e3, .5), texts in '…' or "…"
///   (with '' / "" doubling and backslash escapes), hexadecimal and bit
///   values (0xFF, X'FF', 0b101, B'101'), national texts (N'…'); a "?"
///   placeholder stays "?". A sign is part of the number after an operator,
///   "(", "," or at the start ("id = -1" reads as "id = ?").
/// - a list of literals after IN, VALUES or VALUE collapses to "(?+)",
///   and so do further rows of literals after VALUES ("in(?+)", "values(?+)");
///   NULL, TRUE, FALSE and DEFAULT count as literals inside such a list; a
///   list holding anything else (a call, a subquery, tuples) is kept, its
///   literals replaced one by one.
/// - comments (-- …, # …, /* … */) are dropped;
/// - letters outside quotes are lower-cased (ASCII only: keywords, table and
///   column names, which MySQL matches without case on most servers);
///   identifiers in backquotes are kept exactly as written, and so are
///   variables ("@v", "@@sql_mode", lower-cased) and qualified names ("t.5");
/// - tokens are joined by one blank, except none after "(" and ".", none
///   before ")", ",", "." and ";", and none between a name and "(":
///   "select count(*) from t where id = ? and x in(?+)".
/// Identifiers that hold digits stay as they are ("t1", "col_2").
std::string sql_fingerprint(std::string_view sql);
/// The same, appended to `appended_to`: no text of its own to allocate.
void sql_fingerprint(std::string_view sql, std::string& appended_to);

/// The key of an HTTP request "[METHOD ]path[?query][#fragment][ VERSION]":
/// the method (a run of capital letters and a blank at the start) and the path
/// as written, each query value replaced by "?" ("a=1&b=x" reads "a=?&b=?",
/// a parameter without "=" stays as it is), the fragment dropped, anything
/// after a blank that ends the target (" HTTP/1.1") kept.
std::string http_request_key(std::string_view request);
/// The same, appended to `appended_to`.
void http_request_key(std::string_view request, std::string& appended_to);

}  // namespace kvostats
