// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) in their strict form:
// no prefix, no blanks, no missing component, no leading zeros in numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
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

}  // namespace tovik
