// The JSON reader and writers: whatever is read is written in a form that
// reads back to an equal value, compact and pretty alike.
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = parse_json_value(fuzz::as_text(data, size));
    if (!value) {
        (void)value.error().chain();
        return 0;
    }
    for (const std::string& written : {value_to_compact_json(*value), value_to_pretty_json(*value)}) {
        auto again = parse_json_value(written);
        if (!again) fuzz::property_failed("written JSON does not read back", written);
        if (*again != *value) fuzz::property_failed("written JSON reads back to another value", written);
    }
    return 0;
}
