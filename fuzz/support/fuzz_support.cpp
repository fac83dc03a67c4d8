/*
 * Cuts fuzz input into a fixed number of parts and silences the console before libFuzzer runs the
 * first input.
 */
#include "support/fuzz_support.hpp"

#include <memory>

#include "base/console.hpp"

namespace tovik {
namespace {
class NullConsole : public ConsoleSink {
public:
    void write_out(std::string_view) override {}
    void write_err(std::string_view) override {}
};
}  // namespace
}  // namespace tovik

namespace tovik::fuzz {

// The parts are views into the input and must not outlive it. With max_parts 3, "a\n----\nb" gives
// "a", "b" and "", so callers can index each part; separators beyond the last cut stay in the last
// part.
std::vector<std::string_view> split_parts(std::string_view input, std::size_t max_parts) {
    constexpr std::string_view separator = "\n----\n";
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const auto at = input.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.push_back(input);
    while (parts.size() < max_parts) parts.emplace_back();
    return parts;
}

}  // namespace tovik::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::set_console(std::make_shared<tovik::NullConsole>());
    return 0;
}
