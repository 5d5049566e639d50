// What is wrong with a command line that the parser refused, said the way GNU
// tools say it: an unknown option as typed with the nearest valid one, an
// option given twice, a missing or malformed value with the form it takes.
// Guarantees that it reads the arguments as the parser does (a value option
// takes the next argument whatever it looks like; flag letters combine).
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvostats {

/// The first problem of `args` (the arguments after the program name) in
/// their order, in plain words, or nothing when it finds none. Known options
/// are named by their first long name; the texts are:
///   "unrecognized option '<as typed>'" [+ "; did you mean '--<name>'?"]
///   "unexpected argument '<arg>'"
///   "option '--<name>' requires an argument"
///   "option '--<name>' doesn't allow an argument"
///   "option '--<name>' given more than once"
///   "options '--<a>' and '--<b>' cannot be used together"
///   "--<name> takes <form of its validator>, not '<value>'"
std::optional<std::string> describe_usage_error(CLI::App& app, const std::vector<std::string>& args);

/// The long option names (without "--") nearest to `typed`: those at the
/// smallest Damerau-Levenshtein distance, when that is at most 1 for a text
/// of up to 3 characters and at most 2 for a longer one; otherwise those that
/// `typed` (2 characters or more) begins. In the order of `names`.
std::vector<std::string> nearest_names(std::string_view typed, const std::vector<std::string>& names);

}  // namespace kvostats
