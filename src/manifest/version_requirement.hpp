// Version requirements as packages declare them: one or more comparators
// separated by commas, each an optional operator (=, >, >=, <, <=, ~, ^)
// before a version whose minor and patch may be left out or written as a
// wildcard (*, x, X). A version without an operator is a caret requirement
// ("1.2" means "^1.2"), unless it holds a wildcard ("1.2.*" means "=1.2").
//
// Matching:
//   =1.2.3 exactly 1.2.3 (build metadata ignored);  =1.2 / 1.2.*  >=1.2.0 <1.3.0;  =1 / 1.*  >=1.0.0 <2.0.0
//   >1.2.3;  >1.2  >=1.3.0;  >1  >=2.0.0          >=1.2  >=1.2.0;  >=1  >=1.0.0
//   <1.2.3;  <1.2  <1.2.0;   <1  <1.0.0           <=1.2  <1.3.0;   <=1  <2.0.0
//   ~1.2.3 / ~1.2  >=1.2.3 <1.3.0;  ~1  >=1.0.0 <2.0.0
//   ^1.2.3 >=1.2.3 <2.0.0;  ^0.2.3 >=0.2.3 <0.3.0;  ^0.0.3 >=0.0.3 <0.0.4;  ^0.0 <0.1.0;  ^0 <1.0.0
//   "*" alone matches every version.
// Versions are compared by semantic-version precedence (build metadata does
// not count). A version with a pre-release part matches only when one of the
// comparators names the same major.minor.patch with a pre-release part of its
// own, so "^1.2.3" takes no 1.3.0-beta while ">=1.3.0-alpha" takes 1.3.0-beta.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/semver.hpp"

namespace tovik {

class VersionRequirement {
public:
    bool matches(const SemVer& version) const;

    // How one written comparator bounds a version.
    enum class BoundOp { eq, gt, ge, lt, le };
    struct Bound {
        BoundOp op;
        SemVer version;
    };
    struct Comparator {
        std::vector<Bound> bounds;          // all must hold; none for a wildcard
        std::optional<SemVer> pre_release;  // set when the comparator names a pre-release
    };

    explicit VersionRequirement(std::vector<Comparator> comparators) : comparators_(std::move(comparators)) {}

private:
    std::vector<Comparator> comparators_;
};

// Parses a requirement; the failure names the part that is wrong. Blanks
// around operators, versions and commas are allowed; an empty text or an
// empty comparator is not.
Result<VersionRequirement> parse_version_requirement(std::string_view text);

}  // namespace tovik
