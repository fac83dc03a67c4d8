// A pull reader over JSON text: it hands out one token at a time and keeps the
// line and column of the last character read for its errors.
//
// Rules: only space, tab, line feed and carriage return are white space (a
// byte-order mark is not); strings must be UTF-8 and hold no raw control
// character; at most 127 arrays and objects nest inside one another, counted
// the same whether a value is read or skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/json_error.hpp"
#include "manifest/json_input.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

struct JsonNumber {
    enum class Form { unsigned_integer, signed_integer, floating } form = Form::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    JsonValue to_value() const;
};

class JsonTextReader {
public:
    static constexpr std::size_t max_depth = 127;

    explicit JsonTextReader(std::string_view text) : text_(text) {}

    // Skips white space and tells what kind of value starts there.
    Result<JsonKind> peek_kind();

    Result<void> read_null();
    Result<bool> read_bool();
    Result<JsonNumber> read_number();
    Result<std::string> read_string();

    // Objects: begin_object() consumes "{"; next_key() gives each key (with
    // its ":" consumed) and none after consuming the closing "}".
    Result<void> begin_object();
    Result<std::optional<std::string>> next_key(bool& first);
    // Arrays: begin_array() consumes "["; next_element() is true while an
    // element follows and false after consuming the closing "]".
    Result<void> begin_array();
    Result<bool> next_element(bool& first);

    Result<void> skip_value();
    Result<JsonValue> read_value();

    // Only white space may remain.
    Result<void> expect_end();

    Error error(JsonErrorKind kind, std::string message) const;

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void bump();
    void skip_white_space();
    Result<void> read_literal(std::string_view word);
    Result<void> enter_container();
    // Steps to the next member or element of an open container: true when one
    // follows, false after consuming the `closing` character.
    Result<bool> next_in_container(bool& first, char closing, std::string_view eof_message);
    Result<std::uint32_t> read_hex4();
    Result<void> read_escape(std::string& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    long long line_ = 1;
    long long column_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace tovik
