/*
 * Reads setup file text into records, with the walk over members left to read_record. Each shape
 * table lists the fields, and a callback receives a field's index and stores the value read for
 * it. The file reader passes every element of its list to deserialize_setup_request, and a failure
 * at any level is returned upwards in place of the record.
 */
#include "manifest/setup_file.hpp"

#include <array>

#include "manifest/json_input.hpp"
#include "manifest/json_record.hpp"

namespace tovik {

namespace {

// A field's position here is the index switched on in deserialize_setup_request, so the two must
// change together.
constexpr std::array<RecordField, 7> request_fields{{
    {"url"}, {"method"}, {"headers"}, {"body"}, {"allow_error"}, {"library"}, {"symbol"},
}};
constexpr RecordShape request_shape{"struct SetupRequest", "struct SetupRequest with 7 elements", request_fields};

constexpr std::array<RecordField, 1> setup_file_fields{{{"requests"}}};
constexpr RecordShape setup_file_shape{"struct SetupFile", "struct SetupFile with 1 element", setup_file_fields};

// Any value; null is none.
Result<std::optional<JsonValue>> read_optional_any(JsonInput& input) {
    // The kind decides the path before the value is read; a null still has to be skipped so that
    // the input moves past it.
    auto kind = input.kind();
    if (!kind) return fail(kind.error());
    if (*kind == JsonKind::null) {
        if (auto r = input.skip(); !r) return fail(r.error());
        return std::optional<JsonValue>{};
    }
    auto value = input.read_any();
    if (!value) return fail(value.error());
    return std::optional<JsonValue>(std::move(*value));
}

Result<SetupFile> read_setup_file(JsonInput& input) {
    SetupFile file;
    // The shape has a single field, so the index is not needed.
    auto r = read_record(input, setup_file_shape, [&](std::size_t, JsonInput& value) {
        return store_field(file.requests, read_list<SetupRequest>(value, deserialize_setup_request));
    });
    if (!r) return fail(r.error());
    return file;
}

}  // namespace

Result<SetupRequest> deserialize_setup_request(JsonInput& input) {
    SetupRequest request;
    auto r = read_record(input, request_shape, [&](std::size_t field, JsonInput& value) -> Result<void> {
        switch (field) {
            case 0: return store_field(request.url, value.read_string(json_expected::string));
            case 1: return store_field(request.method, value.read_string(json_expected::string));
            case 2: return store_field(request.headers, read_string_map(value));
            case 3: return store_field(request.body, read_optional_any(value));
            case 4: return store_field(request.allow_error, value.read_bool(json_expected::boolean));
            case 5: return store_field(request.library, read_optional_string(value));
            // Stands for index 6, the last of the seven fields.
            default: return store_field(request.symbol, read_optional_string(value));
        }
    });
    if (!r) return fail(r.error());
    return request;
}

Result<SetupFile> parse_setup_file_json(std::string_view text) {
    return read_json_text_as<SetupFile>(text, read_setup_file);
}

}  // namespace tovik
