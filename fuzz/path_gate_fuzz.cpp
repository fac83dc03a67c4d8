// The gate for outside texts that become paths. For every input, a path that
// passes names no root, drive, UNC path or stream, has no "..", "." or empty
// component and no control character, is valid UTF-8, and passes again
// unchanged; a name that passes is one such component.
#include "base/unicode_text.hpp"
#include "manifest/path_validation.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

namespace {

void check_plain_component(std::string_view component, std::string_view input) {
    if (component.empty() || component == "." || component == "..")
        fuzz::property_failed("empty, . or .. component", input);
    if (component.find_first_of("/\\:") != std::string_view::npos)
        fuzz::property_failed("separator, drive or stream in a component", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::as_text(data, size);
    if (auto normalised = normalize_relative_path(input)) {
        const std::string& path = *normalised;
        if (!is_valid_utf8(path) || contains_control_character(path))
            fuzz::property_failed("malformed text or control character", input);
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = path.find('/', start);
            check_plain_component(std::string_view(path).substr(start, slash - start), input);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        auto again = normalize_relative_path(path);
        if (!again || *again != path) fuzz::property_failed("normalising again changes the path", input);
    }
    if (validate_package_name(input)) {
        check_plain_component(input, input);
        if (contains_control_character(input) || !is_valid_utf8(input))
            fuzz::property_failed("malformed name or control character", input);
    }
    if (validate_file_name(input)) check_plain_component(input, input);
    return 0;
}
