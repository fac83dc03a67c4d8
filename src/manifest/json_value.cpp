/*
 * Parses one JSON value from text through a pull reader, and writes value trees back as compact or
 * pretty text.
 */
#include "manifest/json_value.hpp"

#include "manifest/json_text_reader.hpp"
#include "manifest/pretty_json_writer.hpp"

namespace tovik {

Result<JsonValue> parse_json_value(std::string_view text) {
    JsonTextReader reader(text);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.expect_end(); !end) return fail(end.error());
    return value;
}

std::string value_to_compact_json(const JsonValue& value) {
    // With the default strict handler, dump would throw on a string that holds malformed UTF-8.
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::string value_to_pretty_json(const JsonValue& value) {
    std::string out;
    PrettyJsonWriter writer(out);
    writer.value(value);
    return out;
}

}  // namespace tovik
