/*
 * Checks how the JSON text of a setup file becomes a list of requests, and which kind of error
 * each malformed text gives. The document and each request may be written as an object with named
 * fields or as an array with the fields by position. Unknown fields are ignored and missing ones
 * take defaults, but known fields are strict about type and repetition. Failures go through a
 * shared helper that receives the expected kind and a piece of the message.
 */
#include <gtest/gtest.h>

#include "json_test_support.hpp"
#include "manifest/setup_file.hpp"

using namespace tovik;
using tovik::testing::expect_json_failure;

TEST(SetupFile, DocumentForms) {
    // Field names are case-sensitive, so "Requests" is an unknown field and its entry is not read.
    // In "[[]]" the outer array is the document and the inner one its first field, the request
    // list.
    for (const char* text : {"{}", "[]", R"({"requests": []})", R"({"Requests": [{"url": "x"}]})",
                             R"({"version": 2, "comment": {"a": [1]}, "requests": []})", "{}\n  ", "[[]]"}) {
        SCOPED_TRACE(text);
        auto file = parse_setup_file_json(text);
        ASSERT_TRUE(file) << file.error().chain();
        EXPECT_TRUE(file->requests.empty());
    }
    // Three levels meet here: the document as an array, the request list inside it, and one
    // request object.
    auto array_form = parse_setup_file_json(R"([[{"url": "u"}]])");
    ASSERT_TRUE(array_form) << array_form.error().chain();
    ASSERT_EQ(array_form->requests.size(), 1u);
    EXPECT_EQ(array_form->requests[0].url, "u");
}

TEST(SetupFile, RequestFields) {
    // The last request is positional, in the order url, method, headers, body, allow_error,
    // library, symbol. The second one repeats header "A" and has a field named "extra", neither of
    // which is an error.
    auto file = parse_setup_file_json(R"({"requests": [
        {},
        {"url": "/api", "method": "POST", "headers": {"A": "1", "a": "2", "A": "3"}, "body": {"b": 1, "a": [true]},
         "allow_error": true, "library": "", "symbol": "do_it", "extra": null},
        {"body": null, "library": null, "symbol": null},
        {"body": 0}, {"body": false}, {"body": ""}, {"body": {}},
        ["u", "m", {"h": "v"}, [1], true, "lib", "sym"]
    ]})");
    ASSERT_TRUE(file) << file.error().chain();
    const auto& r = file->requests;
    // The checks below index up to r[7], so a wrong count must end the test here.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], SetupRequest{});
    EXPECT_EQ(r[1].url, "/api");
    EXPECT_EQ(r[1].method, "POST");
    // For a repeated header the last value wins, and names differing only in case remain separate
    // entries.
    EXPECT_EQ(r[1].headers, (std::map<std::string, std::string>{{"A", "3"}, {"a", "2"}}));
    // The expected text lists its keys in the other order; object equality does not depend on key
    // order.
    EXPECT_EQ(*r[1].body, JsonValue::parse(R"({"a": [true], "b": 1})"));
    EXPECT_TRUE(r[1].allow_error);
    // An empty string is a value that is present, unlike null or a field left out.
    EXPECT_EQ(r[1].library, std::optional<std::string>(""));
    EXPECT_EQ(r[1].symbol, "do_it");
    // For body, library and symbol, null means the same as leaving the field out, so the request
    // equals a default one.
    EXPECT_EQ(r[2], SetupRequest{});
    // Values such as 0, false, "" and {} are real bodies and must not be mistaken for a missing
    // one.
    EXPECT_EQ(*r[3].body, JsonValue(0u));
    EXPECT_EQ(*r[4].body, JsonValue(false));
    EXPECT_EQ(*r[5].body, JsonValue(""));
    EXPECT_EQ(*r[6].body, JsonValue::object());
    EXPECT_EQ(r[7].url, "u");
    EXPECT_EQ(r[7].headers.at("h"), "v");
    EXPECT_EQ(*r[7].body, JsonValue::array({1u}));
    EXPECT_TRUE(r[7].allow_error);
    EXPECT_EQ(r[7].symbol, "sym");
}

TEST(SetupFile, Failures) {
    struct Case {
        const char* text;
        JsonErrorKind kind;
        const char* fragment;
    };
    // Null is refused for url, method, headers and allow_error, though body and library accept it.
    // A second "body" is a duplicate even when the first was null, so repetition cannot be
    // detected by looking for a stored value. In an array form, one entry too many counts as
    // trailing characters. The last row shows that one bad request fails the whole document, even
    // after good ones.
    const Case cases[] = {
        {"", JsonErrorKind::eof, "EOF"},
        {"null", JsonErrorKind::invalid_type, "struct SetupFile"},
        {"\"x\"", JsonErrorKind::invalid_type, "struct SetupFile"},
        {"5", JsonErrorKind::invalid_type, "struct SetupFile"},
        {R"({"requests": null})", JsonErrorKind::invalid_type, "a sequence"},
        {R"({"requests": {}})", JsonErrorKind::invalid_type, "a sequence"},
        {R"({"requests": "x"})", JsonErrorKind::invalid_type, "a sequence"},
        {R"({"requests": [], "requests": []})", JsonErrorKind::duplicate_field, "`requests`"},
        {R"({"requests": ["x"]})", JsonErrorKind::invalid_type, "struct SetupRequest"},
        {R"({"requests": [null]})", JsonErrorKind::invalid_type, "struct SetupRequest"},
        {R"({"requests": [{"url": null}]})", JsonErrorKind::invalid_type, "a string"},
        {R"({"requests": [{"method": null}]})", JsonErrorKind::invalid_type, "a string"},
        {R"({"requests": [{"headers": null}]})", JsonErrorKind::invalid_type, "a map"},
        {R"({"requests": [{"allow_error": null}]})", JsonErrorKind::invalid_type, "a boolean"},
        {R"({"requests": [{"allow_error": "true"}]})", JsonErrorKind::invalid_type, "a boolean"},
        {R"({"requests": [{"allow_error": 1}]})", JsonErrorKind::invalid_type, "a boolean"},
        {R"({"requests": [{"headers": {"h": 1}}]})", JsonErrorKind::invalid_type, "a string"},
        {R"({"requests": [{"headers": {"h": true}}]})", JsonErrorKind::invalid_type, "a string"},
        {R"({"requests": [{"headers": {"h": null}}]})", JsonErrorKind::invalid_type, "a string"},
        {R"({"requests": [{"url": "a", "url": "b"}]})", JsonErrorKind::duplicate_field, "`url`"},
        {R"({"requests": [{"body": null, "body": 1}]})", JsonErrorKind::duplicate_field, "`body`"},
        {R"({"requests": [{"library": null, "library": "x"}]})", JsonErrorKind::duplicate_field, "`library`"},
        {R"({"requests": [["u", "m", "h"]]})", JsonErrorKind::invalid_type, "a map"},
        {R"({"requests": [["u", "m", {}, null, false, null, null, 8]]})", JsonErrorKind::trailing_characters, "trailing"},
        {R"([[], 1])", JsonErrorKind::trailing_characters, "trailing"},
        {R"({} {})", JsonErrorKind::trailing_characters, "trailing"},
        {R"({"requests": [{}, {}, {"url": 1}]})", JsonErrorKind::invalid_type, "integer `1`"},
    };
    for (const auto& c : cases) {
        // Attaches the sample text to failures reported inside the helper, which would otherwise
        // not show which row was running.
        SCOPED_TRACE(c.text);
        expect_json_failure(parse_setup_file_json(c.text), c.kind, c.fragment, true);
    }
}
