/*
 * Finds the first thing wrong with a command line by reading it the way the parser does. The run
 * walks the arguments once from left to right and splits them into "--", long options,
 * short-letter clusters and stray words. Each option it finds goes through one check: the name
 * must be known, then the option must not repeat or clash with an earlier one, then the value must
 * pass its first validator. Unknown names get suggestions from the app's long names, ranked by
 * edit distance with a prefix fallback.
 */
#include "kvostats-cli/common/usage_error.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Damerau-Levenshtein distance in its restricted form (optimal string
// alignment): insertions, deletions, substitutions and swaps of two
// neighbouring characters cost one each.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row 0 and
  // column 0 cost one insertion or deletion per character.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap looks two characters back: for "jsno" against "json", at i=j=4 both pairs
      // cross-match and d[2][2]=0 gives d[4][4]=1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string in_quotes(std::string_view text) { return "'" + utf8_lossy(text) + "'"; }

// The parser's test for the first character of an option name.
bool starts_a_name(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }

std::string name_of(const CLI::Option& option) {
  if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
  return "-" + option.get_snames().front();
}

bool is_flag(const CLI::Option& option) { return option.get_items_expected_max() == 0; }

std::string suggestion(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Separators read as a list, e.g. {a,b,c}: at i=1 (2 != 3) comes ", ", at i=2 (3 == 3) comes "
    // or ", giving "'--a', '--b' or '--c'".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += "'--" + names[i] + "'";
  }
  // An empty list yields an empty string, so callers can append it unconditionally.
  return out.empty() ? out : "; did you mean " + out + "?";
}

class Scan {
 public:
  // Every long name of every option becomes a candidate for suggestions, in the app's option
  // order.
  explicit Scan(CLI::App& app) : app_(app) {
    for (const CLI::Option* option : app_.get_options()) {
      for (const std::string& name : option->get_lnames()) long_names_.push_back(name);
    }
  }

  std::optional<std::string> run(const std::vector<std::string>& args) {
    // After "--" every further argument is reported as unexpected.
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // next is the following argument, or null at the end; a handler that uses it as a value sets
      // took_next, and the skip below keeps it from being read as an option even when it starts
      // with a dash.
      const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
      std::optional<std::string> problem;
      bool took_next = false;
      if (options_ended) {
        problem = "unexpected argument " + in_quotes(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.size() > 2 && arg.starts_with("--") && starts_a_name(arg[2])) {
        problem = long_option(arg, next, took_next);
      } else if (arg.size() > 1 && arg[0] == '-' && starts_a_name(arg[1]) && !is_unknown_digit(arg[1])) {
        problem = short_options(arg, next, took_next);
      } else {
        problem = (arg.size() > 1 && arg[0] == '-' ? "unrecognized option " : "unexpected argument ") + in_quotes(arg);
      }
      // Only the first problem is reported; the scan stops there.
      if (problem) return problem;
      if (took_next) ++i;
    }
    return std::nullopt;
  }

 private:
  // A dash and a digit that names no option is a value to the parser.
  bool is_unknown_digit(char c) const {
    return c >= '0' && c <= '9' && find_short(c) == nullptr;
  }

  CLI::Option* find_long(const std::string& name) const {
    for (CLI::Option* option : app_.get_options()) {
      if (option->check_lname(name)) return option;
    }
    return nullptr;
  }

  CLI::Option* find_short(char c) const {
    for (CLI::Option* option : app_.get_options()) {
      if (option->check_sname(std::string(1, c))) return option;
    }
    return nullptr;
  }

  std::optional<std::string> long_option(const std::string& arg, const std::string* next, bool& took_next) {
    const std::size_t equals = arg.find('=');
    // The name runs from after "--" up to the first '=': "--from=5" has '=' at 6, so substr(2, 4)
    // gives "from".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    CLI::Option* option = find_long(name);
    if (option == nullptr) {
      // With no '=', substr(0, npos) is the whole argument, so the message quotes what was typed
      // minus any value.
      return "unrecognized option " + in_quotes(arg.substr(0, equals)) + suggestion(nearest_names(name, long_names_));
    }
    if (is_flag(*option)) {
      // A flag is on by being given; "--flag=no" does not turn it off.
      if (equals != std::string::npos) return "option '" + name_of(*option) + "' doesn't allow an argument";
      return given(*option, nullptr);
    }
    if (equals != std::string::npos) {
      const std::string value = arg.substr(equals + 1);
      return given(*option, &value);
    }
    // A value option without '=' takes the next argument whatever it looks like.
    if (next == nullptr) return "option '" + name_of(*option) + "' requires an argument";
    took_next = true;
    return given(*option, next);
  }

  // Flag letters combine ("-lj"); a letter that takes a value takes the rest
  // of the argument, or the next one. A letter that names nothing makes the
  // whole argument unknown, and often it is a long option with one dash.
  std::optional<std::string> short_options(const std::string& arg, const std::string* next, bool& took_next) {
    for (std::size_t j = 1; j < arg.size(); ++j) {
      CLI::Option* option = find_short(arg[j]);
      if (option == nullptr) {
        // The word runs from after the dash to the first '=' ("-from=x" gives "from"); with no
        // '=', npos - 1 is still past the end, so the rest of the argument is taken.
        const std::string word = arg.substr(1, arg.find('=') - 1);
        return "unrecognized option " + in_quotes(arg) + suggestion(nearest_names(word, long_names_));
      }
      if (is_flag(*option)) {
        // Each flag letter is recorded in turn, so "-ll" is reported as given more than once.
        if (auto problem = given(*option, nullptr)) return problem;
        continue;
      }
      // A value letter takes everything after it ("-fX" gives "X") and ends the argument.
      if (j + 1 < arg.size()) {
        const std::string value = arg.substr(j + 1);
        return given(*option, &value);
      }
      if (next == nullptr) return "option '" + name_of(*option) + "' requires an argument";
      took_next = true;
      return given(*option, next);
    }
    return std::nullopt;
  }

  std::optional<std::string> given(CLI::Option& option, const std::string* value) {
    if (std::find(seen_.begin(), seen_.end(), &option) != seen_.end()) {
      return "option '" + name_of(option) + "' given more than once";
    }
    for (const CLI::Option* earlier : seen_) {
      if (earlier->get_excludes().contains(&option)) {  // the parser records both directions
        return "options '" + name_of(*earlier) + "' and '" + name_of(option) + "' cannot be used together";
      }
    }
    // The option is recorded before its value is checked, and only after both the repeat and
    // exclusion tests pass.
    seen_.push_back(&option);
    if (value != nullptr) return check_value(option, *value);
    return std::nullopt;
  }

  // The strict validators of command_line.h answer with the form they accept.
  static std::optional<std::string> check_value(CLI::Option& option, const std::string& value) {
    CLI::Validator* validator = nullptr;
    try {
      validator = option.get_validator(0);
    } catch (const CLI::OptionNotFound&) {
      return std::nullopt;
    }
    // The validator gets a copy because it takes its argument by non-const reference; the message
    // quotes the value as typed.
    std::string copy = value;
    const std::string form = (*validator)(copy);
    // An empty answer means the validator accepted the value.
    if (form.empty()) return std::nullopt;
    return name_of(option) + " takes " + form + ", not " + in_quotes(value);
  }

  CLI::App& app_;
  std::vector<std::string> long_names_;
  std::vector<const CLI::Option*> seen_;
};

}  // namespace

std::vector<std::string> nearest_names(std::string_view typed, const std::vector<std::string>& names) {
  // Short texts allow one edit, longer ones two; best starts above the limit so the first name
  // within range always sets it.
  const std::size_t limit = typed.size() <= 3 ? 1 : 2;
  std::size_t best = limit + 1;
  std::vector<std::string> nearest;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(typed, name);
    if (distance > limit) continue;
    // A closer name drops the earlier ones: for "domainz", "domain" and "domains" are both at 1
    // and both kept.
    if (distance < best) {
      best = distance;
      nearest.clear();
    }
    if (distance == best) nearest.push_back(name);
  }
  // The prefix fallback runs only when nothing is near and at least 2 characters were typed:
  // "for-r" is 7 from "for-reseller" but begins it.
  if (!nearest.empty() || typed.size() < 2) return nearest;
  for (const std::string& name : names) {
    if (name.starts_with(typed)) nearest.push_back(name);
  }
  return nearest;
}

std::optional<std::string> describe_usage_error(CLI::App& app, const std::vector<std::string>& args) {
  // A new Scan per call starts with an empty record of options seen.
  return Scan(app).run(args);
}

}  // namespace kvostats
