/*
 * Runs verify_mcp_tool_libraries against a scratch application directory and pins both its Result
 * and the exact console text. Cases lay down library files, manifests or a lock file, then the
 * package's mcp.json and tool files, and call verify(). Checks that pass are told by lines on
 * standard output, tools that are passed over by warnings on standard error, and a library that
 * fails its check by an error naming the tool. The console capture lasts for the whole test, so a
 * test with several verify() calls sees their output added up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/console.hpp"
#include "package_setup/mcp_tool_libraries.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// An application directory (current, so that its tovik.lock is read) with a
// design package folder "plugins/demo"; the platform is windows.
class McpToolLibraries : public ::testing::Test {
protected:
    // A library file in libary and, with a uuid, its manifest in libary/{name}.
    void library(const std::string& file, const std::optional<std::string>& manifest_uuid = std::nullopt) {
        // The content is plain text, so the checks that pass show that a library need not be
        // loadable here; its file name and recorded uuid are what count.
        write_file(app_.path(), "libary/" + file, "library");
        if (manifest_uuid) {
            // The stem drops the extension: "render.dll" puts the manifest at
            // libary/render/tovik.json, beside the library file.
            const std::string name = fs::path(file).stem().string();
            write_file(app_.path(), "libary/" + name + "/tovik.json",
                       "{\"name\": \"" + name + "\", \"uuid\": \"" + *manifest_uuid + "\"}");
        }
    }
    void package_file(const std::string& relative, const std::string& text) {
        write_file(app_.path(), "plugins/demo/" + relative, text);
    }
    Result<void> verify() { return verify_mcp_tool_libraries(package_dir_, app_dir_); }
    std::string libary() const { return (app_ / "libary").string(); }

    // Must stay the first member: the initialisers below read app_, and members are built in
    // declaration order. It is also destroyed last, after cwd_ has been.
    tovik::testing::ScratchDir app_;
    std::string app_dir_ = app_.path().string();
    std::string package_dir_ = (app_ / "plugins/demo").string();
    tovik::testing::ScopedCurrentDir cwd_{app_.path()};
    tovik::testing::ScopedEnv platform_{"TOVIK_PLATFORM", std::string("windows")};
    tovik::testing::ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    ScopedConsoleCapture console_;
};

// Builds one tool object by plain concatenation without escaping, so the arguments must hold no
// quotes or backslashes. An empty name leaves the name member out, which is how a nameless inline
// tool is made.
std::string tool(const std::string& library, const std::string& uuid, const std::string& name = "") {
    std::string text = "{";
    if (!name.empty()) text += "\"name\": \"" + name + "\", ";
    return text + "\"transport\": {\"library\": \"" + library + "\", \"library_uuid\": \"" + uuid + "\"}}";
}

}  // namespace

TEST_F(McpToolLibraries, InlineToolsAndToolFilesAreCheckedOncePerLibraryAndUuid) {
    // Six entries give two checks. The blanks around " u-render " are trimmed, so it makes the
    // same pair as the later "u-render"; mesh comes once from a tool file and once inline. The
    // entries 7 and [1] are neither names nor objects and are dropped without a warning.
    library("render.dll", "u-render");
    library("mesh.dll", "u-mesh");
    package_file("mcp.json", "{\"tools\": [" + tool("render", " u-render ", " paint ") + ", \"mesh_tool.json\", " +
                                 tool("render", "u-render", "again") + ", 7, [1], " + tool("mesh", "u-mesh") + "]}");
    package_file("mesh_tool.json", tool("mesh", "u-mesh", "mesh"));

    ASSERT_TRUE(verify()) << console_.out();
    // The lines follow the first appearance of each pair in the tools array, so render comes
    // before mesh.
    EXPECT_EQ(console_.out(), "  MCP 库校验通过: render (u-render)\n  MCP 库校验通过: mesh (u-mesh)\n");
    EXPECT_EQ(console_.err(), "");
}

TEST_F(McpToolLibraries, ToolsInTheMcpFolderAndUuidsFromTheLockFile) {
    library("render.dll");  // no manifest of its own: the lock record's uuid counts
    write_file(app_.path(), "tovik.lock",
               R"({"package": [{"name": "render", "uuid": "u-render", "version": "1.0.0", "type": "sys", "loader": []}]})");
    package_file("mcp/mcp.json", R"({"tools": ["render.json"]})");
    package_file("mcp/render.json", tool("render", "u-render"));
    // A decoy: if tool file names were taken against the package folder, this uuid would not match
    // the lock record and verify() would fail.
    package_file("render.json", tool("render", "wrong"));  // beside the package, not beside mcp.json

    ASSERT_TRUE(verify());
    EXPECT_EQ(console_.out(), "  MCP 库校验通过: render (u-render)\n");
}

TEST_F(McpToolLibraries, IncompleteToolsWarnAndArePassedOver) {
    // The index in the warnings counts every entry, also the file names: the five strings take 0
    // to 4, so the first inline tool is tools[5]. In the raw string the double backslash is a JSON
    // escape, which makes entry 3 sub\x.json.
    package_file("mcp.json", R"({"tools": ["missing.json", "broken.json", "../outside.json", "sub\\x.json", "plain.json",
        {"transport": {"library_uuid": "u"}},
        {"name": "  ", "transport": {"library": " ", "library_uuid": "u"}},
        {"name": "noid", "transport": {"library": "render", "library_uuid": 5}},
        {"name": "flat", "transport": "render"},
        {"name": "quiet"}]})");
    package_file("broken.json", "{");
    package_file("plain.json", "[1, 2]");
    // The file exists and names a library that is not in libary. Following "../outside.json" would
    // therefore end the check with an error instead of passing.
    write_file(app_.path(), "plugins/outside.json", tool("absent", "u"));

    ASSERT_TRUE(verify());
    EXPECT_EQ(console_.out(), "");
    const std::string err = console_.err();
    // Only the start is compared, because the reason for the failed read follows it.
    EXPECT_TRUE(err.starts_with("  警告: 跳过 MCP 工具 missing.json：读取失败 ")) << err;
    EXPECT_NE(err.find("\n  警告: 跳过 MCP 工具 broken.json：解析失败 "), std::string::npos) << err;
    // Compared as one block, so the four warnings must be adjacent and in array order. A blank
    // name counts as no name (tools[6] shows just its index), the number 5 is no uuid, and a
    // transport that is a string has no library.
    EXPECT_NE(err.find("\n  警告: MCP 工具 内联工具 tools[5] 的 transport.library 缺失，已跳过校验\n"
                       "  警告: MCP 工具 内联工具 tools[6] 的 transport.library 缺失，已跳过校验\n"
                       "  警告: MCP 工具 内联工具 noid（tools[7]） 的 transport.library_uuid 缺失，已跳过校验\n"
                       "  警告: MCP 工具 内联工具 flat（tools[8]） 的 transport.library 缺失，已跳过校验\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("outside"), std::string::npos) << err;
    // A tool without any transport asks for no library, so it is skipped silently, unlike "flat",
    // whose transport is there but unusable.
    EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
}

TEST_F(McpToolLibraries, NothingToCheck) {
    ASSERT_TRUE(verify());  // no mcp.json anywhere
    // Each text replaces the previous mcp.json. Tools given as an object and a top-level array
    // count as no tools, not as errors.
    for (const char* mcp : {"{}", R"({"tools": {"a": 1}})", "[]", R"({"tools": []})"}) {
        package_file("mcp.json", mcp);
        EXPECT_TRUE(verify()) << mcp;
    }
    EXPECT_EQ(console_.out() + console_.err(), "");
}

TEST_F(McpToolLibraries, LibraryFailuresEndTheCheck) {
    struct Case {
        const char* what;
        const char* platform;
        std::string file;                  // placed in libary
        std::optional<std::string> uuid;   // of its manifest
        std::string tool_library, tool_uuid;
        std::string error;                 // after the tool's context
    };
    const std::string libary_dir = libary();
    // Windows accepts just the .dll, while arm tries .alib and then .so. "../libary/render" would
    // lead back to the render.so that does exist, so that case fails because of the name. In the
    // last case the manifest's uuid is compared as it stands: a tool's uuid is trimmed, a recorded
    // " u " is not, hence the two spaces in the message.
    const Case cases[] = {
        {"only a .so on windows", "windows", "render.so", "u", "render", "u",
         "库文件不存在: " + libary_dir + "（尝试: render.dll）；请在插件 tovik.json 的 dependencies-sys 中声明 render"},
        {"nothing on arm", "arm", "other.so", "u", "render", "u",
         "库文件不存在: " + libary_dir + "（尝试: render.alib, render.so）；请在插件 tovik.json 的 dependencies-sys 中声明 render"},
        {"a name that leaves libary", "linux", "render.so", "u", "../libary/render", "u",
         "库文件不存在: " + libary_dir + "（尝试: ../libary/render.so）；请在插件 tovik.json 的 dependencies-sys 中声明 ../libary/render"},
        {"no uuid anywhere", "windows", "render.dll", std::nullopt, "render", "u",
         "无法读取库 render 的 uuid（" + libary_dir + "/render/tovik.json 或 tovik.lock）"},
        {"another uuid", "windows", "render.dll", "u-old", "render", "u-new",
         "库 render 的 uuid 不匹配：期望 u-new，实际 u-old"},
        {"a recorded uuid with blanks", "windows", "render.dll", " u ", "render", "u",
         "库 render 的 uuid 不匹配：期望 u，实际  u "},
    };
    for (const auto& c : cases) {
        // Leftovers would change later cases: the render.so of the first would satisfy the arm
        // case, and an old manifest would supply the uuid that "no uuid anywhere" must lack.
        fs::remove_all(app_ / "libary");
        tovik::testing::ScopedEnv platform("TOVIK_PLATFORM", std::string(c.platform));
        library(c.file, c.uuid);
        package_file("mcp.json", "{\"tools\": [" + tool(c.tool_library, c.tool_uuid, "paint") + "]}");
        auto checked = verify();
        ASSERT_FALSE(checked) << c.what;
        // chain() holds the tool's context and its cause joined by ": "; outermost(), used further
        // down, gives the context alone.
        EXPECT_EQ(checked.error().chain(),
                  "MCP 工具 内联工具 paint（tools[0]） 关联的库 " + c.tool_library + " 校验失败: " + c.error)
            << c.what;
    }
}

TEST_F(McpToolLibraries, SoFilesServeArm) {
    tovik::testing::ScopedEnv platform("TOVIK_PLATFORM", std::string("aarch64"));
    library("render.so", "u");
    package_file("mcp.json", "{\"tools\": [" + tool("render", "u") + "]}");
    EXPECT_TRUE(verify());
}

TEST_F(McpToolLibraries, OneLibraryWithTwoUuidsIsCheckedForEach) {
    library("render.dll", "u-1");
    // Tools are checked in order and the first failure ends the run: "a" passes and its line stays
    // printed, "b" asks for u-2 where the manifest says u-1, and "c" is not reached although its
    // library is missing too.
    package_file("mcp.json", "{\"tools\": [" + tool("render", "u-1", "a") + ", " + tool("render", "u-2", "b") + ", " +
                                 tool("absent", "u", "c") + "]}");
    auto checked = verify();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().outermost(), "MCP 工具 内联工具 b（tools[1]） 关联的库 render 校验失败");
    EXPECT_EQ(console_.out(), "  MCP 库校验通过: render (u-1)\n");
}

TEST_F(McpToolLibraries, AnUnreadableMcpFileFails) {
    // A broken tool file costs a warning, but a broken mcp.json ends the check.
    package_file("mcp.json", "{\"tools\": [");
    auto checked = verify();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().outermost(), "解析 " + package_dir_ + "/mcp.json 失败");

    // The file has to go first, since no directory can be created over it. A folder named mcp.json
    // exists but can't be read, which must be an error and not pass like a package without
    // mcp.json.
    fs::remove(app_ / "plugins/demo/mcp.json");
    fs::create_directories(app_ / "plugins/demo/mcp.json");
    checked = verify();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().outermost(), "读取 " + package_dir_ + "/mcp.json 失败");
}
