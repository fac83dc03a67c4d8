/*
 * Pins the mapping from an object key to its content type: the last extension of the key's final
 * name decides, in either letter case, and a key without a known extension gets no type instead of
 * a default.
 */
#include <gtest/gtest.h>

#include "store/content_type.hpp"

using namespace tovik;

TEST(ContentTypeForKey, ByExtension) {
    // The last rows cover path forms: a trailing "/" or "/." is dropped before the name is taken,
    // and "..json" counts as the name "." with the extension json.
    const std::pair<const char*, const char*> typed[] = {
        {"web/site/index.html", "text/html; charset=utf-8"},
        {"Index.HTML", "text/html; charset=utf-8"},
        {"a/page.htm", "text/html; charset=utf-8"},
        {"a/style.css", "text/css; charset=utf-8"},
        {"a/app.js", "text/javascript; charset=utf-8"},
        {"a/mod.mjs", "text/javascript; charset=utf-8"},
        {"app/ostrax/tovik.json", "application/json; charset=utf-8"},
        {"README.md", "text/markdown; charset=utf-8"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"feed.xml", "application/xml"},
        {"logo.SVG", "image/svg+xml"},
        {"a.png", "image/png"},
        {"PHOTO.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"favicon.ico", "image/x-icon"},
        {"f.woff2", "font/woff2"},
        {"f.woff", "font/woff"},
        {"f.ttf", "font/ttf"},
        {"f.otf", "font/otf"},
        {"f.eot", "application/vnd.ms-fontobject"},
        {"m.wasm", "application/wasm"},
        {"doc.pdf", "application/pdf"},
        {"dir\\sub\\page.html", "text/html; charset=utf-8"},
        {"a/page.html/", "text/html; charset=utf-8"},
        {"a/page.html/.", "text/html; charset=utf-8"},
        {"..json", "application/json; charset=utf-8"},
    };
    for (const auto& [key, type] : typed) EXPECT_EQ(content_type_for_key(key), std::optional<std::string_view>(type)) << key;
}

TEST(ContentTypeForKey, NoType) {
    // A name whose only dot comes first, such as ".json", has no extension, and a dot in a folder
    // name, as in "assets.old/readme", does not count.
    for (const char* key : {"large/0123abcd/00001", "large/0123abcd/info", "pkg.tar.gz", "a/.json", ".json", "a/file.",
                            "assets.old/readme", "a/..", "", "/", "a.exe", "a/b.J\u0130S"})
        EXPECT_EQ(content_type_for_key(key), std::nullopt) << key;
}
