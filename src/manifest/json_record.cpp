/*
 * Maps a JSON object or array onto the fields of a RecordShape, giving each value to the caller's
 * FieldReader together with its field index. read_record looks at the kind and picks the form;
 * both forms read the values first and check for missing fields afterwards. The remaining
 * functions read optional strings, string lists and string maps.
 */
#include "manifest/json_record.hpp"

namespace tovik {

namespace {

std::optional<std::size_t> field_index(const RecordShape& shape, std::string_view name) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].name == name) return i;
    return std::nullopt;
}

Result<void> read_object_form(JsonInput& input, const RecordShape& shape, const FieldReader& read_field) {
    // One flag per field, set when its key is met; it serves both the duplicate check and the
    // check for missing fields.
    std::vector<bool> met(shape.fields.size(), false);
    auto r = input.read_object(shape.expected, [&](const std::string& key, JsonInput& value) -> Result<void> {
        const auto index = field_index(shape, key);
        // An unknown member must still be consumed, or a text source would stay in front of its
        // value. It sets no flag, so it may be repeated.
        if (!index) return value.skip();
        // Refused as soon as the key is read, also when the first value was null.
        if (met[*index])
            return fail(input.error(JsonErrorKind::duplicate_field, "duplicate field `" + key + "`"));
        met[*index] = true;
        return read_field(*index, value);
    });
    if (!r) return r;
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].required_in_object && !met[i])
            return fail(input.error(JsonErrorKind::missing_field,
                                    "missing field `" + std::string(shape.fields[i].name) + "`"));
    return {};
}

Result<void> read_array_form(JsonInput& input, const RecordShape& shape, const FieldReader& read_field) {
    // Element positions serve directly as field indexes, and the number of fields is the limit, so
    // read_field never gets an index outside the shape.
    auto count = input.read_array(shape.expected, shape.fields.size(), read_field);
    if (!count) return fail(count.error());
    // The length reported is the index of the first required field left out: with 2 elements, an
    // optional field 2 and a required field 3, it says 3.
    for (std::size_t i = *count; i < shape.fields.size(); ++i)
        if (shape.fields[i].required_in_array)
            return fail(input.error(JsonErrorKind::invalid_length, "invalid length " + std::to_string(i) +
                                                                       ", expected " +
                                                                       std::string(shape.array_expected)));
    return {};
}

}  // namespace

Result<void> read_record(JsonInput& input, const RecordShape& shape, const FieldReader& read_field) {
    auto kind = input.kind();
    if (!kind) return fail(kind.error());
    if (*kind == JsonKind::object) return read_object_form(input, shape, read_field);
    if (*kind == JsonKind::array) return read_array_form(input, shape, read_field);
    return fail(input.invalid_type(shape.expected));
}

Result<std::optional<std::string>> read_optional_string(JsonInput& input) {
    auto kind = input.kind();
    if (!kind) return fail(kind.error());
    if (*kind == JsonKind::null) {
        // The null has to be consumed, or a text source would stay in front of it.
        if (auto r = input.read_null(json_expected::string); !r) return fail(r.error());
        return std::optional<std::string>{};
    }
    auto text = input.read_string(json_expected::string);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::vector<std::string>> read_string_list(JsonInput& input) {
    return read_list<std::string>(input, [](JsonInput& element) { return element.read_string(json_expected::string); });
}

Result<std::map<std::string, std::string>> read_string_map(JsonInput& input) {
    return read_map<std::string>(input, [](JsonInput& value) { return value.read_string(json_expected::string); });
}

}  // namespace tovik
