/*
 * Parses, orders and prints strict semantic versions, and pulls an exact version out of a
 * requirement text. parse_semver cuts the text into core, pre-release and build parts, then checks
 * each with parse_number or parse_identifiers and passes on the first failure. Identifiers stay
 * strings, so the ordering compares numeric ones by length and bytes and has no size limit,
 * whereas the three core numbers must fit 64 bits. The helpers at the end judge a text by parsing
 * it in full.
 */
#include "manifest/semver.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/text_format.hpp"

namespace tovik {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// all_of is true for an empty range, so emptiness is tested separately.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Works on single bytes: anything outside printable ASCII shows as hex, so of a multi-byte UTF-8
// character only the first offending byte appears, for example \xc3.
std::string describe_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", byte);
        return buf;
    }
    return std::string(1, c);
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return fail(format_text("empty {} version number", what));
    for (char c : part)
        if (!is_digit(c)) return fail(format_text("unexpected character '{}' in {} version number", describe_char(c), what));
    // A lone "0" passes; "01" does not.
    if (part.size() > 1 && part.front() == '0') return fail(format_text("invalid leading zero in {} version number", what));
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 the digit 5 still fits and gives the maximum, while for 6 the bound
        // drops to 1844674407370955160 and the number is refused.
        if (value > (max - digit) / 10) return fail(format_text("value of {} version number exceeds u64::MAX", what));
        value = value * 10 + digit;
    }
    return value;
}

// Splits at dots and keeps the order. An empty part, a doubled dot and a trailing dot all yield an
// empty segment and fail; after a trailing dot, start equals the size, which substr still accepts.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre_release) {
    const std::string_view what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return fail(format_text("empty identifier segment in {}", what));
        for (char c : id)
            if (!is_identifier_char(c)) return fail(format_text("unexpected character '{}' in {}", describe_char(c), what));
        // Only purely numeric pre-release identifiers are held to this: "01" fails, while "0" and
        // "0a" pass. Build identifiers may start with zeros.
        if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id))
            return fail(format_text("invalid leading zero in pre-release identifier {}", id));
        ids.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return ids;
}

// Two digit strings without leading zeros: the shorter is lower, else byte order.
std::strong_ordering compare_digit_strings(std::string_view a, std::string_view b) {
    // "9" ranks below "10" by length, where byte order alone would put it above. This holds only
    // without leading zeros.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// A text of zeros becomes empty and so ranks below every other number in compare_digit_strings.
std::string_view without_leading_zeros(std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::strong_ordering compare_pre_release_id(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) return compare_digit_strings(a, b);
    // A numeric identifier ranks below one with letters or hyphens, so alpha.1 comes before
    // alpha.beta.
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_build_id(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // "2" ranks below "010" by value; "1" and "01" tie here and are told apart by length. Only
        // identical texts come out equal, which keeps the order in step with the defaulted
        // operator==.
        if (auto by_value = compare_digit_strings(without_leading_zeros(a), without_leading_zeros(b)); by_value != 0)
            return by_value;
        return a.size() <=> b.size();  // equal value: fewer leading zeros ranks lower
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The first differing pair decides. If one list is the beginning of the other, the shorter ranks
// lower: alpha before alpha.1.
template <class Compare>
std::strong_ordering compare_id_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Compare cmp) {
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (auto c = cmp(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The first identifier is preceded by the part's own separator, later ones by a dot; an empty
    // list adds nothing, not even the separator.
    auto append = [&out](char sep, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? sep : '.';
            out += ids[i];
        }
    };
    append('-', pre);
    append('+', build);
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release ranks above every pre-release of the same numbers.
    if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Two releases have empty lists here, compare equal and go on to the build identifiers.
    if (auto c = compare_id_lists(pre, other.pre, compare_pre_release_id); c != 0) return c;
    // Build identifiers: none ranks below any.
    if (build.empty() != other.build.empty())
        return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_id_lists(build, other.build, compare_build_id);
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    std::string_view core = text;
    std::string_view pre_part, build_part;
    // The flags tell "1.2.3-" from "1.2.3": the empty part of the first must reach
    // parse_identifiers and be refused.
    bool has_pre = false, has_build = false;
    // The plus is cut off first because build metadata may hold hyphens: in 1.0.0+a-b the hyphen
    // belongs to the build, not to a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build_part = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    // Only the first hyphen separates; 1.0.0-a-b has the pre-release a-b.
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre_part = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    const std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        const bool last = i == 2;
        // The missing component is the next one: "1.2" stops at minor and reports patch. The index
        // stays in range because the last round does not get here.
        if (!last && dot == std::string_view::npos)
            return fail(format_text("unexpected end of input while parsing {} version number", names[i + 1]));
        if (last && dot != std::string_view::npos)
            return fail("unexpected character '.' after patch version number");
        auto number = parse_number(core.substr(0, last ? std::string_view::npos : dot), names[i]);
        if (!number) return fail(std::move(number.error()));
        *fields[i] = *number;
        if (!last) core = core.substr(dot + 1);
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre_part, true);
        if (!ids) return fail(std::move(ids.error()));
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_part, false);
        if (!ids) return fail(std::move(ids.error()));
        v.build = std::move(*ids);
    }
    return v;
}

bool is_semver(std::string_view text) { return parse_semver(text).has_value(); }

// False does not mean that a ranks at or above b, since either text may fail to parse.
bool semver_less_than(std::string_view a, std::string_view b) {
    const auto va = parse_semver(a);
    if (!va) return false;
    const auto vb = parse_semver(b);
    return vb && *va < *vb;
}

std::string strip_version_prefix_chars(std::string_view text) {
    // For a text made up of markers the search returns npos; min limits it to the size, as
    // removing more than that is undefined.
    text.remove_prefix(std::min(text.find_first_not_of('^'), text.size()));
    text.remove_prefix(std::min(text.find_first_not_of('~'), text.size()));
    return std::string(text);
}

// "^1.2.3" yields 1.2.3, while "^1.2" and ">=1.2.3" yield nothing because the rest is no full
// version.
std::optional<std::string> exact_version_from_requirement(std::string_view requirement) {
    std::string rest = strip_version_prefix_chars(requirement);
    if (!is_semver(rest)) return std::nullopt;
    return rest;
}

}  // namespace tovik
