/*
 * Tests how a setup request becomes a call into a library: read_setup_file parses the file,
 * run_setup_requests works out library and function, prints a line and makes the call, and
 * call_ffi_setup_request makes a single one. resolve_setup_library, which turns a name into a file
 * under libary, is tested by itself. The fixture library offers functions that echo, log, fail or
 * misbehave, so each stage can be made to fail alone. Error texts are compared word for word, and
 * the current directory must be the same after a call as before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "package_setup/setup_requests.hpp"
#include "setup_fixture.hpp"
#include "support/fixture_files.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::place_setup_library;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The application directory is not made current here: the functions under test take it as an
// argument, and some tests rely on standing elsewhere.
class SetupRequests : public ::testing::Test {
protected:
    // The returned path is kept because the messages about missing symbols begin with it.
    void SetUp() override { library_path_ = place_setup_library(app_.path(), "fixture"); }

    // By default the body is an empty object and a reply that reports an error fails the call;
    // allow_error lets such a reply through.
    Result<JsonValue> call(std::string_view symbol, const JsonValue& body = JsonValue::object(),
                           bool allow_error = false) {
        return call_ffi_setup_request(app_.path().string(), "fixture", symbol, body, allow_error);
    }

    std::string calls_log() const { return tovik::testing::read_file(app_ / "calls.log"); }

    ScratchDir app_;
    fs::path library_path_;
    ScopedConsoleCapture console_;
};

// Leaves the body as SetupRequest sets it up, which the test of absent bodies relies on. An empty
// url is a valid value and prints as nothing.
SetupRequest request_to(std::optional<std::string> library, std::optional<std::string> symbol, std::string url = "",
                        std::map<std::string, std::string> headers = {}) {
    SetupRequest request;
    request.library = std::move(library);
    request.symbol = std::move(symbol);
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

}  // namespace

TEST_F(SetupRequests, NamesTheLibraryAndFunctionFromTheRequest) {
    // The names that the urls below lead to need real libraries, since each request is not just
    // printed but also called.
    place_setup_library(app_.path(), "render_lib");
    place_setup_library(app_.path(), "example.com");
    const std::vector<std::pair<SetupRequest, std::string>> cases{
        {request_to("  ", "init", "https://host/api/render_lib/?x=1#frag"),
         "  [setup 1/1] https://host/api/render_lib/?x=1#frag -> render_lib:init\n"},
        {request_to(std::nullopt, "init", "https://example.com/"),
         "  [setup 1/1] https://example.com/ -> example.com:init\n"},
        {request_to(std::nullopt, "init", "fixture#a/b"), "  [setup 1/1] fixture#a/b -> fixture:init\n"},
        {request_to(" fixture\t", " init ", "other/url"), "  [setup 1/1] other/url -> fixture:init\n"},
        {request_to("fixture", std::nullopt, "u", {{"a", "x"}, {"fFi-sYmBoL", " init "}}),
         "  [setup 1/1] u -> fixture:init\n"},
        {request_to("fixture", "init", "u", {{"FFI-Symbol", "silent"}}), "  [setup 1/1] u -> fixture:init\n"},
    };
    for (const auto& [request, line] : cases) {
        SCOPED_TRACE(line);
        console_.clear();
        auto result = run_setup_requests(app_.path().string(), {request});
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(console_.out(), line);
    }
}

TEST_F(SetupRequests, RequestWithoutLibraryOrFunctionFails) {
    // "///" has no segment that could serve as a name, and "?q=/x" is empty once the query is cut,
    // so x is not mistaken for a library. Blank values count as missing. When both are missing,
    // the library is reported first.
    const std::vector<std::pair<SetupRequest, std::string>> cases{
        {request_to(std::nullopt, "mirror", ""), "setup 请求缺少目标库（url=）"},
        {request_to(" ", "mirror", "///"), "setup 请求缺少目标库（url=///）"},
        {request_to(std::nullopt, "mirror", "?q=/x"), "setup 请求缺少目标库（url=?q=/x）"},
        {request_to("fixture", std::nullopt, "u"), "setup 请求缺少 FFI-Symbol 头（url=u）"},
        {request_to("fixture", " ", "u", {{"ffi-symbol", "  "}}), "setup 请求缺少 FFI-Symbol 头（url=u）"},
        {request_to(std::nullopt, std::nullopt, ""), "setup 请求缺少目标库（url=）"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(message);
        console_.clear();
        auto result = run_setup_requests(app_.path().string(), {request});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), message);
        // The progress line needs both names, so a request that fails here prints nothing.
        EXPECT_EQ(console_.out(), "");
    }
}

TEST_F(SetupRequests, TriesTheSymbolThenItsPostForm) {
    // The functions answer with their own names, which shows the one that ran. "init" wins
    // although post_init exists as well, and "hook" falls back to post_hook. The prefix test minds
    // the case: "Post_init" does not count as prefixed and becomes post_Post_init.
    const std::vector<std::pair<std::string, std::string>> found{
        {"init", "init"}, {"post_init", "post_init"}, {"hook", "post_hook"}, {"Post_init", "post_Post_init"}};
    for (const auto& [symbol, data] : found) {
        SCOPED_TRACE(symbol);
        auto result = call(symbol);
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(*result, JsonValue(data));
    }
    const std::string path = library_path_.string();
    // A symbol that already starts with post_ gets no second form, so one attempt is listed
    // instead of two.
    const std::vector<std::pair<std::string, std::string>> missing{
        {"absent", path + " 缺少符号 absent（尝试: absent, post_absent）"},
        {"post_hook_x", path + " 缺少符号 post_hook_x（尝试: post_hook_x）"},
    };
    for (const auto& [symbol, message] : missing) {
        auto result = call(symbol);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), message);
    }
}

TEST_F(SetupRequests, LibraryIsOnePlainFileInLibary) {
    EXPECT_EQ(resolve_setup_library(app_.path(), "fixture"), library_path_);

    // A link inside libary that leads to a regular file is accepted.
    fs::create_symlink(library_path_, app_ / "libary" / "linked.dll");
    EXPECT_TRUE(resolve_setup_library(app_.path(), "linked"));

    fs::create_directories(app_ / "libary" / "folder.dll");
    // Real libraries are placed where "../outside" and "sub/inner" would lead, so these names are
    // refused for their form and not because the file is missing.
    fs::copy_file(library_path_, app_ / "outside.dll");
    fs::create_directories(app_ / "libary" / "sub");
    fs::copy_file(library_path_, app_ / "libary" / "sub" / "inner.dll");
    // The .dll is appended to whatever name is given: "fixture.dll" is looked up as
    // fixture.dll.dll, ".." as "...dll" and the empty name as ".dll". The folder case shows that a
    // directory with the right name is no library.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fixture.dll", "未找到 libary/fixture.dll（尝试: fixture.dll.dll）"},
        {"folder", "未找到 libary/folder（尝试: folder.dll）"},
        {"../outside", "未找到 libary/../outside（尝试: ../outside.dll）"},
        {"sub/inner", "未找到 libary/sub/inner（尝试: sub/inner.dll）"},
        {"..", "未找到 libary/..（尝试: ...dll）"},
        {"", "未找到 libary/（尝试: .dll）"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        auto found = resolve_setup_library(app_.path(), name);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain(), message);
    }
}

TEST_F(SetupRequests, SendsTheBodyAsCompactSortedJson) {
    SetupRequest absent = request_to("fixture", "log_call");
    SetupRequest null_body = absent;
    // Set outright, so that this case does not depend on the default that the request above has.
    // Both are sent as {}.
    null_body.body = std::nullopt;
    SetupRequest members = absent;
    members.body = JsonValue::parse(R"({"b": [1, 2], "a": "模型 x"})");
    ASSERT_TRUE(run_setup_requests(app_.path().string(), {absent, null_body, members}));
    // Keys are sorted, no blanks are added, and text outside ASCII goes out as UTF-8 and not as
    // escapes.
    EXPECT_EQ(calls_log(), "{}\n{}\n{\"a\":\"模型 x\",\"b\":[1,2]}\n");
    EXPECT_EQ(console_.out(),
              "  [setup 1/3]  -> fixture:log_call\n  [setup 2/3]  -> fixture:log_call\n"
              "  [setup 3/3]  -> fixture:log_call\n");
}

TEST_F(SetupRequests, ReadsTheReplyCodeDataAndMessage) {
    struct Case {
        const char* reply;
        std::optional<JsonValue> data;  // none: the call fails
        std::string failure;
    };
    // Success takes the JSON integer 200. The string "200", the fractions 200.0 and 2e2, a missing
    // code and a reply that is not an object are all shown as code 0, as is 9223372036854775808,
    // which is 2^63 and one too large for a signed 64-bit integer. -5 fits and is shown as it is.
    // A msg that is missing or not a string becomes 未知错误, and missing data becomes null.
    const std::vector<Case> cases{
        {R"({"code": 200, "data": {"x": [1]}, "msg": "ok"})", JsonValue::parse(R"({"x": [1]})"), ""},
        {R"({"code": 200})", JsonValue(), ""},
        {R"({"code": 403, "msg": "没有权限"})", std::nullopt, "fixture:mirror 失败（code 403）: 没有权限"},
        {R"({"code": "200", "msg": "m"})", std::nullopt, "fixture:mirror 失败（code 0）: m"},
        {R"({"code": 200.0})", std::nullopt, "fixture:mirror 失败（code 0）: 未知错误"},
        {R"({"code": 2e2})", std::nullopt, "fixture:mirror 失败（code 0）: 未知错误"},
        {R"({"code": 9223372036854775808})", std::nullopt, "fixture:mirror 失败（code 0）: 未知错误"},
        {R"({"code": -5, "msg": 7})", std::nullopt, "fixture:mirror 失败（code -5）: 未知错误"},
        {R"({"msg": "no code"})", std::nullopt, "fixture:mirror 失败（code 0）: no code"},
        {R"([200])", std::nullopt, "fixture:mirror 失败（code 0）: 未知错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // mirror sends the request body back, so the body written here is the reply under test.
        const JsonValue body = JsonValue::parse(c.reply);
        auto strict = call("mirror", body);
        // Cleared between the two calls, so that standard error holds what the tolerant call wrote
        // and nothing else.
        console_.clear();
        auto tolerant = call("mirror", body, true);
        if (c.data) {
            ASSERT_TRUE(strict) << strict.error().chain();
            EXPECT_EQ(*strict, *c.data);
            EXPECT_EQ(console_.err(), "");
            continue;
        }
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().chain(), c.failure);
        // Let through under allow_error: null data and a line on standard error.
        ASSERT_TRUE(tolerant) << tolerant.error().chain();
        EXPECT_EQ(*tolerant, JsonValue());
        // Takes code and message out of the expected failure, so one row of the table serves both
        // forms. From "fixture:mirror 失败（code 403）: 没有权限" this leaves "403）: 没有权限", then "403" and
        // "没有权限". The full-width brackets take several bytes each, which is why the offsets come
        // from size() and not from counted characters.
        const std::string shown = c.failure.substr(c.failure.find("（code ") + std::string("（code ").size());
        const std::string code = shown.substr(0, shown.find("）"));
        const std::string msg = shown.substr(shown.find("）: ") + std::string("）: ").size());
        EXPECT_EQ(console_.err(), "  忽略业务错误（allow_error）: fixture:mirror code " + code + " - " + msg + "\n");
    }
}

TEST_F(SetupRequests, FailedCallsLeaveTheCurrentDirectoryAsItWas) {
    // Plain text under a library's name: the lookup finds it, and only loading fails.
    tovik::test_support::write_file(app_.path(), "libary/broken.dll", "not a library");
    ScratchDir elsewhere;
    // Stands outside the application directory, so a call that changed directory and did not
    // return would show in the comparison with before.
    ScopedCurrentDir inside(elsewhere.path());
    const fs::path before = fs::current_path();

    struct Case {
        std::string library;
        std::string symbol;
        std::string outermost;
    };
    // The cases fail at different stages: loading, finding the symbol, the return value, the end
    // of the text, its encoding, its parsing and at last the code in the reply. fill_buffer uses
    // up all 65536 bytes and leaves no room for the closing NUL. mirror gets an empty object back,
    // which has no code and so counts as code 0.
    const std::vector<Case> cases{
        {"fixture", "returns_seven", "fixture:returns_seven 返回 7（输出缓冲区不足或指针为空）"},
        {"fixture", "silent", "解析 FFI 响应失败: "},
        {"fixture", "non_utf8", "FFI 响应不是 UTF-8"},
        {"fixture", "fill_buffer", "fixture:fill_buffer 的响应没有以 NUL 结尾（输出缓冲区 65536 字节已写满）"},
        {"fixture", "absent", library_path_.string() + " 缺少符号 absent（尝试: absent, post_absent）"},
        {"broken", "mirror", "加载 " + (app_ / "libary" / "broken.dll").string() + " 失败"},
        {"fixture", "mirror", "fixture:mirror 失败（code 0）: 未知错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        auto result = call_ffi_setup_request(app_.path().string(), c.library, c.symbol, JsonValue::object(), false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().outermost(), c.outermost);
        EXPECT_EQ(fs::current_path(), before);
    }

    // An empty application directory is refused and not taken as the current one.
    auto empty_dir = call_ffi_setup_request("", "fixture", "mirror", JsonValue::object(), false);
    ASSERT_FALSE(empty_dir);
    EXPECT_EQ(empty_dir.error().outermost(), "解析应用目录失败");
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(SetupRequests, FunctionRunsInTheApplicationDirectory) {
    // From the parent, the folder's bare name is a valid relative path to the application
    // directory.
    ScopedCurrentDir parent(app_.path().parent_path());
    const fs::path before = fs::current_path();
    // A relative application directory is taken against the current directory.
    auto result = call_ffi_setup_request(app_.path().filename().string(), "fixture", "record_cwd",
                                         JsonValue::object(), false);
    ASSERT_TRUE(result) << result.error().chain();
    // The function reports the directory it really runs in, with links resolved, so the scratch
    // path has to be made canonical before the two can be equal.
    EXPECT_EQ(*result, JsonValue(fs::canonical(app_.path()).string()));
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(SetupRequests, FirstFailureEndsTheRun) {
    const std::vector<SetupRequest> requests{request_to("fixture", "log_call", "one"),
                                             request_to("fixture", "returns_seven", "two"),
                                             request_to("fixture", "log_call", "three")};
    auto result = run_setup_requests(app_.path().string(), requests);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "fixture:returns_seven 返回 7（输出缓冲区不足或指针为空）");
    EXPECT_EQ(calls_log(), "{}\n");
    // A line is printed before its call is made, so the failing second request is announced too,
    // while the third is neither announced nor called. The total in the lines stays 3.
    EXPECT_EQ(console_.out(),
              "  [setup 1/3] one -> fixture:log_call\n  [setup 2/3] two -> fixture:returns_seven\n");
    // An empty list is a success, not an error.
    EXPECT_TRUE(run_setup_requests(app_.path().string(), {}));
}

// Needs no fixture, because reading a setup file loads no library.
TEST(SetupFileReading, ReadsOrNamesTheFile) {
    ScratchDir dir;
    const auto good = tovik::test_support::write_file(
        dir.path(), "setup.json", R"({"requests": [{"library": "a", "symbol": "b", "body": {"k": 1}}]})");
    auto file = read_setup_file(good.string());
    ASSERT_TRUE(file) << file.error().chain();
    ASSERT_EQ(file->requests.size(), 1u);
    EXPECT_EQ(file->requests[0].symbol, "b");

    const auto bom = tovik::test_support::write_file(dir.path(), "bom.json", "\xEF\xBB\xBF{}");
    const auto missing = dir / "missing.json";
    // The byte order mark is not skipped, so that file can be read but not parsed, while the
    // missing one fails at reading. The two messages keep the cases apart.
    for (const auto& [path, message] : std::vector<std::pair<fs::path, std::string>>{
             {bom, "解析 " + bom.string() + " 失败"}, {missing, "读取 " + missing.string() + " 失败"}}) {
        auto failed = read_setup_file(path.string());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().outermost(), message);
        EXPECT_GT(failed.error().links().size(), 1u);  // the cause is kept
    }
}
