#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"

#include <algorithm>
#include <array>
#include <cstdint>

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
// invalid byte, to `out` (a std::string or a Text below), and moves `i` past it.
template <typename Out>
void copy_character(Out& out, std::string_view s, std::size_t& i) {
  const std::size_t n = sequence_length(s, i);
  if (n == 0) {
    out.append(REPLACEMENT);
    ++i;
    return;
  }
  out.append(s.substr(i, n));
  i += n;
}

// `out` cut to at most FINGERPRINT_MAX_BYTES on a character boundary, ending
// with the ellipsis.
template <typename Out>
void cut(Out& out) {
  const std::string_view written(out.data(), out.size());
  std::size_t keep = std::min(written.size(), FINGERPRINT_MAX_BYTES - ELLIPSIS.size());
  while (keep > 0 && keep < written.size() && (byte_at(written, keep) & 0xC0) == 0x80) --keep;
  out.resize(keep);
  out.append(ELLIPSIS);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What a query byte starts, looked up once per token rather than found by a
// chain of comparisons: every byte of every captured query passes here.
enum class Starts : std::uint8_t {
  Blank, Name, Digit, Dot, Quote, Backquote, Hash, Dash, Slash, At, Question, Open, Close, Comma, Semicolon, Other
};
constexpr std::array<Starts, 256> STARTS = [] {
  std::array<Starts, 256> table{};
  for (int c = 0; c < 256; ++c) {
    Starts kind = Starts::Other;
    if (c <= 0x20 || c == 0x7F) {
      kind = Starts::Blank;  // blanks and control characters only separate tokens
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80) {
      kind = Starts::Name;
    } else if (c >= '0' && c <= '9') {
      kind = Starts::Digit;
    } else {
      switch (c) {
        case '.': kind = Starts::Dot; break;
        case '\'': case '"': kind = Starts::Quote; break;
        case '`': kind = Starts::Backquote; break;
        case '#': kind = Starts::Hash; break;
        case '-': kind = Starts::Dash; break;
        case '/': kind = Starts::Slash; break;
        case '@': kind = Starts::At; break;
        case '?': kind = Starts::Question; break;
        case '(': kind = Starts::Open; break;
        case ')': kind = Starts::Close; break;
        case ',': kind = Starts::Comma; break;
        case ';': kind = Starts::Semicolon; break;
        default: break;
      }
    }
    table[c] = kind;
  }
  return table;
}();
Starts starts(char c) { return STARTS[static_cast<unsigned char>(c)]; }
bool is_name_byte(char c) {
  const Starts kind = starts(c);
  return kind == Starts::Name || kind == Starts::Digit;
}
// Name bytes of one byte each, lower-cased, and 0 for any other byte: a run
// of them is read and copied at once.
constexpr std::array<char, 256> ASCII_NAME_LOWER = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x80; ++c) {
    if (STARTS[c] == Starts::Name || STARTS[c] == Starts::Digit) table[c] = lower(static_cast<char>(c));
  }
  return table;
}();
bool is_ascii_name_byte(char c) { return ASCII_NAME_LOWER[static_cast<unsigned char>(c)] != 0; }

// The token last written, enough to tell the words and signs that change
// how the next token reads. It views the text given for the token (a part of
// the query, a constant, or a token already written), which stays as it is
// until the next token is read: a view costs two stores per token, a copy a
// loop.
class LastToken {
 public:
  void assign(std::string_view text) {
    text_ = text;
    as_written_ = false;
  }
  /// A word as written, read lower-cased.
  void assign_as_written(std::string_view text) {
    text_ = text;
    as_written_ = true;
  }
  /// Whether the token reads `text` (lower-case).
  bool operator==(std::string_view text) const {
    if (!as_written_) return text_ == text;
    return text_.size() == text.size() &&
           std::equal(text_.begin(), text_.end(), text.begin(), [](char a, char b) { return lower(a) == b; });
  }

 private:
  std::string_view text_;
  bool as_written_ = false;
};

// Text written within a fixed room, so that a token costs no allocation and
// no growth check beyond one comparison. Each writer below stays within its
// room by construction (a token is cut past the cap, and nothing is written
// to a text already past it); past the room a write would be cut short.
template <std::size_t Room>
class Text {
 public:
  std::size_t size() const { return size_; }
  const char* data() const { return bytes_.data(); }
  std::string_view view() const { return {bytes_.data(), size_}; }
  void clear() { size_ = 0; }
  /// Never grows the text.
  void resize(std::size_t size) { size_ = std::min(size_, size); }
  void push(char c) {
    if (size_ < Room) bytes_[size_++] = c;
  }
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Room - size_);
    if (n <= 8) {
      // Most tokens are this short: a few stores, not a call to memmove.
      for (std::size_t k = 0; k < n; ++k) bytes_[size_ + k] = text[k];
    } else {
      std::copy_n(text.data(), n, bytes_.data() + size_);
    }
    size_ += n;
  }
  void append_lower(std::string_view text) {
    const std::size_t n = std::min(text.size(), Room - size_);
    std::transform(text.data(), text.data() + n, bytes_.data() + size_, lower);
    size_ += n;
  }
  /// Where the next byte goes, for a writer that knows its bytes fit; they
  /// become the text's with extend().
  char* tail() { return bytes_.data() + size_; }
  void extend(std::size_t n) { size_ = std::min(size_ + n, Room); }

 private:
  std::array<char, Room> bytes_;  // written before read: no need to clear
  std::size_t size_ = 0;
};

// A token is followed while it fits in the output and cut one character
// past it (a character is at most 4 bytes, a quoted name adds its two
// backquotes); a held list takes a token while it fits, and the output takes
// a token or a held list while it fits. Each room holds the most its writers
// can put there.
constexpr std::size_t TOKEN_ROOM = FINGERPRINT_MAX_BYTES + 8;
constexpr std::size_t HELD_ROOM = FINGERPRINT_MAX_BYTES + 1 + TOKEN_ROOM;
constexpr std::size_t OUT_ROOM = FINGERPRINT_MAX_BYTES + HELD_ROOM + 8;

enum class Token { None, Word, Literal, QuotedName, Open, Close, Comma, Dot, Semicolon, Operator };
constexpr std::size_t TOKEN_KINDS = 10;

// Whether a blank goes between a token of the first kind and one of the
// second: none after "(" and ".", none before ")", ",", "." and ";", none
// between a name and "(". Looked up once per token.
constexpr auto BLANK_BETWEEN = [] {
  std::array<std::array<bool, TOKEN_KINDS>, TOKEN_KINDS> table{};
  for (std::size_t p = 0; p < TOKEN_KINDS; ++p) {
    for (std::size_t k = 0; k < TOKEN_KINDS; ++k) {
      const auto prev = static_cast<Token>(p);
      const auto kind = static_cast<Token>(k);
      table[p][k] = prev != Token::None && prev != Token::Open && prev != Token::Dot && kind != Token::Close &&
                    kind != Token::Comma && kind != Token::Dot && kind != Token::Semicolon &&
                    !(kind == Token::Open && (prev == Token::Word || prev == Token::QuotedName));
    }
  }
  return table;
}();

// One pass over the query: each token is read, replaced when it is a literal,
// and written with the blank that the joining rule puts before it. A list
// after IN or VALUES is held aside while it holds only literals, so that a
// list of ten thousand values never fills the output before it collapses.
class Fingerprinter {
 public:
  explicit Fingerprinter(std::string_view sql) : s_(sql) {}

  /// The fingerprint; valid as long as the fingerprinter.
  std::string_view run() {
    while (!full_) {
      // Blanks and control characters only separate tokens.
      while (i_ < s_.size() && starts(s_[i_]) == Starts::Blank) ++i_;
      if (i_ >= s_.size()) break;
      step();
    }
    if (list_.active) flush_list();
    if (full_) cut(out_);
    return out_.view();
  }

 private:
  struct List {
    bool active = false;
    std::size_t depth = 0;       // nesting depth inside the list's "("
    std::size_t rewrite_at = 0;  // where "(?+)" goes when the list collapses
    bool values = false;         // rows after VALUES may follow
    bool next_row = false;       // a further row after a collapsed VALUES row
    bool any_literal = false;
    Text<HELD_ROOM> held;        // the list as it would be written, "(" on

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

  [[gnu::always_inline]] void step() {
    const char c = s_[i_];
    switch (starts(c)) {
      case Starts::Blank:
        ++i_;
        return;
      case Starts::Hash:
        line_comment();
        return;
      case Starts::Dash:
        if (at(i_ + 1) == '-' && static_cast<unsigned char>(at(i_ + 2)) <= 0x20) {
          line_comment();
        } else {
          op();
        }
        return;
      case Starts::Slash:
        if (at(i_ + 1) == '*') {
          const std::size_t end = s_.find("*/", i_ + 2);
          i_ = end == std::string_view::npos ? s_.size() : end + 2;
        } else {
          op();
        }
        return;
      case Starts::Quote:
        skip_quoted(c);
        literal();
        return;
      case Starts::Backquote:
        quoted_name();
        return;
      case Starts::Digit:
        if (prev_ != Token::Dot) {
          number();
        } else {
          word();
        }
        return;
      case Starts::Dot:
        if (is_digit(at(i_ + 1)) && !follows_name()) {
          number();
        } else {
          ++i_;
          emit(Token::Dot, ".");
        }
        return;
      case Starts::Name:
        word();
        return;
      case Starts::At:
        if (is_name_byte(at(i_ + 1)) || at(i_ + 1) == '@') {
          word();
        } else {
          op();
        }
        return;
      case Starts::Question:
        ++i_;
        literal();
        return;
      case Starts::Open:
        ++i_;
        open();
        return;
      case Starts::Close:
        ++i_;
        close();
        return;
      case Starts::Comma:
        ++i_;
        emit(Token::Comma, ",");
        return;
      case Starts::Semicolon:
        ++i_;
        emit(Token::Semicolon, ";");
        return;
      case Starts::Other:
        op();
        return;
    }
  }

  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void line_comment() {
    const std::size_t end = s_.find('\n', i_);
    i_ = end == std::string_view::npos ? s_.size() : end;
  }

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
    token_.clear();
    token_.push('`');
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '`') {
        ++i_;
        if (at(i_) != '`') break;
        ++i_;
        if (room()) token_.append("``");
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        if (room()) {
          copy_character(token_, s_, i_);
        } else {
          ++i_;
        }
      } else {
        ++i_;
        if (room()) token_.push(c);
      }
    }
    token_.push('`');
    emit(Token::QuotedName, token_.view());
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
      i_ = decimal_end(i_);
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
      if (list_.active) {
        list_.held.resize(last_start_);
      } else {
        out_.resize(last_start_);
      }
      prev_ = before_last_;
    }
    literal();
  }

  // A name or keyword. Most are a run of ASCII name bytes, written
  // lower-cased straight from the query; the others go through word_held.
  [[gnu::always_inline]] void word() {
    if (!list_.active && !full_ && plain_word()) return;
    std::size_t end = i_;
    while (end < s_.size() && is_ascii_name_byte(s_[end])) ++end;
    const std::size_t length = end - i_;
    if (length == 0 || length > FINGERPRINT_MAX_BYTES || (end < s_.size() && is_name_byte(s_[end]))) {
      word_held();
      return;
    }
    const std::string_view name = s_.substr(i_, length);
    i_ = end;
    word_read(name, true);
  }

  // The commonest token of all, a plain name or keyword outside a held list,
  // lower-cased into the output as it is read: what emit() would write for
  // it. False, with nothing written, for any other word.
  [[gnu::always_inline]] bool plain_word() {
    const bool blank = BLANK_BETWEEN[static_cast<std::size_t>(prev_)][static_cast<std::size_t>(Token::Word)];
    // The output is within the cap, and its room holds a name past the cap.
    char* const to = out_.tail() + (blank ? 1 : 0);
    const std::size_t limit = std::min(s_.size(), i_ + FINGERPRINT_MAX_BYTES + 1);
    std::size_t end = i_;
    while (end < limit) {
      const char c = ASCII_NAME_LOWER[static_cast<unsigned char>(s_[end])];
      if (c == 0) break;
      to[end - i_] = c;
      ++end;
    }
    const std::size_t length = end - i_;
    if (length == 0 || length > FINGERPRINT_MAX_BYTES || (end < s_.size() && is_name_byte(s_[end]))) return false;
    // X'FF', B'101' and N'text' are literals.
    if (length == 1 && (to[0] == 'x' || to[0] == 'b' || to[0] == 'n') && at(end) == '\'') return false;
    last_start_ = out_.size();
    if (blank) to[-1] = ' ';
    out_.extend(length + (blank ? 1 : 0));
    if (out_.size() > FINGERPRINT_MAX_BYTES) full_ = true;
    before_last_ = prev_;
    last_text_.assign({to, length});
    prev_ = Token::Word;
    i_ = end;
    return true;
  }

  // A name with "@" or "@@" in front (a variable: "@v", "@@sql_mode"),
  // other characters or past the cap: copied as it is read.
  void word_held() {
    token_.clear();
    while (at(i_) == '@') {
      if (room()) token_.push('@');
      ++i_;
    }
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
      while (end < s_.size() && is_ascii_name_byte(s_[end])) ++end;
      const std::size_t fits = room() ? FINGERPRINT_MAX_BYTES + 1 - token_.size() : 0;
      token_.append_lower(s_.substr(i_, std::min(end - i_, fits)));
      i_ = end;
    }
    word_read(token_.view(), false);
  }

  // What a word read as `name` (lower-cased already unless `as_written`) is.
  void word_read(std::string_view name, bool as_written) {
    const auto is = [&](std::string_view word) {
      return name.size() == word.size() &&
             std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) { return lower(a) == b; });
    };
    // X'FF', B'101' and N'text': a literal with a one-letter prefix.
    if (name.size() == 1 && (is("x") || is("b") || is("n")) && at(i_) == '\'') {
      skip_quoted('\'');
      literal();
      return;
    }
    if (list_.active && list_.depth == 1) {
      for (const std::string_view word : {"null", "true", "false", "default"}) {
        if (is(word)) {
          literal_in_list(word);
          return;
        }
      }
    }
    if (as_written) {
      emit<true>(Token::Word, name);
    } else {
      emit(Token::Word, name);
    }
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
    if (const std::size_t end = plain_list_end(); end != 0) {
      // As the list's own tokens would leave it when its ")" collapses it.
      i_ = end;
      before_last_ = list_.any_literal ? Token::Comma : Token::Open;
      list_.any_literal = true;
      prev_ = Token::Literal;
      close();
    }
  }

  // Where a list of plain literals (numbers, texts in quotes, "?") that
  // starts at i_ ends, past its ")"; 0 when the list holds anything else.
  // Such lists are most of the bytes of many queries: they are passed over
  // in one go rather than token by token. any_literal tells whether there
  // was more than one.
  std::size_t plain_list_end() {
    const std::size_t start = i_;
    std::size_t k = i_;
    const auto blanks = [&] {
      while (k < s_.size() && starts(s_[k]) == Starts::Blank) ++k;
    };
    std::size_t items = 0;
    for (;;) {
      blanks();
      if (k >= s_.size()) return 0;
      const char c = s_[k];
      if (c == '\'' || c == '"') {
        i_ = k;
        skip_quoted(c);
        k = i_;
        i_ = start;
      } else if (c == '?') {
        ++k;
      } else if (is_digit(c) || (c == '.' && is_digit(at(k + 1)))) {
        // Hexadecimal and bit values are read token by token.
        if (c == '0' && (lower(at(k + 1)) == 'x' || lower(at(k + 1)) == 'b')) return 0;
        k = decimal_end(k);
      } else {
        return 0;
      }
      ++items;
      blanks();
      if (k >= s_.size()) return 0;
      if (s_[k] == ')') break;
      if (s_[k] != ',') return 0;
      ++k;
    }
    list_.any_literal = items > 1;
    return k + 1;
  }

  // The end of the decimal number that starts at s_[k]: digits, a fraction,
  // an exponent.
  std::size_t decimal_end(std::size_t k) const {
    while (is_digit(at(k))) ++k;
    if (at(k) == '.') {
      ++k;
      while (is_digit(at(k))) ++k;
    }
    const std::size_t sign = at(k + 1) == '+' || at(k + 1) == '-' ? 1 : 0;
    if ((at(k) == 'e' || at(k) == 'E') && is_digit(at(k + 1 + sign))) {
      k += 1 + sign;
      while (is_digit(at(k))) ++k;
    }
    return k;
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
    write_raw(list_.held.view());
    list_.reset();
  }

  void op() {
    static constexpr std::string_view LONG_OPERATORS[] = {"<=>", "->>", ">=", "<=", "<>", "!=", ":=",
                                                          "||",  "&&",  "<<", ">>", "->"};
    const char c = s_[i_];
    if (c == '<' || c == '>' || c == '-' || c == '!' || c == ':' || c == '|' || c == '&') {
      for (const std::string_view o : LONG_OPERATORS) {
        if (s_.substr(i_, o.size()) == o) {
          i_ += o.size();
          emit(Token::Operator, o);
          return;
        }
      }
    }
    const std::size_t start = i_++;
    emit(Token::Operator, s_.substr(start, 1));
  }

  // Writes a token with the blank the joining rule gives it, lower-cased
  // when `Lower`. Inside a held list only literals, commas and signs keep it
  // held.
  template <bool Lower = false>
  [[gnu::always_inline]] void emit(Token kind, std::string_view text) {
    if (list_.active && list_.depth == 1 && kind != Token::Literal && kind != Token::Comma && kind != Token::Open &&
        !(kind == Token::Operator && (text == "-" || text == "+"))) {
      flush_list();
    }
    if (full_) return;
    const bool blank = BLANK_BETWEEN[static_cast<std::size_t>(prev_)][static_cast<std::size_t>(kind)];
    if (list_.active) {
      last_start_ = list_.held.size();
      // A held list past the cap is only followed to its end: it collapses
      // or fills the output when written.
      if (list_.held.size() <= FINGERPRINT_MAX_BYTES) write(list_.held, blank, text, Lower);
    } else {
      last_start_ = out_.size();
      if (kind == Token::Comma) comma_at_ = last_start_;
      write(out_, blank, text, Lower);
      if (out_.size() > FINGERPRINT_MAX_BYTES) full_ = true;
    }
    before_last_ = prev_;
    if (Lower) {
      last_text_.assign_as_written(text);
    } else {
      last_text_.assign(text);
    }
    prev_ = kind;
  }

  template <std::size_t Room>
  static void write(Text<Room>& into, bool blank, std::string_view text, bool lower) {
    if (blank) into.push(' ');
    if (lower) {
      into.append_lower(text);
    } else {
      into.append(text);
    }
  }

  void write_raw(std::string_view text) {
    out_.append(text);
    if (out_.size() > FINGERPRINT_MAX_BYTES) full_ = true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Text<OUT_ROOM> out_;
  Text<TOKEN_ROOM> token_;
  bool full_ = false;
  Token prev_ = Token::None;
  Token before_last_ = Token::None;
  std::size_t last_start_ = 0;
  LastToken last_text_;
  List list_;
  std::size_t values_end_ = std::string::npos;  // just after a collapsed VALUES row
  std::size_t comma_at_ = std::string::npos - 1;
};

}  // namespace

std::string sql_fingerprint(std::string_view sql) { return std::string(Fingerprinter(sql).run()); }

void sql_fingerprint(std::string_view sql, std::string& appended_to) { appended_to += Fingerprinter(sql).run(); }

std::string http_request_key(std::string_view request) {
  std::string key;
  http_request_key(request, key);
  return key;
}

void http_request_key(std::string_view request, std::string& appended_to) {
  // Each step below writes at most a character (4 bytes) to a key that is
  // not yet past the cap.
  Text<FINGERPRINT_MAX_BYTES + 4> out;
  std::size_t i = 0;
  while (i < request.size() && request[i] >= 'A' && request[i] <= 'Z') ++i;
  if (i == 0 || i >= request.size() || request[i] != ' ') i = 0;
  enum class Part { Path, Name, Value, Fragment, Rest } part = Part::Path;
  const auto copy = [&](std::size_t& k) {
    if (static_cast<unsigned char>(request[k]) >= 0x80) {
      copy_character(out, request, k);
    } else {
      out.push(request[k++]);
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
      out.append("=?");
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
  appended_to += out.view();
}

}  // namespace kvostats
