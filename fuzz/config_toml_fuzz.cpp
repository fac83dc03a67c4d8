// The settings file config.toml: reading any text; what was read is written
// in a form that reads back to the same settings.
#include "config/config_toml.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = parse_tool_config(fuzz::as_text(data, size));
    if (!config) {
        (void)config.error().chain();
        return 0;
    }
    auto written = render_tool_config(*config);
    if (!written) return 0;
    auto again = parse_tool_config(*written);
    if (!again) fuzz::property_failed("written settings do not read back", *written);
    if (*again != *config) fuzz::property_failed("written settings read back to other settings", *written);
    return 0;
}
