/*
 * Turns requirement text into lists of plain bounds and tests versions against them. The text is
 * split at commas; each piece loses its operator, is read as a possibly partial version and is
 * expanded into at most two bounds, so matching knows nothing of operators. A version must then
 * meet the bounds of all comparators, and a pre-release must also be named by one of them.
 * Failures travel up as Result values, and the outermost parser adds the whole requirement text to
 * them.
 */
#include "manifest/version_requirement.hpp"

#include <limits>

#include "base/text_format.hpp"

namespace tovik {

namespace {

using Bound = VersionRequirement::Bound;
using BoundOp = VersionRequirement::BoundOp;
using Comparator = VersionRequirement::Comparator;

enum class Operator { none, exact, greater, greater_eq, less, less_eq, tilde, caret };

constexpr std::uint64_t max_number = std::numeric_limits<std::uint64_t>::max();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_wildcard(std::string_view s) { return s == "*" || s == "x" || s == "X"; }

// Strips the operator from the front of s, or leaves s untouched when there is none. The table is
// searched in order: if ">" came before ">=", the text ">=1" would leave "=1" to be read as a
// version.
Operator take_operator(std::string_view& s) {
    struct Spelling {
        std::string_view text;
        Operator op;
    };
    // Two-character operators first.
    static constexpr Spelling spellings[] = {{">=", Operator::greater_eq}, {"<=", Operator::less_eq},
                                             {">", Operator::greater},     {"<", Operator::less},
                                             {"=", Operator::exact},       {"~", Operator::tilde},
                                             {"^", Operator::caret}};
    for (const auto& sp : spellings) {
        if (s.starts_with(sp.text)) {
            s.remove_prefix(sp.text.size());
            return sp.op;
        }
    }
    return Operator::none;
}

// Reads one numeric field; whole serves only the messages. A single "0" passes, "01" does not.
Result<std::uint64_t> parse_component(std::string_view part, std::string_view whole) {
    if (part.empty()) return fail(format_text("版本号 '{}' 中有空的数字段", whole));
    if (part.size() > 1 && part.front() == '0') return fail(format_text("版本号 '{}' 中的数字有前导零", whole));
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return fail(format_text("版本号 '{}' 中有非法字符 '{}'", whole, std::string(1, c)));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so that the next line cannot wrap. With the maximum
        // 18446744073709551615, a value of 1844674407370955161 still takes the digit 5 but not 6.
        if (value > (max_number - digit) / 10) return fail(format_text("版本号 '{}' 中的数字过大", whole));
        value = value * 10 + digit;
    }
    return value;
}

// A version with its minor and patch possibly left out (absent) or wildcards.
struct PartialVersion {
    std::optional<std::uint64_t> major, minor, patch;
    SemVer full;  // valid when all three are present
    bool has_wildcard = false;
};

// Only the part before the first '-' or '+' is split at dots, so dots inside a pre-release part
// make no extra fields. "1.2.*" gives major 1, minor 2, no patch and has_wildcard set; "1.2" gives
// the same without the flag.
Result<PartialVersion> parse_partial(std::string_view text) {
    PartialVersion out;
    if (text.empty()) return fail("缺少版本号");
    const auto tail = text.find_first_of("-+");
    const std::string_view core = text.substr(0, tail);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = core.find('.', start);
        parts.push_back(core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 3) return fail(format_text("版本号 '{}' 多于三段", text));
    std::optional<std::uint64_t>* fields[] = {&out.major, &out.minor, &out.patch};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (is_wildcard(parts[i])) {
            out.has_wildcard = true;
            continue;
        }
        // After a wildcard only further wildcards pass: "1.*.*" is accepted, "1.*.3" is not. A
        // patch that is present therefore implies a minor and a major, which the code below relies
        // on when it dereferences them.
        if (out.has_wildcard) return fail(format_text("版本号 '{}' 中通配符之后不能再有数字", text));
        auto n = parse_component(parts[i], text);
        if (!n) return fail(std::move(n.error()));
        *fields[i] = *n;
    }
    if (tail != std::string_view::npos) {
        if (!out.patch) return fail(format_text("版本号 '{}' 只有写全三段时才能带预发布或构建标识", text));
        auto full = parse_semver(text);
        if (!full) return fail(std::move(full.error()).context(format_text("无法解析版本号 '{}'", text)));
        out.full = std::move(*full);
    } else if (out.patch) {
        out.full = SemVer{*out.major, *out.minor, *out.patch, {}, {}};
    }
    return out;
}

SemVer version_of(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    return SemVer{major, minor, patch, {}, {}};
}

// The upper bound "<" of the next major, minor or patch; none past the largest number.
std::optional<Bound> below_next(std::uint64_t major, std::optional<std::uint64_t> minor,
                                std::optional<std::uint64_t> patch) {
    // Raises the last component passed and zeroes those after it: major 1 with minor 2 and no
    // patch gives <1.3.0. A patch must come with a minor, which is read unchecked here.
    if (patch) {
        // One more than the largest number would wrap to 0 and put the upper bound below the lower
        // one.
        if (*patch == max_number) return std::nullopt;
        return Bound{BoundOp::lt, version_of(major, *minor, *patch + 1)};
    }
    if (minor) {
        if (*minor == max_number) return std::nullopt;
        return Bound{BoundOp::lt, version_of(major, *minor + 1, 0)};
    }
    if (major == max_number) return std::nullopt;
    return Bound{BoundOp::lt, version_of(major + 1, 0, 0)};
}

// The range of every version that starts with the given components.
void add_prefix_range(std::vector<Bound>& bounds, const PartialVersion& v) {
    bounds.push_back({BoundOp::ge, version_of(*v.major, v.minor.value_or(0), v.patch.value_or(0))});
    if (auto upper = below_next(*v.major, v.minor, std::nullopt)) bounds.push_back(*upper);
}

// Needs a major, which parse_comparator checks first. A complete version goes in as v.full so that
// its pre-release part stays in the bound; a partial one is filled up with zeros.
std::vector<Bound> bounds_of(Operator op, const PartialVersion& v) {
    std::vector<Bound> bounds;
    const std::uint64_t major = *v.major;
    const bool complete = v.patch.has_value();
    switch (op) {
        case Operator::exact:
            if (complete) bounds.push_back({BoundOp::eq, v.full});
            else add_prefix_range(bounds, v);
            break;
        // A partial version stands for its whole range, so ">1.2" starts after it: the version of
        // the bound <1.3.0 is reused as >=1.3.0.
        case Operator::greater:
            if (complete) bounds.push_back({BoundOp::gt, v.full});
            else if (auto next = below_next(major, v.minor, std::nullopt)) bounds.push_back({BoundOp::ge, next->version});
            else bounds.push_back({BoundOp::gt, version_of(max_number, max_number, max_number)});
            break;
        case Operator::greater_eq:
            bounds.push_back({BoundOp::ge, complete ? v.full : version_of(major, v.minor.value_or(0), 0)});
            break;
        case Operator::less:
            bounds.push_back({BoundOp::lt, complete ? v.full : version_of(major, v.minor.value_or(0), 0)});
            break;
        case Operator::less_eq:
            if (complete) bounds.push_back({BoundOp::le, v.full});
            else if (auto next = below_next(major, v.minor, std::nullopt)) bounds.push_back(*next);
            break;
        case Operator::tilde:
            bounds.push_back({BoundOp::ge, complete ? v.full : version_of(major, v.minor.value_or(0), 0)});
            // The patch is not passed on, so "~1.2.3" ends at 1.3.0 just as "~1.2" does; "~1" has
            // no minor and ends at 2.0.0.
            if (auto upper = below_next(major, v.minor, std::nullopt)) bounds.push_back(*upper);
            break;
        case Operator::none:
        case Operator::caret: {
            bounds.push_back({BoundOp::ge, complete ? v.full : version_of(major, v.minor.value_or(0), 0)});
            // The leftmost non-zero component may not change; a component left out is free.
            std::optional<Bound> upper;
            // The last branch is reached only with major 0, minor 0 and a patch, so "^0.0.3" ends
            // at 0.0.4. "^0.0" lacks the patch and is caught one branch earlier, ending at 0.1.0.
            if (major > 0 || !v.minor) upper = below_next(major, std::nullopt, std::nullopt);
            else if (*v.minor > 0 || !v.patch) upper = below_next(major, v.minor, std::nullopt);
            else upper = below_next(major, v.minor, v.patch);
            if (upper) bounds.push_back(*upper);
            break;
        }
    }
    return bounds;
}

Result<Comparator> parse_comparator(std::string_view text) {
    std::string_view rest = trim_blanks(text);
    if (rest.empty()) return fail("版本要求中有空的比较项");
    Operator op = take_operator(rest);
    rest = trim_blanks(rest);
    // A comparator without bounds gives the first loop of matches nothing to refuse; the
    // pre-release test there still applies.
    if (is_wildcard(rest)) {
        if (op != Operator::none && op != Operator::exact)
            return fail(format_text("通配符 '{}' 前不能有比较运算符", rest));
        return Comparator{};
    }
    auto partial = parse_partial(rest);
    if (!partial) return fail(std::move(partial.error()));
    // "*.*" gets this far, since only a lone wildcard returned above. bounds_of dereferences the
    // major and must not see it absent.
    if (!partial->major) return fail(format_text("版本号 '{}' 的主版本不能是通配符", rest));
    // "1.2.*" thus ends at 1.3.0, where a caret would reach 2.0.0. A written operator is kept, so
    // "^1.2.*" stays a caret requirement.
    if (op == Operator::none && partial->has_wildcard) op = Operator::exact;
    Comparator c;
    c.bounds = bounds_of(op, *partial);
    // Remembered apart from the bounds, because matches lets a pre-release in only through this
    // field.
    if (partial->patch && !partial->full.pre.empty()) c.pre_release = partial->full;
    return c;
}

// Semantic-version precedence: build metadata does not count.
std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    SemVer x = a, y = b;
    x.build.clear();
    y.build.clear();
    return x <=> y;
}

bool holds(const Bound& bound, const SemVer& v) {
    const auto c = precedence(v, bound.version);
    switch (bound.op) {
        case BoundOp::eq: return c == 0;
        case BoundOp::gt: return c > 0;
        case BoundOp::ge: return c >= 0;
        case BoundOp::lt: return c < 0;
        case BoundOp::le: return c <= 0;
    }
    return false;
}

bool same_numbers(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

}  // namespace

// The bounds alone would let too much in: 2.0.0-beta sorts below 2.0.0 and so meets both bounds of
// "^1.2.3". The second half refuses it, because no comparator names a pre-release of 2.0.0.
bool VersionRequirement::matches(const SemVer& version) const {
    for (const auto& c : comparators_)
        for (const auto& b : c.bounds)
            if (!holds(b, version)) return false;
    if (version.pre.empty()) return true;
    for (const auto& c : comparators_)
        if (c.pre_release && same_numbers(*c.pre_release, version)) return true;
    return false;
}

// Empty text or a trailing comma yields an empty last piece, which parse_comparator refuses, so a
// parsed requirement holds at least one comparator. The first bad piece ends the parse.
Result<VersionRequirement> parse_version_requirement(std::string_view text) {
    std::vector<Comparator> comparators;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        auto c = parse_comparator(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start));
        if (!c) return fail(std::move(c.error()).context(format_text("无法解析版本要求 '{}'", text)));
        comparators.push_back(std::move(*c));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return VersionRequirement(std::move(comparators));
}

}  // namespace tovik
