/*
 * Tests the uuid generator, the manifest template and the init command that joins them. The
 * template tests compare complete manifest texts after swapping the random uuid for a fixed mark;
 * the command tests run init in scratch directories and look at the returned error, the printed
 * text and the file that was written. Failing runs are also checked for what they leave behind: a
 * refused type or a missing uuid must not create a folder, and an existing manifest must survive
 * unless force is set.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/commands.hpp"
#include "authoring/manifest_template.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "base/console.hpp"
#include "base/os_random.hpp"
#include "base/uuid.hpp"

using namespace tovik;
using namespace tovik::test_support;
using tovik::testing::ScopedCurrentDir;
using TempDir = tovik::testing::ScratchDir;

namespace {

// The third group opens with 4, the version. The fourth opens with 8, 9, a or b, the four hex
// digits whose top two bits are 10, which is the standard variant. Upper-case digits are not
// accepted.
const std::regex uuid_v4_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

CommandRun run_init(InitArgs args) { return run_captured(&run_init_command, std::move(args)); }

// Leaves name, version and flags at their defaults, so unless a test sets a name it is inferred
// from the directory.
InitArgs init_args(std::optional<std::filesystem::path> dir, std::string type = "app") {
    InitArgs args;
    args.dir = std::move(dir);
    args.pkg_type = std::move(type);
    return args;
}

// The text with the uuid replaced by "<uuid>" (after checking its form).
std::string without_uuid(std::string text) {
    // The match keeps iterators into text, so text must stay unchanged until position and length
    // have been read. Both are evaluated before replace alters the string.
    std::smatch m;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string
    // early; the "re" delimiter prevents that.
    static const std::regex uuid_member(R"re("uuid": "([^"]*)")re");
    EXPECT_TRUE(std::regex_search(text, m, uuid_member)) << text;
    // EXPECT_TRUE records a failure but does not leave the function, and an empty match has no
    // group 1 to replace.
    if (m.empty()) return text;
    EXPECT_TRUE(std::regex_match(m[1].str(), uuid_v4_form)) << m[1];
    return text.replace(static_cast<std::size_t>(m.position(1)), static_cast<std::size_t>(m.length(1)), "<uuid>");
}

}  // namespace

TEST(Uuid, VersionFourCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = new_uuid_v4().value();
        EXPECT_TRUE(std::regex_match(uuid, uuid_v4_form)) << uuid;
        // insert reports false for a value already in the set. With 122 random bits a repeat
        // within 200 draws is practically impossible, so one would point to a broken source.
        EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    }
}

TEST(ManifestTemplate, MembersOfEveryType) {
    struct Case {
        PackageType type;
        bool with_exports;
        std::string text;
    };
    // Members are printed in alphabetical order, which is why author and description open each
    // manifest and uuid and version close it. Only the part between them differs by type.
    const std::string head = "{\n  \"author\": \"quorvane\",\n  \"description\": \"demo package\",\n";
    const std::string tail = "  \"uuid\": \"<uuid>\",\n  \"version\": \"0.1.0\"\n}";
    // extra is placed ahead of name, so it suits only members that sort there, such as exports and
    // init. The sys and design_plugins texts are spelled out because platform-exports,
    // plugins_type and others sort after name.
    auto plain = [&](std::string_view type, std::string_view extra) {
        return head + std::string(extra) + "  \"name\": \"demo\",\n  \"type\": \"" + std::string(type) + "\",\n" + tail;
    };
    const std::string exports = "  \"exports\": {},\n";
    // Dropping the exports also drops init for web, while design_plugins keeps its mcp member. sys
    // gets platform-exports in place of exports.
    const Case cases[] = {
        {PackageType::app, true, plain("app", exports)},
        {PackageType::core, true, plain("core", exports)},
        {PackageType::design_soft, true, plain("design_soft", exports)},
        {PackageType::model, true, plain("model", exports)},
        {PackageType::model, false, plain("model", "")},
        {PackageType::web, true, plain("web", exports + "  \"init\": [\n    \"./setup.json\"\n  ],\n")},
        {PackageType::web, false, plain("web", "")},
        {PackageType::sys, true,
         head + "  \"name\": \"demo\",\n  \"platform-exports\": {},\n  \"type\": \"sys\",\n" + tail},
        {PackageType::sys, false, plain("sys", "")},
        {PackageType::design_plugins, true,
         head + exports +
             "  \"mcp\": \"mcp.json\",\n  \"name\": \"demo\",\n  \"plugins_type\": \"plugins\",\n"
             "  \"targets\": [\n    \"common\"\n  ],\n  \"type\": \"design_plugins\",\n  \"use_ai\": false,\n" + tail},
        {PackageType::design_plugins, false,
         head +
             "  \"mcp\": \"mcp.json\",\n  \"name\": \"demo\",\n  \"plugins_type\": \"plugins\",\n"
             "  \"targets\": [\n    \"common\"\n  ],\n  \"type\": \"design_plugins\",\n  \"use_ai\": false,\n" + tail},
    };
    for (const Case& c : cases) {
        const JsonValue manifest = build_manifest_template(c.type, "demo", "0.1.0", c.with_exports).value();
        EXPECT_EQ(without_uuid(value_to_pretty_json(manifest)), c.text);
    }
    // Every call draws a new uuid; the version is taken as given.
    const JsonValue a = build_manifest_template(PackageType::app, "x", "abc", true).value();
    const JsonValue b = build_manifest_template(PackageType::app, "x", "abc", true).value();
    EXPECT_NE(a["uuid"], b["uuid"]);
    EXPECT_EQ(a["version"], "abc");
}

TEST(InitCommand, DefaultsWriteAnAppManifestNamedAfterTheFolder) {
    TempDir root;
    const auto demo = root.path() / "demo";
    std::filesystem::create_directories(demo);
    ScopedCurrentDir cwd(demo);
    // No directory is given, so the manifest goes into the current one and the package takes that
    // folder's name.
    const CommandRun run = run_init(InitArgs{});
    ASSERT_TRUE(run.result) << run.result.error().message;
    const std::string written = read_file(demo / "tovik.json");
    // The file ends at the closing brace, with no newline after it.
    EXPECT_EQ(without_uuid(written),
              "{\n  \"author\": \"quorvane\",\n  \"description\": \"demo package\",\n  \"exports\": {},\n"
              "  \"name\": \"demo\",\n  \"type\": \"app\",\n  \"uuid\": \"<uuid>\",\n  \"version\": \"0.1.0\"\n}");
    // The uuid is read back from the file, so the printed one has to be the one that was written
    // and not a second draw.
    const std::string uuid = JsonValue::parse(written)["uuid"];
    EXPECT_EQ(run.out, "已生成 " + (demo / "tovik.json").string() + "\n包 UUID: " + uuid + "\n下一步:tovik publish --dry-run\n");
    EXPECT_EQ(run.err, "");
}

// Without an answer from the system's random source there is no uuid, and
// init makes nothing: not the manifest, not its folder.
TEST(InitCommand, NoRandomSourceFailsAndMakesNothing) {
    TempDir root;
    // The lambda fails without filling the span, so a uuid made in spite of the error would rest
    // on bytes that were never drawn.
    ScopedOsRandomSource refused([](std::span<std::uint8_t>) -> Result<void> { return fail("refused"); });
    const CommandRun run = run_init(init_args(root.path() / "demo"));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, exit_code::failure);
    EXPECT_EQ(run.result.error().message, "无法取得系统随机数，不能生成 uuid");
    // This holds only if the uuid is drawn before the folder is created; the other order would
    // leave an empty demo behind.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "demo"));
}

TEST(InitCommand, TypesAndExports) {
    TempDir root;
    struct Case {
        std::string type;
        bool no_exports;
        std::string written_type;
        std::vector<std::string> members;
    };
    // design-plugins, " Core " and PLUGIN are accepted spellings, but the manifest gets the
    // canonical type name. The member lists are alphabetical because the written object is read
    // back in that order.
    const Case cases[] = {
        {"design-plugins", false, "design_plugins",
         {"author", "description", "exports", "mcp", "name", "plugins_type", "targets", "type", "use_ai", "uuid", "version"}},
        {"design-plugins", true, "design_plugins",
         {"author", "description", "mcp", "name", "plugins_type", "targets", "type", "use_ai", "uuid", "version"}},
        {"sys", false, "sys", {"author", "description", "name", "platform-exports", "type", "uuid", "version"}},
        {"web", false, "web", {"author", "description", "exports", "init", "name", "type", "uuid", "version"}},
        {" Core ", false, "core", {"author", "description", "exports", "name", "type", "uuid", "version"}},
        {"PLUGIN", true, "design_plugins",
         {"author", "description", "mcp", "name", "plugins_type", "targets", "type", "use_ai", "uuid", "version"}},
        {"design_soft", true, "design_soft", {"author", "description", "name", "type", "uuid", "version"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a numbered folder of its own, since a second run in the same one would be
        // refused for the existing manifest.
        InitArgs args = init_args(root.path() / std::to_string(n++), c.type);
        // Without a name the package would be called after the folder, "0" for the first case. The
        // description follows the name that is given.
        args.name = "p1";
        args.no_exports = c.no_exports;
        const CommandRun run = run_init(args);
        ASSERT_TRUE(run.result) << c.type << ": " << run.result.error().message;
        const JsonValue written = JsonValue::parse(read_file(*args.dir / "tovik.json"));
        std::vector<std::string> members;
        for (const auto& [key, value] : written.items()) members.push_back(key);
        EXPECT_EQ(members, c.members) << c.type;
        EXPECT_EQ(written["type"], c.written_type);
        EXPECT_EQ(written["name"], "p1");
        EXPECT_EQ(written["description"], "p1 package");
    }
}

TEST(InitCommand, RefusedTypes) {
    TempDir root;
    // Aliases are matched as whole words: designsoft is not design_soft, and plugins-x is not
    // accepted for starting with plugins. The empty type is refused like the others, leaving
    // nothing after the colon in the message.
    for (const std::string type : {"designsoft", "system", "plugins-x", ""}) {
        const CommandRun run = run_init(init_args(root.path() / "x", type));
        ASSERT_FALSE(run.result) << type;
        EXPECT_EQ(run.result.error(), (TovikError{2, "未知包类型: " + type}));
        // The type is judged before the folder is made, so x must still be absent after each
        // round.
        EXPECT_FALSE(std::filesystem::exists(root.path() / "x"));
        EXPECT_EQ(run.out, "");
    }
}

TEST(InitCommand, ExistingManifestNeedsForce) {
    TempDir root;
    const auto path = root.path() / "tovik.json";
    ASSERT_TRUE(run_init(init_args(root.path())).result);
    const std::string first = read_file(path);

    const CommandRun again = run_init(init_args(root.path()));
    ASSERT_FALSE(again.result);
    EXPECT_EQ(again.result.error(), (TovikError{3, path.string() + " 已存在，使用 --force 覆盖"}));
    // The refusal has to come before the file is opened for writing, or the old manifest would
    // already be cut short.
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(again.out, "");

    InitArgs forced = init_args(root.path(), "core");
    forced.force = true;
    ASSERT_TRUE(run_init(forced).result);
    const JsonValue replaced = JsonValue::parse(read_file(path));
    // Forcing writes a fresh manifest; the uuid of the one it replaces is not carried over.
    EXPECT_NE(replaced["uuid"], JsonValue::parse(first)["uuid"]);
    EXPECT_EQ(replaced["type"], "core");

    // A directory in the way counts as existing; forcing then fails to write over it.
    const auto blocked = root.path() / "blocked";
    std::filesystem::create_directories(blocked / "tovik.json");
    const CommandRun refused = run_init(init_args(blocked));
    EXPECT_EQ(refused.result.error().code, 3);
    InitArgs force_blocked = init_args(blocked);
    force_blocked.force = true;
    const CommandRun failed = run_init(force_blocked);
    ASSERT_FALSE(failed.result);
    // Force skips the refusal with code 3, so the write is attempted and the system's own error
    // comes back with code 1.
    EXPECT_EQ(failed.result.error(), (TovikError{1, "Is a directory (os error 21)"}));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "tovik.json"));
}

TEST(InitCommand, DirectoryThatCannotBeMadeIsTheFailingCallsText) {
    // The text is the system's for the call that failed: a regular file where
    // the folder should be cannot be made ("File exists"); a regular file
    // above it cannot hold one ("Not a directory").
    TempDir root;
    tovik::testing::write_file(root.path() / "plain", "not a folder");
    // The third case is two levels below the file and still reports the same error as the second,
    // because the system stops at the part that is not a folder.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "File exists (os error 17)"},
        {"plain/sub", "Not a directory (os error 20)"},
        {"plain/sub/deeper", "Not a directory (os error 20)"},
    };
    for (const auto& [dir, text] : cases) {
        InitArgs args = init_args(root.path() / dir);
        args.name = "demo";
        const CommandRun run = run_init(args);
        ASSERT_FALSE(run.result) << dir;
        EXPECT_EQ(run.result.error(), (TovikError{1, text})) << dir;
        EXPECT_EQ(run.out, "") << dir;
    }
    EXPECT_EQ(read_file(root.path() / "plain"), "not a folder");
    // Folders that exist, and missing ones, are fine.
    ASSERT_TRUE(run_init(init_args(root.path() / "new" / "deep" / "demo")).result);
    EXPECT_TRUE(std::filesystem::exists(root.path() / "new" / "deep" / "demo" / "tovik.json"));
}

TEST(InitCommand, NameFromTheDirectoryAsWritten) {
    TempDir root;
    // The relative directories in the table land in the scratch directory only because of this
    // guard.
    ScopedCurrentDir cwd(root.path());
    // The name is taken from the path's text: a trailing slash or "/." is set aside, so trail/
    // gives trail and dot/. gives dot. A path that ends in .. has no name even when a folder comes
    // before it, as in up/.. here. The byte \xff is not valid UTF-8 and cannot become a JSON name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"new/deep/pkg", "pkg"}, {"trail/", "trail"}, {"dot/.", "dot"}, {"./lead", "lead"}, {"a//b", "b"},
        {".", std::nullopt},     {"..", std::nullopt}, {"up/..", std::nullopt}, {"/", std::nullopt},
        {"./", std::nullopt},    {"bad\xff", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [dir, name] : cases) {
        const CommandRun run = run_init(init_args(std::filesystem::path(dir)));
        if (!name) {
            ASSERT_FALSE(run.result) << dir;
            EXPECT_EQ(run.result.error(), (TovikError{2, "无法从目录名推断包名，请使用 --name"})) << dir;
            continue;
        }
        ASSERT_TRUE(run.result) << dir << ": " << run.result.error().message;
        const JsonValue written = JsonValue::parse(read_file(std::filesystem::path(dir) / "tovik.json"));
        EXPECT_EQ(written["name"], *name) << dir;
    }
    // The name is taken exactly as typed.
    InitArgs named = init_args(std::filesystem::path("."));
    // The directory "." gives no name to infer, so this run depends on the explicit one.
    named.name = " spaced ";
    // Init writes a version that is not semantic without complaint; it is the check command that
    // refuses such text.
    named.version = "abc";
    ASSERT_TRUE(run_init(named).result);
    const JsonValue written = JsonValue::parse(read_file(root.path() / "tovik.json"));
    EXPECT_EQ(written["name"], " spaced ");
    EXPECT_EQ(written["version"], "abc");

    // An empty directory text is the current directory.
    const auto inner = root.path() / "inner";
    std::filesystem::create_directories(inner);
    ScopedCurrentDir into(inner);
    InitArgs empty_dir = init_args(std::filesystem::path());
    empty_dir.name = "e";
    const CommandRun run = run_init(empty_dir);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(JsonValue::parse(read_file(inner / "tovik.json"))["name"], "e");
    // The printed path is the empty directory joined with the file name, so it carries no "./" in
    // front.
    EXPECT_TRUE(run.out.starts_with("已生成 tovik.json\n")) << run.out;
}

TEST(InitCommand, JsonOutput) {
    TempDir root;
    InitArgs args = init_args(root.path() / "p", "plugin");
    args.json = true;
    args.version = "2.0.0";
    const CommandRun run = run_init(args);
    ASSERT_TRUE(run.result);
    // The path goes into the expected JSON unescaped, which fits while it holds no quote or
    // backslash.
    const std::string path = (root.path() / "p" / "tovik.json").string();
    const std::string uuid = JsonValue::parse(read_file(path))["uuid"];
    // The output is one line with sorted keys and a closing newline. The name p is inferred from
    // the folder, and plugin is reported under its canonical name.
    EXPECT_EQ(run.out, R"({"name":"p","path":")" + path + R"(","type":"design_plugins","uuid":")" + uuid +
                           R"(","version":"2.0.0"})" "\n");
}
