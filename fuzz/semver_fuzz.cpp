// Semantic versions: the printed form of a version reads back to the same version.
#include "manifest/semver.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    auto version = parse_semver(text);
    // Tested before the early return, so the two functions must also agree on text that is no
    // version.
    if (is_semver(text) != version.has_value()) fuzz::property_failed("is_semver disagrees with parse_semver", text);
    if (!version) return 0;
    const std::string printed = version->text();
    auto again = parse_semver(printed);
    if (!again) fuzz::property_failed("printed version does not parse", printed);
    // again holds a value here, since property_failed never returns.
    if (*again != *version) fuzz::property_failed("printed version parses to another version", printed);
    // Equality and ordering are tested separately, because a type can define them apart.
    if ((*again <=> *version) != 0) fuzz::property_failed("equal versions do not compare equal", printed);
    return 0;
}
