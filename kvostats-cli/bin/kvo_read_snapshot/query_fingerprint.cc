#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"

#include <algorithm>
#include <array>

namespace kvostats {
namespace {

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view REPLACEMENT = "\uFFFD";

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the valid UTF-8 sequence that starts at s[i], a byte of 0x80 or
// more; 0 when the bytes there are no such sequence.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const unsigned char c = byte_at(s, i);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;  // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size() || byte_at(s, i + 1) < low || byte_at(s, i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte_at(s, i + k) < 0x80 || byte_at(s, i + k) > 0xBF) return 0;
  }
  return n;
}

// Appends the character at s[i] (a byte of 0x80 or more), or U+FFFD for an
// invalid byte, and moves `i` past it.
void copy_character(std::string& out, std::string_view s, std::size_t& i) {
  const std::size_t n = sequence_length(s, i);
  if (n == 0) {
    out += REPLACEMENT;
    ++i;
    return;
  }
  out.append(s.substr(i, n));
  i += n;
}

// `out` cut to at most FINGERPRINT_MAX_BYTES on a character boundary, ending
// with the ellipsis.
void cut(std::string& out) {
  std::size_t keep = std::min(out.size(), FINGERPRINT_MAX_BYTES - ELLIPSIS.size());
  while (keep > 0 && (byte_at(out, keep) & 0xC0) == 0x80) --keep;
  out.resize(keep);
  out += ELLIPSIS;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that may be part of a name: every query byte is classified, so by a
// table rather than a chain of comparisons.
constexpr std::array<bool, 256> NAME_BYTES = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$' || c >= 0x80;
  }
  return table;
}();
bool is_name_byte(char c) { return NAME_BYTES[static_cast<unsigned char>(c)]; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first bytes of the token last written, enough to tell the words and
// signs that change how the next token reads; held without allocating.
class ShortText {
 public:
  void assign(std::string_view text) {
    size_ = std::min(text.size(), bytes_.size());
    std::copy_n(text.data(), size_, bytes_.data());
  }
  bool operator==(std::string_view text) const { return std::string_view(bytes_.data(), size_) == text; }

 private:
  std::array<char, 8> bytes_{};
  std::size_t size_ = 0;
};

enum class Token { None, Word, Literal, QuotedName, Open, Close, Comma, Dot, Semicolon, Operator };

// One pass over the query: each token is read, replaced when it is a literal,
// and written with the blank that the joining rule puts before it. A list
// after IN or VALUES is held aside while it holds only literals, so that a
// list of ten thousand values never fills the output before it collapses.
class Fingerprinter {
 public:
  explicit Fingerprinter(std::string_view sql) : s_(sql) {}

  std::string run() {
    out_.reserve(std::min(s_.size() + 8, FINGERPRINT_MAX_BYTES));
    while (i_ < s_.size() && !full_) step();
    if (list_.active) flush_list();
    if (full_) cut(out_);
    return std::move(out_);
  }

 private:
  struct List {
    bool active = false;
    std::size_t depth = 0;       // nesting depth inside the list's "("
    std::size_t rewrite_at = 0;  // where "(?+)" goes when the list collapses
    bool values = false;         // rows after VALUES may follow
    bool next_row = false;       // a further row after a collapsed VALUES row
    bool any_literal = false;
    std::string held;            // the list as it would be written, "(" on

    // Ends the list; the held text's buffer stays for the next list, since a
    // query may hold thousands of them.
    void reset() {
      active = false;
      depth = 0;
      rewrite_at = 0;
      values = false;
      next_row = false;
      any_literal = false;
      held.clear();
    }
  };

  void step() {
    const char c = s_[i_];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      ++i_;  // blanks and control characters only separate tokens
    } else if (c == '#' || (c == '-' && at(i_ + 1) == '-' && static_cast<unsigned char>(at(i_ + 2)) <= 0x20)) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    } else if (c == '/' && at(i_ + 1) == '*') {
      const std::size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
    } else if (c == '\'' || c == '"') {
      skip_quoted(c);
      literal();
    } else if (c == '`') {
      quoted_name();
    } else if ((is_digit(c) && prev_ != Token::Dot) || (c == '.' && is_digit(at(i_ + 1)) && !follows_name())) {
      number();
    } else if (is_name_byte(c) || (c == '@' && (is_name_byte(at(i_ + 1)) || at(i_ + 1) == '@'))) {
      word();
    } else if (c == '?') {
      ++i_;
      literal();
    } else if (c == '(') {
      ++i_;
      open();
    } else if (c == ')') {
      ++i_;
      close();
    } else if (c == ',') {
      ++i_;
      emit(Token::Comma, ",");
    } else if (c == '.') {
      ++i_;
      emit(Token::Dot, ".");
    } else if (c == ';') {
      ++i_;
      emit(Token::Semicolon, ";");
    } else {
      op();
    }
  }

  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  // Whether a "." here qualifies a name ("t.5": the column named 5 of t,
  // since names may start with digits) rather than starting a number (".5").
  bool follows_name() const {
    if (i_ == 0) return false;
    const char before = s_[i_ - 1];
    return is_name_byte(before) || before == '`' || before == ')';
  }

  // Past a text in `quote`s: doubled quotes and backslash escapes stay inside.
  void skip_quoted(char quote) {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '\\') {
        ++i_;
      } else if (c == quote) {
        if (at(i_) != quote) return;
        ++i_;
      }
    }
  }

  void quoted_name() {
    token_.assign(1, '`');
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '`') {
        ++i_;
        if (at(i_) != '`') break;
        ++i_;
        if (room()) token_ += "``";
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        if (room()) {
          copy_character(token_, s_, i_);
        } else {
          ++i_;
        }
      } else {
        ++i_;
        if (room()) token_ += c;
      }
    }
    token_ += '`';
    emit(Token::QuotedName, token_);
  }

  // A token longer than the whole output can hold is not copied further:
  // writing it fills the output anyway.
  bool room() const { return token_.size() <= FINGERPRINT_MAX_BYTES; }

  void number() {
    const std::size_t start = i_;
    if (s_[i_] == '0' && (at(i_ + 1) == 'x' || at(i_ + 1) == 'X') && is_hex_digit(at(i_ + 2))) {
      i_ += 2;
      while (is_hex_digit(at(i_))) ++i_;
    } else if (s_[i_] == '0' && (at(i_ + 1) == 'b' || at(i_ + 1) == 'B') && (at(i_ + 2) == '0' || at(i_ + 2) == '1')) {
      i_ += 2;
      while (at(i_) == '0' || at(i_) == '1') ++i_;
    } else {
      while (is_digit(at(i_))) ++i_;
      if (at(i_) == '.') {
        ++i_;
        while (is_digit(at(i_))) ++i_;
      }
      const std::size_t sign = at(i_ + 1) == '+' || at(i_ + 1) == '-' ? 1 : 0;
      if ((at(i_) == 'e' || at(i_) == 'E') && is_digit(at(i_ + 1 + sign))) {
        i_ += 1 + sign;
        while (is_digit(at(i_))) ++i_;
      }
    }
    // "1abc" and "0xZZ" are names that start with digits.
    if (i_ < s_.size() && is_name_byte(s_[i_]) && s_[i_] != '$') {
      i_ = start;
      word();
      return;
    }
    // A sign just written where an operand is due belongs to the number.
    if (prev_ == Token::Operator && (last_text_ == "-" || last_text_ == "+") &&
        (before_last_ == Token::None || before_last_ == Token::Operator || before_last_ == Token::Open ||
         before_last_ == Token::Comma)) {
      target().resize(last_start_);
      prev_ = before_last_;
    }
    literal();
  }

  // A name or keyword; "@" and "@@" in front make a variable ("@v", "@@sql_mode").
  void word() {
    token_.clear();
    while (at(i_) == '@') token_ += s_[i_++];
    while (i_ < s_.size() && is_name_byte(s_[i_])) {
      if (static_cast<unsigned char>(s_[i_]) >= 0x80) {
        if (room()) {
          copy_character(token_, s_, i_);
        } else {
          ++i_;
        }
        continue;
      }
      // A run of ASCII name bytes is copied at once, as far as there is room.
      std::size_t end = i_ + 1;
      while (end < s_.size() && is_name_byte(s_[end]) && static_cast<unsigned char>(s_[end]) < 0x80) ++end;
      const std::size_t fits = room() ? FINGERPRINT_MAX_BYTES + 1 - token_.size() : 0;
      const std::size_t copied = std::min(end - i_, fits);
      const std::size_t from = token_.size();
      token_.resize(from + copied);
      std::transform(s_.begin() + static_cast<std::ptrdiff_t>(i_), s_.begin() + static_cast<std::ptrdiff_t>(i_ + copied),
                     token_.begin() + static_cast<std::ptrdiff_t>(from), lower);
      i_ = end;
    }
    // X'FF', B'101' and N'text': a literal with a one-letter prefix.
    if (token_.size() == 1 && (token_[0] == 'x' || token_[0] == 'b' || token_[0] == 'n') && at(i_) == '\'') {
      skip_quoted('\'');
      literal();
      return;
    }
    if (list_.active && list_.depth == 1 &&
        (token_ == "null" || token_ == "true" || token_ == "false" || token_ == "default")) {
      literal_in_list(token_);
      return;
    }
    emit(Token::Word, token_);
  }

  void literal() {
    if (list_.active && list_.depth == 1) {
      literal_in_list("?");
      return;
    }
    emit(Token::Literal, "?");
  }

  void literal_in_list(std::string_view text) {
    list_.any_literal = true;
    emit(Token::Literal, text);
  }

  void open() {
    if (list_.active) {
      ++list_.depth;
      flush_list();  // a nested "(": a subquery or an expression, not a list of values
      emit(Token::Open, "(");
      return;
    }
    const bool after_list_word = prev_ == Token::Word && (last_text_ == "in" || last_text_ == "values" ||
                                                          last_text_ == "value");
    const bool next_row = prev_ == Token::Comma && values_end_ == comma_at_;
    if (!after_list_word && !next_row) {
      emit(Token::Open, "(");
      return;
    }
    list_.reset();
    list_.active = true;
    list_.depth = 1;
    list_.values = next_row || !(last_text_ == "in");
    list_.next_row = next_row;
    list_.rewrite_at = next_row ? values_end_ : out_.size();
    // The separator before "(" stays in the output; the list is held.
    emit(Token::Open, "(");
  }

  void close() {
    if (list_.active && list_.depth == 1 && list_.any_literal && prev_ != Token::Comma) {
      const bool values = list_.values;
      const bool next_row = list_.next_row;
      out_.resize(list_.rewrite_at);
      list_.reset();
      // A further row of values joins the one already collapsed.
      if (!next_row) write_raw("(?+)");
      prev_ = Token::Close;
      last_text_.assign(")");
      if (values) values_end_ = out_.size();
      return;
    }
    if (list_.active) flush_list();
    emit(Token::Close, ")");
  }

  // The list turned out not to be one of plain values: what was held is
  // written as it stands.
  void flush_list() {
    write_raw(list_.held);
    list_.reset();
  }

  void op() {
    static constexpr std::string_view LONG_OPERATORS[] = {"<=>", "->>", ">=", "<=", "<>", "!=", ":=",
                                                          "||",  "&&",  "<<", ">>", "->"};
    for (const std::string_view o : LONG_OPERATORS) {
      if (s_.substr(i_, o.size()) == o) {
        i_ += o.size();
        emit(Token::Operator, o);
        return;
      }
    }
    const std::size_t start = i_++;
    emit(Token::Operator, s_.substr(start, 1));
  }

  std::string& target() { return list_.active ? list_.held : out_; }

  // Writes a token with the blank the joining rule gives it. Inside a held
  // list only literals, commas and signs keep it held.
  void emit(Token kind, std::string_view text) {
    const bool sign = kind == Token::Operator && (text == "-" || text == "+");
    if (list_.active && list_.depth == 1 && kind != Token::Literal && kind != Token::Comma && kind != Token::Open &&
        !sign) {
      flush_list();
    }
    if (full_) return;
    const bool blank = prev_ != Token::None && prev_ != Token::Open && prev_ != Token::Dot &&
                       kind != Token::Close && kind != Token::Comma && kind != Token::Dot &&
                       kind != Token::Semicolon &&
                       !(kind == Token::Open && (prev_ == Token::Word || prev_ == Token::QuotedName));
    std::string& into = target();
    const std::size_t start = into.size();
    // A held list past the cap is only followed to its end: it collapses or
    // fills the output when written.
    if (!list_.active || into.size() <= FINGERPRINT_MAX_BYTES) {
      if (blank) into += ' ';
      into += text;
    }
    if (kind == Token::Comma && !list_.active) comma_at_ = start;
    before_last_ = prev_;
    last_start_ = start;
    last_text_.assign(text);
    prev_ = kind;
    if (out_.size() > FINGERPRINT_MAX_BYTES) full_ = true;
  }

  void write_raw(std::string_view text) {
    out_ += text;
    if (out_.size() > FINGERPRINT_MAX_BYTES) full_ = true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string out_;
  std::string token_;
  bool full_ = false;
  Token prev_ = Token::None;
  Token before_last_ = Token::None;
  std::size_t last_start_ = 0;
  ShortText last_text_;
  List list_;
  std::size_t values_end_ = std::string::npos;  // just after a collapsed VALUES row
  std::size_t comma_at_ = std::string::npos - 1;
};

}  // namespace

std::string sql_fingerprint(std::string_view sql) { return Fingerprinter(sql).run(); }

std::string http_request_key(std::string_view request) {
  std::string out;
  out.reserve(std::min(request.size() + 8, FINGERPRINT_MAX_BYTES));
  std::size_t i = 0;
  while (i < request.size() && request[i] >= 'A' && request[i] <= 'Z') ++i;
  if (i == 0 || i >= request.size() || request[i] != ' ') i = 0;
  enum class Part { Path, Name, Value, Fragment, Rest } part = Part::Path;
  const auto copy = [&](std::size_t& k) {
    if (static_cast<unsigned char>(request[k]) >= 0x80) {
      copy_character(out, request, k);
    } else {
      out += request[k++];
    }
  };
  std::size_t k = 0;
  while (k < request.size() && out.size() <= FINGERPRINT_MAX_BYTES) {
    const char c = request[k];
    if (k < i + 1 && i > 0) {  // the method and its blank
      copy(k);
      continue;
    }
    if (part != Part::Rest && c == ' ') {
      part = Part::Rest;
    } else if (part != Part::Rest && part != Part::Fragment && c == '#') {
      part = Part::Fragment;
      ++k;
      continue;
    } else if (part == Part::Path && c == '?') {
      part = Part::Name;
      if (k + 1 >= request.size() || request[k + 1] == '#' || request[k + 1] == ' ') {
        ++k;  // an empty query says nothing
        continue;
      }
    } else if (part == Part::Name && c == '=') {
      out += "=?";
      part = Part::Value;
      ++k;
      continue;
    } else if (part == Part::Value && c == '&') {
      part = Part::Name;
    }
    if (part == Part::Value || part == Part::Fragment) {
      ++k;
      continue;
    }
    copy(k);
  }
  if (out.size() > FINGERPRINT_MAX_BYTES) cut(out);
  return out;
}

}  // namespace kvostats
