/*
 * Puts two sources behind one interface: a cursor over JSON text and a reference to a value that
 * is already parsed. The text source holds no value of its own; its reads move a shared
 * JsonTextReader forward, so the same object is handed to each callback, which must consume
 * exactly one value before it returns. The generic source makes a new small input for each child,
 * bound to that child in place. The typed reads check the kind first and turn a mismatch into an
 * invalid-type failure. The two functions at the end set up a source and run the caller's reader
 * on it.
 */
#include "manifest/json_input.hpp"

#include <limits>

#include "manifest/json_text_reader.hpp"
#include "manifest/pretty_json_writer.hpp"

namespace tovik {

namespace {

// For -5 with `u64` expected this gives "invalid value: integer `-5`, expected u64".
std::string unsigned_expected_message(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// Reads from JSON text; one instance stands for whatever value comes next.
class TextJsonInput final : public JsonInput {
public:
    explicit TextJsonInput(JsonTextReader& reader) : reader_(reader) {}

    // Passes over white space but leaves the value unread, so the kind can be asked more than once
    // before the read, as read_record and then read_object do.
    Result<JsonKind> kind() override { return reader_.peek_kind(); }

    Result<std::string> read_string(std::string_view expected) override {
        // The kind has to be settled first, because the reader's own read_string steps over the
        // opening quotation mark without checking it.
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::string) return fail(invalid_type(expected));
        return reader_.read_string();
    }

    Result<bool> read_bool(std::string_view expected) override {
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::boolean) return fail(invalid_type(expected));
        return reader_.read_bool();
    }

    Result<void> read_null(std::string_view expected) override {
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::null) return fail(invalid_type(expected));
        return reader_.read_null();
    }

    Result<std::uint64_t> read_unsigned(std::string_view expected) override {
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::number) return fail(invalid_type(expected));
        auto number = reader_.read_number();
        if (!number) return fail(number.error());
        // The reader gives the signed form only to text with a minus sign, so the one signed value
        // that passes is `-0`, read as 0.
        switch (number->form) {
            case JsonNumber::Form::unsigned_integer: return number->unsigned_value;
            case JsonNumber::Form::signed_integer:
                if (number->signed_value >= 0) return static_cast<std::uint64_t>(number->signed_value);
                return fail(reader_.error(JsonErrorKind::invalid_value,
                                          unsigned_expected_message(describe_json_value(number->to_value()), expected)));
            case JsonNumber::Form::floating: break;
        }
        // The number is already consumed here, so invalid_type(), which looks at the value ahead,
        // would describe the wrong one; the message is built from `number` instead. 5.0, 1e3 and
        // 18446744073709551616 all end up here.
        return fail(reader_.error(JsonErrorKind::invalid_type,
                                  invalid_type_message(describe_json_value(number->to_value()), expected)));
    }

    Result<JsonValue> read_any() override { return reader_.read_value(); }

    Result<void> skip() override { return reader_.skip_value(); }

    Result<void> read_object(std::string_view expected, const MemberFn& on_member) override {
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::object) return fail(invalid_type(expected));
        if (auto r = reader_.begin_object(); !r) return r;
        bool first = true;
        for (;;) {
            auto key = reader_.next_key(first);
            if (!key) return fail(key.error());
            // No key means that next_key has already consumed the closing brace.
            if (!*key) return {};
            // The callback gets this same input, standing before the member's value. If it
            // returned without reading the value, the next next_key would meet that value where it
            // needs a comma or a brace.
            if (auto r = on_member(**key, *this); !r) return r;
        }
    }

    Result<std::size_t> read_array(std::string_view expected, std::size_t max_elements,
                                   const ElementFn& on_element) override {
        auto k = kind();
        if (!k) return fail(k.error());
        if (*k != JsonKind::array) return fail(invalid_type(expected));
        if (auto r = reader_.begin_array(); !r) return fail(r.error());
        bool first = true;
        std::size_t count = 0;
        for (;;) {
            auto more = reader_.next_element(first);
            if (!more) return fail(more.error());
            if (!*more) return count;
            // Tested only once another element is known to follow, so an array of exactly
            // `max_elements` passes. With a limit of 4 the fifth element fails while `count` is 4,
            // before it is read.
            if (count == max_elements)
                return fail(reader_.error(JsonErrorKind::trailing_characters, "trailing characters"));
            if (auto r = on_element(count, *this); !r) return fail(r.error());
            ++count;
        }
    }

    Error error(JsonErrorKind kind, std::string message) override { return reader_.error(kind, std::move(message)); }

    // Arrays and objects are named without being read. A scalar that proves malformed returns its
    // own reading failure in place of the type error.
    Error invalid_type(std::string_view expected) override {
        auto k = kind();
        if (!k) return k.error();
        std::string found;
        switch (*k) {
            case JsonKind::array: found = "sequence"; break;
            case JsonKind::object: found = "map"; break;
            default: {
                auto value = reader_.read_value();
                if (!value) return value.error();
                found = describe_json_value(*value);
            }
        }
        return reader_.error(JsonErrorKind::invalid_type, invalid_type_message(found, expected));
    }

private:
    // Not owned; the reader must outlive this input and is shared with every callback.
    JsonTextReader& reader_;
};

JsonKind kind_of(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::boolean: return JsonKind::boolean;
        case JsonValue::value_t::number_unsigned:
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_float: return JsonKind::number;
        case JsonValue::value_t::string: return JsonKind::string;
        case JsonValue::value_t::array: return JsonKind::array;
        case JsonValue::value_t::object: return JsonKind::object;
        default: return JsonKind::null;
    }
}

// Reads from a generic value, taking its strings over as they are read.
class GenericJsonInput final : public JsonInput {
public:
    explicit GenericJsonInput(JsonValue& value) : value_(value) {}

    Result<JsonKind> kind() override { return kind_of(value_); }

    Result<std::string> read_string(std::string_view expected) override {
        if (!value_.is_string()) return fail(invalid_type(expected));
        // The text is moved out of the caller's value, so each string can be read only once.
        return std::move(value_.get_ref<std::string&>());
    }

    Result<bool> read_bool(std::string_view expected) override {
        if (!value_.is_boolean()) return fail(invalid_type(expected));
        return value_.get<bool>();
    }

    Result<void> read_null(std::string_view expected) override {
        if (!value_.is_null()) return fail(invalid_type(expected));
        return {};
    }

    Result<std::uint64_t> read_unsigned(std::string_view expected) override {
        // is_number_integer() is also true for unsigned values, so this test must come first: 2^63
        // taken as a signed 64-bit integer would turn negative and be refused.
        if (value_.is_number_unsigned()) return value_.get<std::uint64_t>();
        if (value_.is_number_integer()) {
            const auto v = value_.get<std::int64_t>();
            // A non-negative number can still be stored as signed, for instance when the value was
            // built from a plain int.
            if (v >= 0) return static_cast<std::uint64_t>(v);
            return fail(error(JsonErrorKind::invalid_value, unsigned_expected_message(describe_json_value(value_), expected)));
        }
        return fail(invalid_type(expected));
    }

    Result<JsonValue> read_any() override { return std::move(value_); }

    // Nothing has to move or be checked here: the value is already parsed, and its siblings are
    // reached without passing over it.
    Result<void> skip() override { return {}; }

    Result<void> read_object(std::string_view expected, const MemberFn& on_member) override {
        if (!value_.is_object()) return fail(invalid_type(expected));
        for (auto& [key, member] : value_.get_ref<JsonValue::object_t&>()) {
            GenericJsonInput input(member);
            if (auto r = on_member(key, input); !r) return r;
        }
        return {};
    }

    Result<std::size_t> read_array(std::string_view expected, std::size_t max_elements,
                                   const ElementFn& on_element) override {
        if (!value_.is_array()) return fail(invalid_type(expected));
        auto& elements = value_.get_ref<JsonValue::array_t&>();
        // Elements within the limit are read before the length is judged, so a bad element among
        // them is reported first, as it is from text. With 6 elements and a limit of 4, elements 0
        // to 3 are read and then "invalid length 6" is returned.
        const std::size_t count = std::min(elements.size(), max_elements);
        for (std::size_t i = 0; i < count; ++i) {
            GenericJsonInput input(elements[i]);
            if (auto r = on_element(i, input); !r) return fail(r.error());
        }
        if (elements.size() > max_elements)
            return fail(error(JsonErrorKind::invalid_length,
                              "invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array"));
        return count;
    }

    Error error(JsonErrorKind kind, std::string message) override {
        return make_json_error(kind, std::move(message), std::nullopt);
    }

    Error invalid_type(std::string_view expected) override {
        return error(JsonErrorKind::invalid_type, invalid_type_message(describe_json_value(value_), expected));
    }

private:
    JsonValue& value_;
};

}  // namespace

// The check for trailing text runs only after the document was read successfully, so a failure
// inside the document takes precedence over anything that follows it.
Result<void> read_json_text(std::string_view text, const std::function<Result<void>(JsonInput&)>& read_document) {
    JsonTextReader reader(text);
    TextJsonInput input(reader);
    if (auto r = read_document(input); !r) return r;
    return reader.expect_end();
}

// `value` is used up as it is read: after a failure halfway, the strings read so far are already
// gone from it. No end check is needed, since nothing can follow a parsed value.
Result<void> read_json_value(JsonValue& value, const std::function<Result<void>(JsonInput&)>& read_document) {
    GenericJsonInput input(value);
    return read_document(input);
}

}  // namespace tovik
