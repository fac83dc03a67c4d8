/*
 * Walks the raw words of a command line down the tree of defined subcommands and builds a usage
 * error for the first word that should name a subcommand but does not. At each level it steps over
 * options and their separate values, descends on an exact name match, and stops at a command
 * without subcommands. When a word matches nothing, the names defined at that level are compared
 * with it by edit distance, and the nearest one within the limit is added to the message. Nothing
 * is stored between calls.
 */
#include "cli/unknown_subcommand.hpp"

#include <algorithm>
#include <cstddef>

namespace tovik {

namespace {

// Works on ASCII letters alone and without the locale; other bytes, such as those of UTF-8 text,
// pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits that turn `a` into `b`: letters left out, added or changed, and two
// neighbouring letters swapped, each one edit.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One extra row and column stand for the empty prefix, so at(i, j) is the cost of turning the
    // first i bytes of `a` into the first j bytes of `b`.
    const std::size_t rows = a.size() + 1;
    const std::size_t cols = b.size() + 1;
    std::vector<std::size_t> d(rows * cols);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * cols + j]; };
    // Reaching an empty prefix takes one removal per byte, and starting from one takes one
    // addition per byte. These borders feed every later cell.
    for (std::size_t i = 0; i < rows; ++i) at(i, 0) = i;
    for (std::size_t j = 0; j < cols; ++j) at(0, j) = j;
    for (std::size_t i = 1; i < rows; ++i) {
        for (std::size_t j = 1; j < cols; ++j) {
            const std::size_t change = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            // A swap costs one edit on top of the cell two back in both directions: "isntall" to
            // "install" is 1, where plain changes would give 2. The i > 1 and j > 1 tests must
            // come first, since the indices are unsigned.
            if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
                ascii_lower(a[i - 2]) == ascii_lower(b[j - 1]))
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(rows - 1, cols - 1);
}

std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
    std::vector<const CLI::App*> out;
    // The filter overload lists the subcommands that are defined; the one without arguments would
    // give only those selected by parsing. The cast reaches the non-const overload, and the app is
    // only read.
    for (const CLI::App* sub : const_cast<CLI::App&>(app).get_subcommands([](CLI::App*) { return true; }))
        out.push_back(sub);
    return out;
}

CLI::ParseError unknown_subcommand_error(const CLI::App& app, bool top_level, const std::string& word) {
    std::vector<std::string> names;
    for (const CLI::App* sub : subcommands_of(app)) names.push_back(sub->get_name());
    std::string message = top_level ? "Unknown subcommand: " + word
                                    : "Unknown subcommand of " + app.get_name() + ": " + word;
    // For example, "isntall" at the top level with `install` defined gives "Unknown subcommand:
    // isntall (did you mean install?)". Without a close name the message ends after the word.
    if (auto meant = closest_name(word, names)) message += " (did you mean " + *meant + "?)";
    return CLI::ParseError(message, CLI::ExitCodes::ExtrasError);
}

}  // namespace

std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names) {
    // Integer division with a floor of one: words of up to 5 bytes may differ by 1 edit, 6 to 8
    // bytes by 2, 9 to 11 by 3.
    const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
    std::optional<std::string> best;
    // Starting one above the limit lets the single strict comparison below both reject names that
    // are too far and keep the earlier name on a tie.
    std::size_t best_distance = allowed + 1;
    for (const auto& name : names) {
        const std::size_t distance = edit_distance(word, name);
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::optional<CLI::ParseError> find_unknown_subcommand(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    // Starts at 1 because args[0] is the program path.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto subs = subcommands_of(*current);
        // Past the end-of-options marker, or inside a command without subcommands,
        // the words are that command's own.
        if (arg == "--" || subs.empty()) return std::nullopt;
        // A lone "-" is treated as a word, not as an option.
        if (arg.size() > 1 && arg[0] == '-') {
            // An option of this level; one that takes a separate value takes the next word.
            const CLI::Option* opt = const_cast<CLI::App*>(current)->get_option_no_throw(arg);
            // Without this skip, the value of an option would be taken for a subcommand. An
            // unknown option skips nothing, nor does `--name=value`, whose whole text matches no
            // option name and whose value is already in the same word.
            if (opt != nullptr && opt->get_expected_max() > 0) ++i;
            continue;
        }
        const auto chosen =
            std::find_if(subs.begin(), subs.end(), [&](const CLI::App* sub) { return sub->get_name() == arg; });
        // The match is exact in letter case while the suggestion ignores case, so "Install" is
        // reported as unknown with `install` suggested.
        if (chosen == subs.end()) return unknown_subcommand_error(*current, current == &app, arg);
        current = *chosen;
    }
    return std::nullopt;
}

}  // namespace tovik
