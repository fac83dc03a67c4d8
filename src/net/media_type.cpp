/*
 * Walks a Content-Type value once from left to right with a small cursor and picks out its charset
 * parameter. Type, slash and subtype come first, then parameters until the input ends. A breach of
 * that syntax yields none, even when a charset was already found before it.
 */
#include "net/media_type.hpp"

#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// Bytes from 0x80 up are refused whether char is signed (negative, so below the first bound) or
// unsigned (above the second).
bool is_token_char(char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
    return separators.find(c) == std::string_view::npos;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ >= text_.size(); }
    // Does not check the end itself: callers test at_end() first.
    char peek() const { return text_[pos_]; }
    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
    }
    std::string_view token() {
        const auto start = pos_;
        while (!at_end() && is_token_char(peek())) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // A quoted string after its opening quote; none when it is not closed.
    std::optional<std::string> quoted_rest() {
        std::string out;
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (at_end()) return std::nullopt;
                // The character after a backslash is taken literally, so an escaped quote does not
                // end the string.
                c = text_[pos_++];
            }
            out.push_back(c);
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> media_type_charset(std::string_view content_type) {
    for (char c : content_type)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;

    Cursor in(content_type);
    in.skip_blanks();
    if (in.token().empty() || !in.take('/') || in.token().empty()) return std::nullopt;

    std::optional<std::string> charset;
    for (;;) {
        in.skip_blanks();
        if (in.at_end()) break;
        if (!in.take(';')) return std::nullopt;
        in.skip_blanks();
        if (in.at_end()) break;
        const auto name = in.token();
        // No blanks are skipped around the equals sign: "charset = gbk" is malformed, while a
        // blank before a semicolon is accepted.
        if (name.empty() || !in.take('=')) return std::nullopt;
        std::string value;
        if (in.take('"')) {
            auto quoted = in.quoted_rest();
            if (!quoted) return std::nullopt;
            value = std::move(*quoted);
        } else {
            value = std::string(in.token());
            if (value.empty()) return std::nullopt;
        }
        // The first charset wins: "a/b; Charset=gbk; charset=big5" gives "gbk".
        if (!charset && to_lower_ascii(name) == "charset") charset = std::move(value);
    }
    return charset;
}

}  // namespace tovik
