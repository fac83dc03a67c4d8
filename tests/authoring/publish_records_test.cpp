// The documents a publish edits: the export digests of the local manifest,
// the merged checksum map, the index entry, and the texts they hold.
#include <gtest/gtest.h>

#include <chrono>

#include "authoring/package_index.hpp"
#include "authoring/publish_checksums.hpp"
#include "authoring/publish_flow.hpp"
#include "authoring/publish_platforms.hpp"
#include "base/utc_timestamp.hpp"
#include "base/uuid.hpp"
#include "integrity/checksum.hpp"

namespace tovik {
namespace {

using nlohmann::json;

// The size defaults to 1, so records built from a digest alone differ in nothing but that digest
// when whole maps are compared.
FileChecksum record(const std::string& digest, std::uint64_t size = 1) { return {digest, size, false, 0}; }

TEST(CollectExportChecksums, EntriesGetTheirDigest) {
    struct Case {
        const char* document;
        // No value selects the top-level exports object. A name selects that platform's object
        // inside platform-exports, as the windows case does.
        std::optional<std::string> platform;
        // False only where every stored digest already equals the new one. In the third case a
        // differing digest and the number 7 in its place are both overwritten, which counts as a
        // change.
        bool changed;
        const char* after;
    };
    const Case cases[] = {
        {R"({"exports":{"./a.dll":"./a.dll","b":{"file":"b.bin","x":1}}})", std::nullopt, true,
         R"({"exports":{"./a.dll":{"file":"./a.dll","sha256":"aa"},"b":{"file":"b.bin","sha256":"bb","x":1}}})"},
        {R"({"exports":{"./a.dll":{"file":"a","sha256":"aa"},"b":{"file":"b","sha256":"bb"}}})", std::nullopt, false,
         R"({"exports":{"./a.dll":{"file":"a","sha256":"aa"},"b":{"file":"b","sha256":"bb"}}})"},
        {R"({"exports":{"./a.dll":{"file":"a","sha256":"old"},"b":{"file":"b","sha256":7}}})", std::nullopt, true,
         R"({"exports":{"./a.dll":{"file":"a","sha256":"aa"},"b":{"file":"b","sha256":"bb"}}})"},
        {R"({"platform-exports":{"windows":{"./a.dll":"a.dll","b":"b"}}})", "windows", true,
         R"({"platform-exports":{"windows":{"./a.dll":{"file":"a.dll","sha256":"aa"},"b":{"file":"b","sha256":"bb"}}}})"},
    };
    // Digests are looked up by export name, not by file path: export b takes bb although its file
    // is b.bin. An entry that is a bare path string becomes an object with file and sha256, and
    // other members such as x stay.
    const std::map<std::string, std::string> digests = {{"./a.dll", "aa"}, {"b", "bb"}};
    for (const Case& c : cases) {
        json document = json::parse(c.document);
        // The document is edited in place and the returned value only says whether it now differs.
        auto changed = collect_export_checksums(document, c.platform, digests);
        ASSERT_TRUE(changed) << c.document << ": " << changed.error().chain();
        EXPECT_EQ(*changed, c.changed) << c.document;
        // Comparing parsed JSON leaves whitespace and member order out of the check.
        EXPECT_EQ(document, json::parse(c.after)) << c.document;
    }
}

TEST(CollectExportChecksums, Failures) {
    // The first three cases are refused for their shape, from the outside in: the root,
    // platform-exports, then the platform's own value. An absent platform is not a shape error. It
    // behaves like one without entries, so the message names the export that has a digest but no
    // entry.
    const std::pair<const char*, const char*> cases[] = {
        {R"([1])", "tovik.json 不是 JSON 对象"},
        {R"({"platform-exports":[]})", "tovik.json 的 platform-exports 不是对象"},
        {R"({"platform-exports":{"windows":"x"}})", "tovik.json 的 exports 不是对象"},
        {R"({"platform-exports":{}})", "清单中缺少导出条目: a"},
        {R"({"platform-exports":{"windows":{"a":5}}})", "不支持的导出条目格式: a"},
    };
    for (const auto& [text, message] : cases) {
        json document = json::parse(text);
        auto changed = collect_export_checksums(document, std::string("windows"), {{"a", "aa"}});
        ASSERT_FALSE(changed) << text;
        // The whole chain must equal the message, so wrapping the error in further context would
        // fail here.
        EXPECT_EQ(changed.error().chain(), message);
    }
}

TEST(PublishChecksums, KeysAndStoredEntries) {
    // Every leading "./" goes before the platform is put in front, so different spellings of one
    // path share a key.
    EXPECT_EQ(checksum_key(std::string("windows"), "././bin/a.dll"), "windows/bin/a.dll");
    EXPECT_EQ(checksum_key(std::nullopt, "./a.dll"), "a.dll");

    // This entry stands for a digest made in the current run, which stored entries must not
    // replace.
    ChecksumMap merged = {{"a.dll", record("new")}};
    // Only c.dll is added. The key a.dll is already taken and keeps "new", bad has no sha256, and
    // worse is not an object.
    add_stored_checksums(merged, json::parse(R"({"checksums":{"a.dll":{"sha256":"old","size":1},
        "c.dll":{"sha256":"cc","size":2},"bad":{"size":3},"worse":"x"}})"));
    // The earlier call already filled c.dll with cc and size 2, so this one changes nothing. The
    // order of calls therefore sets precedence, and the preferred source has to be added first.
    add_stored_checksums(merged, json::parse(R"({"checksums":{"c.dll":{"sha256":"versioned","size":9}}})"));
    // A checksums member that is not an object, or a document that is not one, as in the next
    // call, adds nothing.
    add_stored_checksums(merged, json::parse(R"({"checksums":[1]})"));
    add_stored_checksums(merged, json::parse(R"("text")"));
    EXPECT_EQ(merged, (ChecksumMap{{"a.dll", record("new")}, {"c.dll", record("cc", 2)}}));
}

// A publish without platform exports replaces the platform copies of its own
// files, and never drops an entry it made itself.
TEST(PublishChecksums, PlatformCopiesOfThisRunsFilesAreDropped) {
    // lib/a.dll is the trap: it looks like a copy of a.dll for a platform called lib, but it is a
    // key of this run and has to stay.
    const ChecksumMap this_run = {{"a.dll", record("a")}, {"lib/a.dll", record("la")}};
    ChecksumMap merged = this_run;
    merged.emplace("windows/a.dll", record("w"));
    merged.emplace("linux/a.dll", record("l"));
    merged.emplace("linux/b.dll", record("b"));
    // windows/a.dll and linux/a.dll go, because what follows their first folder is a key of this
    // run. linux/b.dll stays, because b.dll is not.
    drop_platform_copies_of(merged, this_run);
    EXPECT_EQ(merged, (ChecksumMap{{"a.dll", record("a")}, {"lib/a.dll", record("la")}, {"linux/b.dll", record("b")}}));
}

// A platform publish keeps its own map, takes each other platform's map and
// entries as carried, and drops the local file's maps of platforms left out
// and every other stored entry.
TEST(PublishPlatforms, OwnMapAndCarriedPlatformsOnly) {
    // The local file holds outdated linux data, l1 in both the export and the checksum, and a
    // macos map, so anything wrongly kept from it shows up in the result.
    const json document = json::parse(R"({"name":"n","platform-exports":{
        "windows":{"w.dll":{"file":"w.dll","sha256":"w2"}},
        "linux":{"l.so":{"file":"l.so","sha256":"l1"}},
        "macos":{"m.dylib":{"file":"m.dylib","sha256":"m1"}}},"checksums":{"linux/l.so":{"sha256":"l1","size":1}}})");
    // linux has a published manifest with the newer digest l2. macos has no export map, which
    // marks it as not published for this version.
    const std::vector<OtherPlatform> others = {
        {"linux", "p/2.0.0/linux/tovik.json", json::parse(R"({"l.so":{"file":"l.so","sha256":"l2"}})"),
         {{"linux/l.so", record("l2")}}},
        {"macos", "p/2.0.0/macos/tovik.json", std::nullopt, {}},
    };
    // The windows map comes from the document, while its checksums come from the third argument.
    // The linux map and checksums come from the list, so l2 replaces l1, and macos disappears
    // although the local file has it.
    const json uploaded = with_other_platforms(document, "windows", {{"windows/w.dll", record("w2")}}, others);
    EXPECT_EQ(uploaded["platform-exports"], json::parse(R"({"windows":{"w.dll":{"file":"w.dll","sha256":"w2"}},
        "linux":{"l.so":{"file":"l.so","sha256":"l2"}}})"));
    // The expected entries go through the same encoder as the uploaded ones, so this checks which
    // records are present and not how a record is written.
    EXPECT_EQ(uploaded["checksums"], json({{"linux/l.so", file_checksum_to_json_value(record("l2"))},
                                           {"windows/w.dll", file_checksum_to_json_value(record("w2"))}}));
    // Members other than platform-exports and checksums pass through unchanged.
    EXPECT_EQ(uploaded["name"], "n");
    // A carried platform is listed with the manifest key it was taken from. One without a manifest
    // is listed with the missing key and the note that the upload leaves it out.
    EXPECT_EQ(other_platforms_text(others, "2.0.0"),
              "其他平台:\n  linux: 沿用 p/2.0.0/linux/tovik.json\n"
              "  macos: 尚未发布 2.0.0（p/2.0.0/macos/tovik.json 不存在），上传的清单不含该平台\n");
}

TEST(PublishStoreFolder, TypeTextsAreComparedExactly) {
    // Several types map to a folder of another name, and plugin, plugins and design_plugins share
    // one. Case, hyphens and spaces are not normalised, so "Core" and " core" give no folder, just
    // like empty text.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"app", "app"}, {"core", "core"}, {"sys", "system"}, {"web", "webs"}, {"model", "models"},
        {"plugin", "design_plugins"}, {"plugins", "design_plugins"}, {"design_plugins", "design_plugins"},
        {"design_soft", "design_soft"}, {"Core", std::nullopt}, {"design-plugins", std::nullopt},
        {" core", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, folder] : cases) EXPECT_EQ(publish_store_folder(text), folder) << text;
}

TEST(UuidText, CanonicalFormOrNothing) {
    // Upper case, bare digits, braces and the urn:uuid: prefix all reduce to lower case with
    // hyphens. The case with the first hyphen missing and a digit added at the end is still 36
    // characters long, so it passes a length check and fails only on hyphen positions.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"6f9619ff8b86d011b42d00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"6f9619ff-8b86-d011-b42d-00c04fc964f", std::nullopt},
        {"6f9619ff-8b86-d011-b42d_00c04fc964ff", std::nullopt},
        {"6f9619ff-8b86-d011-b42d-00c04fc964fg", std::nullopt},
        {"6f9619ff8b86-d011-b42d-00c04fc964ff0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(parse_uuid_text(text), canonical) << text;
    // A generated id must already be in canonical form, so parsing it returns the same text.
    const std::string fresh = new_uuid_v4().value();
    EXPECT_EQ(parse_uuid_text(fresh), fresh);
}

TEST(Rfc3339Utc, FractionOnlyAsLongAsNeeded) {
    using namespace std::chrono;
    const sys_seconds second = sys_days(year{2026} / 3 / 4) + 5h + 6min + 7s;
    // The fraction has no digits, or three, six or nine, whichever is the shortest group that
    // loses nothing: 120 ms gives .120 and not .12, and 100 ns needs all nine. The last nanosecond
    // of 1999 must not be rounded, since that would carry into the year 2000.
    const std::pair<system_clock::time_point, const char*> cases[] = {
        {second, "2026-03-04T05:06:07+00:00"},
        {second + 120ms, "2026-03-04T05:06:07.120+00:00"},
        {second + 1us, "2026-03-04T05:06:07.000001+00:00"},
        {second + 100ns, "2026-03-04T05:06:07.000000100+00:00"},
        {sys_days(year{1999} / 12 / 31) + 23h + 59min + 59s + 999999999ns, "1999-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(format_rfc3339_utc(time), text);
}

TEST(PackageIndexDocument, RecordsThePackageUnderItsUuid) {
    const IndexedPackage package{"u-1", "demo", "2.0.0", "core"};
    // T1 is the time given for the entry and T2 the one for the whole index, kept different so
    // that a swap is noticed.
    const json entry = {{"name", "demo"}, {"type", "core"}, {"updated_at", "T1"}, {"version", "2.0.0"}};
    struct Case {
        const char* before;
        // The text 未找到 (not found) is what the change reports when no earlier version can be read.
        const char* previous;
        // A braced list of pairs that start with a string becomes a JSON object here, not an
        // array.
        json after_packages;
        std::optional<std::string> other_name = std::nullopt;  // of the entry under the uuid
    };
    // The entry under the uuid decides the previous version: 1.5.0 wins over the 0.9.0 of stale.
    // Without one, an entry keyed by or carrying the package's name does. Every such entry is
    // removed, so the package is listed once. With a-stale and b-stale the first match has no
    // version, and the result is "not found" despite the 0.8.0 in the second.
    const Case cases[] = {
        {R"({})", "未找到", {{"u-1", entry}}},
        {R"({"packages":{}})", "未找到", {{"u-1", entry}}},
        {R"({"packages":{"demo":"1.0.0","other":{"name":"x","version":"3"}}})", "1.0.0",
         {{"u-1", entry}, {"other", {{"name", "x"}, {"version", "3"}}}}},
        {R"({"packages":{"u-1":{"name":"old","version":"1.5.0"},"stale":{"name":"demo","version":"0.9.0"},
             "a":{"name":"a"},"b":{"name":"b","version":"1"}}})",
         "1.5.0", {{"u-1", entry}, {"a", {{"name", "a"}}}, {"b", {{"name", "b"}, {"version", "1"}}}}, "old"},
        {R"({"packages":{"a-stale":{"name":"demo"},"b-stale":{"name":"demo","version":"0.8.0"}}})", "未找到",
         {{"u-1", entry}}},
        {R"({"packages":{"x":{"name":"demo","version":"0.7.0"}},"keep":[1,2]})", "0.7.0", {{"u-1", entry}}},
        // The uuid's entry under this very name, as a bare version, or without a name: no other package.
        {R"({"packages":{"u-1":{"name":"demo","version":"1.9.0"}}})", "1.9.0", {{"u-1", entry}}},
        {R"({"packages":{"u-1":"1.8.0"}})", "1.8.0", {{"u-1", entry}}},
        {R"({"packages":{"u-1":{"version":"1.7.0"}}})", "1.7.0", {{"u-1", entry}}},
    };
    for (const Case& c : cases) {
        json document = json::parse(c.before);
        auto change = record_package_in_index(document, package, "core/packages.json", "T1", "T2");
        ASSERT_TRUE(change) << c.before << ": " << change.error().chain();
        EXPECT_EQ(change->previous_version, c.previous) << c.before;
        EXPECT_EQ(change->other_name, c.other_name) << c.before;
        EXPECT_EQ(document["packages"], c.after_packages) << c.before;
        EXPECT_EQ(document["updated_at"], "T2");
        // The input is parsed again because the document has been edited by now. The guard is
        // needed because indexing a missing member of a mutable document would insert null and
        // fail the comparison.
        if (json::parse(c.before).contains("keep")) {
            EXPECT_EQ(document["keep"], json::parse("[1,2]"));
        }
    }
}

// Writing back an index that is not the expected document would claim a
// listing it does not hold: such an index stops the publish instead.
TEST(PackageIndexDocument, AnIndexOfAnotherShapeIsRefused) {
    // A missing packages member is accepted and created, as the cases above show, but one that is
    // present must be an object, and even null is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"[1,2]", "远程 core/packages.json 不是 JSON 对象，发布已中止"},
        {R"("text")", "远程 core/packages.json 不是 JSON 对象，发布已中止"},
        {R"({"packages":"x"})", "远程 core/packages.json 的 packages 不是对象，发布已中止"},
        {R"({"packages":null})", "远程 core/packages.json 的 packages 不是对象，发布已中止"},
        {R"({"packages":[]})", "远程 core/packages.json 的 packages 不是对象，发布已中止"},
    };
    for (const auto& [text, message] : cases) {
        json document = json::parse(text);
        auto previous = record_package_in_index(document, {"u", "n", "1.0.0", "core"}, "core/packages.json", "T", "T");
        ASSERT_FALSE(previous) << text;
        EXPECT_EQ(previous.error().chain(), message);
        // A refused index is left exactly as it was, without a new timestamp or a partial entry.
        EXPECT_EQ(document, json::parse(text)) << text;
    }
}

TEST(PackageIndexDocument, FolderPrefixOfAKey) {
    // The prefix runs up to and including the last slash, so a file name can be appended directly.
    // A key without a folder gives an empty prefix, for which the same holds.
    EXPECT_EQ(key_folder_prefix("core/packages.json"), "core/");
    EXPECT_EQ(key_folder_prefix("a/b/packages.json"), "a/b/");
    EXPECT_EQ(key_folder_prefix("packages.json"), "");
}

}  // namespace
}  // namespace tovik
