// One JSON value waiting to be read into a record, from either of two sources:
// JSON text (members in document order, positions in errors, nesting limited
// to 127 levels) or a generic value (members in key order, no positions). The
// record readers are written once against this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/json_error.hpp"
#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

enum class JsonKind { null, boolean, number, string, array, object };

class JsonInput {
public:
    virtual ~JsonInput() = default;

    // The kind of the value. From text this looks at the next character and
    // fails on the end of the text or on a character that starts no value.
    virtual Result<JsonKind> kind() = 0;

    // Each reads the whole value; a value of another kind fails with an
    // invalid-type error naming `expected` (after that value).
    virtual Result<std::string> read_string(std::string_view expected) = 0;
    virtual Result<bool> read_bool(std::string_view expected) = 0;
    // A JSON integer from 0 to 2^64-1. A negative integer is an invalid
    // value; a fraction, an exponent or a larger integer is a floating-point
    // number and an invalid type.
    virtual Result<std::uint64_t> read_unsigned(std::string_view expected) = 0;
    virtual Result<void> read_null(std::string_view expected) = 0;
    // The whole value as a generic value (a key repeated in text keeps its last value).
    virtual Result<JsonValue> read_any() = 0;
    // Reads the value for well-formedness only.
    virtual Result<void> skip() = 0;

    // Reads an object: `on_member` gets every member's key and value in the
    // source's order and must read or skip the value. Anything but an object
    // fails with an invalid-type error naming `expected`.
    using MemberFn = std::function<Result<void>(const std::string& key, JsonInput& value)>;
    virtual Result<void> read_object(std::string_view expected, const MemberFn& on_member) = 0;

    // Reads an array: `on_element` gets the elements in order (and must read
    // or skip each), at most `max_elements` of them; the result is the number
    // read. An element beyond `max_elements` fails: from text with a
    // trailing-characters error, from a generic value with an invalid-length
    // error giving the whole number of elements. Anything but an array fails
    // with an invalid-type error naming `expected`.
    using ElementFn = std::function<Result<void>(std::size_t index, JsonInput& value)>;
    virtual Result<std::size_t> read_array(std::string_view expected, std::size_t max_elements,
                                           const ElementFn& on_element) = 0;

    // A failure where reading stands now (with its position when from text).
    virtual Error error(JsonErrorKind kind, std::string message) = 0;
    // An invalid-type failure describing the value that stands here (a
    // scalar is read first) and naming `expected`.
    virtual Error invalid_type(std::string_view expected) = 0;
};

// Reads one whole document from text with `read_document`, then allows only
// spaces, tabs, line feeds and carriage returns after it. The input handed to
// `read_document` is valid only during the call.
Result<void> read_json_text(std::string_view text, const std::function<Result<void>(JsonInput&)>& read_document);

// A generic value as an input; strings are moved out of it as they are read.
Result<void> read_json_value(JsonValue& value, const std::function<Result<void>(JsonInput&)>& read_document);

namespace detail {
// A document reader that keeps the record that `read_record` produced.
template <class T, class Read>
auto keeping_record(std::optional<T>& record, Read& read_record) {
    return [&record, &read_record](JsonInput& input) -> Result<void> {
        auto read = read_record(input);
        if (!read) return fail(read.error());
        record = std::move(*read);
        return {};
    };
}
}  // namespace detail

// The two above for a reader that produces a record.
template <class T, class Read>
Result<T> read_json_text_as(std::string_view text, Read&& read_record) {
    std::optional<T> record;
    if (auto r = read_json_text(text, detail::keeping_record(record, read_record)); !r) return fail(r.error());
    return std::move(*record);
}

template <class T, class Read>
Result<T> read_json_value_as(JsonValue value, Read&& read_record) {
    std::optional<T> record;
    if (auto r = read_json_value(value, detail::keeping_record(record, read_record)); !r) return fail(r.error());
    return std::move(*record);
}

}  // namespace tovik
