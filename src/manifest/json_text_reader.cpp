/*
 * Reads JSON text with one forward cursor that never backs up. Characters are consumed through
 * bump(), which keeps line and column in step, and a failure takes its position from where the
 * cursor stands; that is why an unexpected character is stepped over before the error is built.
 * Callers ask peek_kind() and then call the matching reader. Containers are opened with
 * begin_object or begin_array and walked with next_key or next_element until these report the end.
 * read_value and skip_value do so recursively, with depth_ bounding the nesting.
 */
#include "manifest/json_text_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode_text.hpp"

namespace tovik {

// Keeps the three forms apart in the generic value, so 5 stays an integer and 5.0 a floating-point
// number, and messages can tell them apart.
JsonValue JsonNumber::to_value() const {
    switch (form) {
        case Form::unsigned_integer: return JsonValue(unsigned_value);
        case Form::signed_integer: return JsonValue(signed_value);
        case Form::floating: break;
    }
    return JsonValue(float_value);
}

// Must not be called at the end of the text, since the character is fetched without a check. A
// line feed sets the column to 0, so the first character of the next line is column 1.
void JsonTextReader::bump() {
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
        ++column_;  // columns count characters, not the continuation bytes of one
    }
}

void JsonTextReader::skip_white_space() {
    while (!at_end()) {
        const char c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        bump();
    }
}

Error JsonTextReader::error(JsonErrorKind kind, std::string message) const {
    return make_json_error(kind, std::move(message), JsonPosition{line_, column_});
}

// On success only white space is consumed. The kind is judged by the first character alone: `t`
// promises a boolean, and read_bool finds out later whether the word is really `true`.
Result<JsonKind> JsonTextReader::peek_kind() {
    skip_white_space();
    if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a value"));
    switch (peek()) {
        case 'n': return JsonKind::null;
        case 't':
        case 'f': return JsonKind::boolean;
        case '"': return JsonKind::string;
        case '[': return JsonKind::array;
        case '{': return JsonKind::object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return JsonKind::number;
        default: break;
    }
    // Stepping over the character makes the position point at it. A byte-order mark ends up here
    // too, as its first byte starts no value.
    bump();
    return fail(error(JsonErrorKind::syntax, "expected value"));
}

// Text that ends inside the word is an end-of-text failure, a wrong character a syntax one. What
// follows the word is not examined: in `nullx` the null is read, and the `x` fails in whichever
// call comes next.
Result<void> JsonTextReader::read_literal(std::string_view word) {
    for (char expected : word) {
        if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a value"));
        const char c = peek();
        bump();
        if (c != expected) return fail(error(JsonErrorKind::syntax, "expected ident"));
    }
    return {};
}

Result<void> JsonTextReader::read_null() {
    skip_white_space();
    return read_literal("null");
}

Result<bool> JsonTextReader::read_bool() {
    skip_white_space();
    if (!at_end() && peek() == 't') {
        if (auto r = read_literal("true"); !r) return fail(r.error());
        return true;
    }
    // Anything that does not start with `t` is tried as `false`, so a wrong word fails inside
    // read_literal.
    if (auto r = read_literal("false"); !r) return fail(r.error());
    return false;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Checks the JSON grammar by hand and only then passes the matched characters to from_chars, which
// by itself would also take forms that JSON forbids, such as `01` or `1.`.
Result<JsonNumber> JsonTextReader::read_number() {
    skip_white_space();
    const std::size_t start = pos_;
    const bool negative = !at_end() && peek() == '-';
    if (negative) bump();
    if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a value"));
    const std::size_t integer_start = pos_;
    // A leading zero is the whole integer part. In `01` the number ends after the 0, and the 1 is
    // left for the caller to fail on.
    if (peek() == '0') {
        bump();
    } else if (is_digit(peek())) {
        while (!at_end() && is_digit(peek())) bump();
    } else {
        bump();
        return fail(error(JsonErrorKind::syntax, "invalid number"));
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    long long exponent = 0;
    std::size_t leading_fraction_zeros = 0;
    if (!at_end() && peek() == '.') {
        is_float = true;
        bump();
        if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a value"));
        if (!is_digit(peek())) {
            bump();
            return fail(error(JsonErrorKind::syntax, "invalid number"));
        }
        bool leading = true;
        while (!at_end() && is_digit(peek())) {
            // Counts the zeros between the point and the first other digit, 2 for 0.0012. The
            // count matters only for the magnitude estimate below.
            if (leading && peek() == '0') ++leading_fraction_zeros;
            else leading = false;
            bump();
        }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        is_float = true;
        bump();
        bool exponent_negative = false;
        if (!at_end() && (peek() == '+' || peek() == '-')) {
            exponent_negative = peek() == '-';
            bump();
        }
        if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a value"));
        if (!is_digit(peek())) {
            bump();
            return fail(error(JsonErrorKind::syntax, "invalid number"));
        }
        while (!at_end() && is_digit(peek())) {
            // Digits beyond the cap are consumed but no longer added, so the exponent stays at or
            // below 999999 and cannot overflow. The value itself is not affected, because
            // from_chars reads the exponent from the text again.
            if (exponent < 100000) exponent = exponent * 10 + (peek() - '0');
            bump();
        }
        if (exponent_negative) exponent = -exponent;
    }

    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    JsonNumber number;
    if (!is_float) {
        if (!negative) {
            auto [end, ec] = std::from_chars(first, last, number.unsigned_value);
            // 18446744073709551615 still fits; one more is out of range and falls through to the
            // floating-point form. `form` is not set here, so this relies on unsigned being its
            // initial value.
            if (ec == std::errc() && end == last) return number;
        } else {
            auto [end, ec] = std::from_chars(first, last, number.signed_value);
            if (ec == std::errc() && end == last) {
                number.form = JsonNumber::Form::signed_integer;
                return number;
            }
        }
        // Too large for its 64-bit form: a floating-point number.
    }
    number.form = JsonNumber::Form::floating;
    auto [end, ec] = std::from_chars(first, last, number.float_value);
    if (ec == std::errc::result_out_of_range) {
        // The decimal magnitude tells an underflow (which reads as zero) from an overflow.
        const bool integer_is_zero = integer_end - integer_start == 1 && text_[integer_start] == '0';
        // Estimates where the first significant digit lies. 1e400 gives 1 + 400 = 401, an
        // overflow; 1e-400 gives 1 - 400 = -399, and 0.001e-400 gives -2 - 400 = -402, both
        // underflows.
        const long long magnitude =
            (integer_is_zero ? -static_cast<long long>(leading_fraction_zeros)
                             : static_cast<long long>(integer_end - integer_start)) +
            exponent;
        if (magnitude > 0) return fail(error(JsonErrorKind::syntax, "number out of range"));
        // The sign survives an underflow: -1e-400 reads as -0.0.
        number.float_value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != last || !std::isfinite(number.float_value)) {
        return fail(error(JsonErrorKind::syntax, "number out of range"));
    }
    return number;
}

// Takes exactly four hexadecimal digits in either case, the highest first: `00e9` builds up 0, 0,
// 14 and then 233.
Result<std::uint32_t> JsonTextReader::read_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a string"));
        const char c = peek();
        bump();
        std::uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return fail(error(JsonErrorKind::syntax, "invalid escape"));
        value = value * 16 + digit;
    }
    return value;
}

namespace {
// Writes one code point as one to four bytes: the first byte marks the length, and each later one
// carries six bits. U+20AC becomes E2 82 AC. Surrogates are not checked for here; read_escape has
// to combine or refuse them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

// Expects the cursor on the backslash and appends the decoded character to `out`, after the plain
// text collected so far.
Result<void> JsonTextReader::read_escape(std::string& out) {
    bump();  // the reverse solidus
    if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a string"));
    const char c = peek();
    bump();
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return fail(error(JsonErrorKind::syntax, "invalid escape"));
    }
    auto unit = read_hex4();
    if (!unit) return fail(unit.error());
    std::uint32_t cp = *unit;
    // The second half of a pair cannot come first; written out alone it would make invalid UTF-8.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error(JsonErrorKind::syntax, "lone trailing surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Near the end of the text substr returns fewer than two characters and the comparison
        // fails, so a missing second half is a syntax failure, not an end-of-text one.
        if (text_.substr(pos_, 2) != "\\u")
            return fail(error(JsonErrorKind::syntax, "lone leading surrogate in hex escape"));
        bump();
        bump();
        auto low = read_hex4();
        if (!low) return fail(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF)
            return fail(error(JsonErrorKind::syntax, "lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

Result<std::string> JsonTextReader::read_string() {
    skip_white_space();
    bump();  // the opening quotation mark
    std::string out;
    for (;;) {
        // A run of plain characters, taken over after a UTF-8 check.
        const std::size_t run_start = pos_;
        while (!at_end()) {
            // The unsigned type matters: where char is signed, bytes from 0x80 up would be
            // negative, compare below 0x20 and be taken for control characters.
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"' || c == '\\' || c < 0x20) break;
            bump();
        }
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        // A run breaks only at ASCII characters, so a well-formed multi-byte character is never
        // split between two checks. Since this comes before the end test, text cut off inside a
        // character fails as invalid Unicode, not as end of text.
        if (!is_valid_utf8(run)) return fail(error(JsonErrorKind::syntax, "invalid unicode code point"));
        out += run;
        if (at_end()) return fail(error(JsonErrorKind::eof, "EOF while parsing a string"));
        const char c = peek();
        if (c == '"') {
            bump();
            return out;
        }
        if (c == '\\') {
            if (auto r = read_escape(out); !r) return fail(r.error());
            continue;
        }
        // For a raw line feed this moves to the next line, so the failure is placed at column 0
        // there.
        bump();
        return fail(error(JsonErrorKind::syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

// Consumes the bracket or brace, which the caller has already seen, and counts one level. The
// level is given back in next_in_container when the closing character is read.
Result<void> JsonTextReader::enter_container() {
    skip_white_space();
    bump();
    if (depth_ >= max_depth) return fail(error(JsonErrorKind::syntax, "recursion limit exceeded"));
    ++depth_;
    return {};
}

Result<void> JsonTextReader::begin_object() { return enter_container(); }
Result<void> JsonTextReader::begin_array() { return enter_container(); }

// Moves to the next item of a container. `first` must start out true for each container and is
// cleared here. In `[1,2]` the first call stops at the 1, the second consumes the comma and stops
// at the 2, and the third consumes the bracket and returns false. After true there is always a
// character to peek at.
Result<bool> JsonTextReader::next_in_container(bool& first, char closing, std::string_view eof_message) {
    skip_white_space();
    if (at_end()) return fail(error(JsonErrorKind::eof, std::string(eof_message)));
    if (peek() == closing) {
        bump();
        --depth_;
        return false;
    }
    // No comma is looked for before the first item, so `[,1]` passes here and fails as "expected
    // value" when the element is read.
    if (!first) {
        if (peek() != ',') {
            bump();
            return fail(error(JsonErrorKind::syntax, std::string("expected `,` or `") + closing + "`"));
        }
        bump();
        skip_white_space();
        if (at_end()) return fail(error(JsonErrorKind::eof, std::string(eof_message)));
        // Without this test `[1,]` would return true and the bracket would be taken for the start
        // of a value.
        if (peek() == closing) {
            bump();
            return fail(error(JsonErrorKind::syntax, "trailing comma"));
        }
    }
    first = false;
    return true;
}

// Returns a key with the cursor just after its colon, or none once the closing brace is consumed.
// White space before the value is left to the value's reader.
Result<std::optional<std::string>> JsonTextReader::next_key(bool& first) {
    constexpr std::string_view eof_message = "EOF while parsing an object";
    auto more = next_in_container(first, '}', eof_message);
    if (!more) return fail(more.error());
    if (!*more) return std::optional<std::string>{};
    // read_string does not check its first character, so the quotation mark has to be confirmed
    // here.
    if (peek() != '"') {
        bump();
        return fail(error(JsonErrorKind::syntax, "key must be a string"));
    }
    auto key = read_string();
    if (!key) return fail(key.error());
    skip_white_space();
    if (at_end()) return fail(error(JsonErrorKind::eof, std::string(eof_message)));
    if (peek() != ':') {
        bump();
        return fail(error(JsonErrorKind::syntax, "expected `:`"));
    }
    bump();
    return std::optional<std::string>(std::move(*key));
}

Result<bool> JsonTextReader::next_element(bool& first) { return next_in_container(first, ']', "EOF while parsing a list"); }

// Runs the same readers as read_value and drops their results, so a skipped value must still have
// valid escapes, UTF-8, number ranges and nesting.
Result<void> JsonTextReader::skip_value() {
    auto kind = peek_kind();
    if (!kind) return fail(kind.error());
    switch (*kind) {
        case JsonKind::null: return read_null();
        case JsonKind::boolean: {
            auto r = read_bool();
            if (!r) return fail(r.error());
            return {};
        }
        case JsonKind::number: {
            auto r = read_number();
            if (!r) return fail(r.error());
            return {};
        }
        case JsonKind::string: {
            auto r = read_string();
            if (!r) return fail(r.error());
            return {};
        }
        case JsonKind::array: {
            if (auto r = begin_array(); !r) return r;
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return fail(more.error());
                if (!*more) return {};
                // The recursion cannot run away, because each nested container passes the depth
                // check in enter_container.
                if (auto r = skip_value(); !r) return r;
            }
        }
        case JsonKind::object: {
            if (auto r = begin_object(); !r) return r;
            bool first = true;
            for (;;) {
                auto key = next_key(first);
                if (!key) return fail(key.error());
                if (!*key) return {};
                if (auto r = skip_value(); !r) return r;
            }
        }
    }
    return {};
}

// Builds the value depth first. A failure anywhere inside is returned at once, and the partly
// built containers are dropped.
Result<JsonValue> JsonTextReader::read_value() {
    auto kind = peek_kind();
    if (!kind) return fail(kind.error());
    switch (*kind) {
        case JsonKind::null: {
            if (auto r = read_null(); !r) return fail(r.error());
            return JsonValue(nullptr);
        }
        case JsonKind::boolean: {
            auto r = read_bool();
            if (!r) return fail(r.error());
            return JsonValue(*r);
        }
        case JsonKind::number: {
            auto r = read_number();
            if (!r) return fail(r.error());
            return r->to_value();
        }
        case JsonKind::string: {
            auto r = read_string();
            if (!r) return fail(r.error());
            return JsonValue(std::move(*r));
        }
        case JsonKind::array: {
            if (auto r = begin_array(); !r) return fail(r.error());
            JsonValue array = JsonValue::array();
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return fail(more.error());
                if (!*more) return array;
                auto element = read_value();
                if (!element) return element;
                array.push_back(std::move(*element));
            }
        }
        case JsonKind::object: {
            if (auto r = begin_object(); !r) return fail(r.error());
            JsonValue object = JsonValue::object();
            // Members go straight into the underlying map, so a repeated key can replace its
            // earlier value.
            auto& members = object.get_ref<JsonValue::object_t&>();
            bool first = true;
            for (;;) {
                auto key = next_key(first);
                if (!key) return fail(key.error());
                if (!*key) return object;
                auto member = read_value();
                if (!member) return member;
                members.insert_or_assign(std::move(**key), std::move(*member));  // the last occurrence wins
            }
        }
    }
    return JsonValue();
}

Result<void> JsonTextReader::expect_end() {
    skip_white_space();
    if (at_end()) return {};
    bump();
    return fail(error(JsonErrorKind::trailing_characters, "trailing characters"));
}

}  // namespace tovik
