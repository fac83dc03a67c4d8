// A word that stands where a subcommand belongs but names none: the usage error
// that names it, with the subcommand it is most likely a slip for.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// The usage error for the first word of `args` (the program path first) that
// stands where `app` or one of its subcommands expects a subcommand and names
// none of them; none when there is no such word.
std::optional<CLI::ParseError> find_unknown_subcommand(const CLI::App& app, const std::vector<std::string>& args);

// Of `names`, the one that `word` is close to: at most one letter in three
// left out, added, changed or swapped with its neighbour, letter case aside;
// the first of the closest. None when no name is that close.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names);

}  // namespace tovik
