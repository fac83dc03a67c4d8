#include <gtest/gtest.h>

#include "base/unicode_text.hpp"

using namespace tovik;

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter) {
    EXPECT_EQ(trim_unicode("\u3000 \u00a0abc\t\n\u2003"), "abc");
    EXPECT_EQ(trim_unicode("a b"), "a b");
    EXPECT_TRUE(is_blank("\u3000\u00a0 "));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_EQ(trim_unicode(""), "");
}

TEST(UnicodeText, LowerCasing) {
    EXPECT_EQ(to_lower_unicode("ÄBC İ"), "äbc i̇");
    EXPECT_EQ(to_lower_ascii("ÄBC"), "Äbc");
}

// Names of a case-insensitive file system: one fold per code point, nothing
// decomposed or expanded.
TEST(UnicodeText, SimpleCaseFolding) {
    const std::pair<const char*, const char*> cases[] = {
        {"Élib.DLL", "élib.dll"},
        {"ÉLIB.DLL", "élib.dll"},
        {"straße.dll", "straße.dll"},   // full folding would give "strasse"
        {"STRASSE.dll", "strasse.dll"},
        {"ẞ", "ß"},                      // capital sharp s folds to the small one
        {"Élib", "élib"},    // a decomposed É stays decomposed
        {"İ", "İ"},                      // no simple folding: not turned into "i̇"
        {"ΣΑΣ", "σασ"},
        {"aÿ" "B", "aÿ" "b"},       // a malformed byte is kept as it is
        {"插件", "插件"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_case_simple(text), folded) << text;
}

TEST(UnicodeText, Utf8Checks) {
    EXPECT_TRUE(is_valid_utf8("插件"));
    EXPECT_FALSE(is_valid_utf8("\xff\xfe"));
    EXPECT_EQ(count_code_points("插件a"), 3u);
}

TEST(UnicodeText, LossyConversionAndControlCharacters) {
    EXPECT_EQ(to_utf8_lossy("a\xff" "b\xe6\x8f"), "a\uFFFDb\uFFFD");
    EXPECT_EQ(to_utf8_lossy("插件"), "插件");
    EXPECT_TRUE(contains_control_character("a\tb"));
    EXPECT_TRUE(contains_control_character("a\x7f"));
    EXPECT_TRUE(contains_control_character("a\u0085"));  // C1 next line
    EXPECT_FALSE(contains_control_character("插件 \u3000"));
    EXPECT_EQ(escape_control_characters("a\nb\u009b"), "a\\u{a}b\\u{9b}");
}
