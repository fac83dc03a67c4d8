/*
 * Checks the steps that turn response bytes into UTF-8 text, first one by one and then together.
 * media_type_charset takes the charset out of a Content-Type value, resolve_encoding_label maps
 * that label to an encoding name, and decode_bytes converts by that name. decode_response_text is
 * tested on the combined outcome, including byte order marks and fallbacks. The text for HTTP
 * status codes is checked separately at the end.
 */
#include <gtest/gtest.h>

#include "net/encoding_labels.hpp"
#include "net/http_status.hpp"
#include "net/media_type.hpp"
#include "net/text_decoding.hpp"

namespace tovik {
namespace {

TEST(MediaTypeTest, CharsetParameter) {
    struct Case {
        const char* content_type;
        std::optional<std::string> charset;
    };
    // Parameter names match in any case, quotes are stripped, and the first of two charsets wins.
    // An unclosed quote gives no charset, and neither does a control or non-ASCII byte anywhere in
    // these values, even after a valid-looking "gbk".
    const Case cases[] = {
        {"text/plain; charset=gbk", "gbk"},
        {"text/plain;charset=\"UTF-16\"", "UTF-16"},
        {"application/json; a=1; CHARSET=latin1", "latin1"},
        {"text/plain; charset=x; charset=y", "x"},
        {"text/plain", std::nullopt},
        {"text/plain;", std::nullopt},
        {"text", std::nullopt},
        {"text/plain; charset", std::nullopt},
        {"text/plain; charset=\"open", std::nullopt},
        {"text/plain; charset=gbk\x01", std::nullopt},
        {"text/plain; charset=\xE4\xB8\xAD", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_charset(c.content_type), c.charset) << c.content_type;
}

TEST(EncodingLabelTest, ResolvesWebLabels) {
    // Surrounding whitespace and letter case are ignored, and the result is the canonical encoding
    // name, which can differ from the label: latin1 becomes windows-1252.
    EXPECT_EQ(resolve_encoding_label(" GB2312\t").value(), "GBK");
    EXPECT_EQ(resolve_encoding_label("latin1").value(), "windows-1252");
    EXPECT_EQ(resolve_encoding_label("utf-16").value(), "UTF-16LE");
    EXPECT_EQ(resolve_encoding_label("x-sjis").value(), "Shift_JIS");
    EXPECT_EQ(resolve_encoding_label("iso-2022-kr").value(), "replacement");
    EXPECT_FALSE(resolve_encoding_label("utf-7"));
    EXPECT_FALSE(resolve_encoding_label(""));
}

TEST(TextDecodingTest, EveryLegacyEncodingHasAConverter) {
    // Read as UTF-8, these two bytes are two U+FFFD; every legacy encoding maps at least one of them.
    const std::string utf8_reading = decode_bytes("\xC4\xE3", "UTF-8");
    // Fixes the baseline first. The loop below only shows that a converter exists if a UTF-8
    // reading of these bytes really gives two replacement characters.
    ASSERT_EQ(utf8_reading, "\xEF\xBF\xBD\xEF\xBF\xBD");
    for (const char* encoding :
         {"IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
          "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R",
          "KOI8-U", "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
          "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
          "gb18030", "Big5", "EUC-JP", "Shift_JIS", "EUC-KR", "x-user-defined", "UTF-16LE", "UTF-16BE"})
        EXPECT_NE(decode_bytes("\xC4\xE3", encoding), utf8_reading) << encoding;
    // ESC $ B switches to two-byte JIS characters, the pair 0x24 0x22 is U+3042, and ESC ( B
    // switches back to ASCII. The Shift_JIS bytes below decode to the same character.
    EXPECT_EQ(decode_bytes("\x1B$B$\"\x1B(B", "ISO-2022-JP"), "\xE3\x81\x82");
    EXPECT_EQ(decode_bytes("\xA4\x40", "Big5"), "\xE4\xB8\x80");
    EXPECT_EQ(decode_bytes("\x82\xA0", "Shift_JIS"), "\xE3\x81\x82");
}

TEST(TextDecodingTest, ResponseTextByCharsetAndByteOrderMark) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string content_type;
        std::string text;
    };
    // A byte order mark beats the header and is removed from the text; without one the charset
    // decides, and an unknown or unusable charset falls back to UTF-8. Malformed input becomes
    // U+FFFD instead of failing: in "truncated gbk", C4 E3 gives 你 and the lone BA gives one
    // U+FFFD. UTF-16 samples pass an explicit length because their zero bytes would otherwise end
    // the string, and some literals are split so that a following letter is not read as part of
    // the hex escape.
    const Case cases[] = {
        {"no header is utf-8", "\xE4\xBD\xA0\xE5\xA5\xBD", "", "你好"},
        {"gbk", "\xC4\xE3\xBA\xC3", "text/plain; charset=gbk", "你好"},
        {"gb2312 label is gbk", "\xC4\xE3\xBA\xC3", "text/html; charset=GB2312", "你好"},
        {"unknown label is utf-8", "\xE4\xBD\xA0", "text/plain; charset=klingon", "你"},
        {"latin1 is windows-1252", "caf\xE9 \x80", "text/plain; charset=iso-8859-1", "café €"},
        {"utf-8 bom removed", "\xEF\xBB\xBF{}", "application/json", "{}"},
        {"utf-16le bom wins over header", std::string("\xFF\xFE" "a\0b\0", 6), "text/plain; charset=gbk", "ab"},
        {"utf-16be bom", std::string("\xFE\xFF\0a\0b", 6), "", "ab"},
        {"utf-16 label", std::string("a\0b\0", 4), "text/plain; charset=utf-16", "ab"},
        {"malformed utf-8", "a\xFF" "b\xE4\xBD", "", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"truncated gbk", "\xC4\xE3\xBA", "text/plain; charset=gbk", "你\xEF\xBF\xBD"},
        {"gbk euro sign", "\x80 \xC4\xE3", "text/plain; charset=gbk", "\xE2\x82\xAC 你"},
        {"gbk trail byte 0x80", "\x81\x80", "text/plain; charset=gb18030", "\xE4\xBA\x90"},
        {"replacement encoding", "anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"replacement of nothing", "", "text/plain; charset=iso-2022-kr", ""},
        {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
        {"header not visible ascii", "\xE4\xBD\xA0", "text/plain; charset=gbk\xC3\xA9", "你"},
        {"empty body", "", "text/plain; charset=gbk", ""},
        {"two-byte body is not a utf-8 bom", "\xEF\xBB", "", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_response_text(c.bytes, c.content_type), c.text) << c.name;
}

TEST(HttpStatusTextTest, CodeAndReasonPhrase) {
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
    // Codes without a known reason phrase keep their number and get a fixed placeholder, whichever
    // class they fall in: 599 and 299 are treated alike.
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace tovik
