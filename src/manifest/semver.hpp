// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) in their strict form:
// no prefix, no blanks, no missing component, no leading zeros in numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovik {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build identifiers, in order

    // The canonical text, e.g. "1.2.3-rc.1+build.5".
    std::string text() const;

    // Total order: major, minor, patch, pre-release by semantic-version
    // precedence, then the build identifiers as the last tie-break, so two
    // versions are equal only when all five parts are.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const = default;
};

// Parses one complete version; the failure names what was wrong.
Result<SemVer> parse_semver(std::string_view text);
bool is_semver(std::string_view text);

// True exactly when both texts are versions and `a` ranks below `b` in the
// order above; a text that is not a version makes it false.
bool semver_less_than(std::string_view a, std::string_view b);

// The text without its leading range markers: every "^" first, then every
// "~" ("~^1.2" keeps its "^"). The rest is returned as it is, even empty.
std::string strip_version_prefix_chars(std::string_view text);

// The exact version a requirement names: the text without its leading range
// markers when that rest is a version, returned as written; none otherwise.
std::optional<std::string> exact_version_from_requirement(std::string_view requirement);

}  // namespace tovik
