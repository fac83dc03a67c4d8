/*
 * Carries out setup requests by calling functions in native libraries within this process. A
 * request is first resolved to a library and a symbol, from its own fields or else from its url
 * and headers. The call then enters the application directory, loads the library, passes the body
 * as compact JSON text and reads a JSON reply from a fixed-size buffer. The library and the
 * changed directory are held by local objects, so every way out of a call releases them in reverse
 * order. Requests run one after another, and the first error ends the list.
 */
#include "package_setup/setup_requests.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8_check.hpp"
#include "files/path_display.hpp"
#include "files/posix_file.hpp"
#include "files/text_file.hpp"
#include "manifest/path_validation.hpp"
#include "package_setup/ffi_response.hpp"
#include "platform/dynamic_library.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view fallback_prefix = "post_";

// Goes back to the directory that was current when it was made, once the
// directory has been changed. The directory is held open, so the way back
// works even when its path has become too long or was renamed meanwhile.
class CurrentDirectoryReturn {
public:
    // O_PATH gives a handle that serves only to name the directory, so no read permission on it is
    // needed; O_CLOEXEC keeps it out of programs started meanwhile.
    CurrentDirectoryReturn() : remembered_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~CurrentDirectoryReturn() {
        // Does nothing unless enter() succeeded, so a failed change causes no needless move. A
        // destructor cannot report an error, hence the dropped result.
        if (changed_ && remembered_.valid()) (void)::fchdir(remembered_.get());
    }
    CurrentDirectoryReturn(const CurrentDirectoryReturn&) = delete;
    CurrentDirectoryReturn& operator=(const CurrentDirectoryReturn&) = delete;

    // The current directory belongs to the whole process, so while this object is in force
    // relative paths in other threads are resolved against the new directory too.
    Result<void> enter(const fs::path& dir) {
        if (::chdir(dir.c_str()) != 0) return fail(Error::from_errno(errno));
        changed_ = true;
        return {};
    }

private:
    UniqueFd remembered_;
    bool changed_ = false;
};

// The library named by the request, else the last path segment of its url.
std::string library_from_url(std::string_view url) {
    // Cuts off the query and fragment; min covers the case where neither is found. For
    // "/ffi/mesh/?v=1" this leaves "/ffi/mesh/", the loop drops the last slash, and the result is
    // "mesh".
    std::string_view text = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    return trim_unicode(text);
}

// A blank library field is treated like a missing one. The url can still yield an empty name, for
// instance when it is only slashes, and that is the error case.
Result<std::string> request_library(const SetupRequest& request) {
    if (request.library && !is_blank(*request.library)) return trim_unicode(*request.library);
    std::string name = library_from_url(request.url);
    if (name.empty()) return fail(format_text("setup 请求缺少目标库（url={}）", request.url));
    return name;
}

// The symbol field wins over the header. Header names are compared without regard to letter case,
// and the first match decides: if its value is blank the request fails, even if a later header of
// that name has one.
Result<std::string> request_symbol(const SetupRequest& request) {
    if (request.symbol && !is_blank(*request.symbol)) return trim_unicode(*request.symbol);
    const auto header = std::find_if(request.headers.begin(), request.headers.end(),
                                     [](const auto& entry) { return to_lower_ascii(entry.first) == "ffi-symbol"; });
    if (header == request.headers.end() || is_blank(header->second)) {
        return fail(format_text("setup 请求缺少 FFI-Symbol 头（url={}）", request.url));
    }
    return trim_unicode(header->second);
}

// The name as given comes first: "init" yields "init" and "post_init", while "post_init" yields
// only itself, since the prefix is not added twice.
std::vector<std::string> symbol_candidates(const std::string& symbol) {
    std::vector<std::string> candidates{symbol};
    if (!symbol.starts_with(fallback_prefix)) candidates.push_back(std::string(fallback_prefix) + symbol);
    return candidates;
}

std::string join_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

Result<fs::path> absolute_app_dir(const std::string& app_dir) {
    if (app_dir.empty()) return fail(Error("cannot make an empty path absolute").context("解析应用目录失败"));
    std::error_code ec;
    fs::path absolute = fs::absolute(app_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context("解析应用目录失败"));
    return absolute;
}

// The reply text: the buffer up to its first NUL. A function that filled the
// whole buffer wrote more than it may, so nothing past the buffer is read.
Result<std::string_view> reply_text(const char* buffer, std::string_view library, std::string_view symbol) {
    // The search is bounded by the buffer size, because a plain string length would run past the
    // end when no NUL was written.
    const void* end = std::memchr(buffer, '\0', ffi_output_buffer_size);
    if (!end) {
        return fail(format_text("{}:{} 的响应没有以 NUL 结尾（输出缓冲区 {} 字节已写满）", library, symbol,
                                ffi_output_buffer_size));
    }
    // The view points into the caller's buffer and is valid only while that buffer lives.
    std::string_view text(buffer, static_cast<const char*>(end) - buffer);
    if (auto bad = utf8_error_description(text)) return fail(Error(*bad).context("FFI 响应不是 UTF-8"));
    return text;
}

}  // namespace

// Uses the same two resolvers as run_setup_requests, so a request refused here would also be
// refused there, but without loading a library.
Result<void> check_setup_request(const SetupRequest& request) {
    if (auto library = request_library(request); !library) return fail(std::move(library.error()));
    if (auto symbol = request_symbol(request); !symbol) return fail(std::move(symbol.error()));
    return {};
}

Result<SetupFile> read_setup_file(const std::string& path) {
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()).context(format_text("读取 {} 失败", path)));
    auto file = parse_setup_file_json(*text);
    if (!file) return fail(std::move(file.error()).context(format_text("解析 {} 失败", path)));
    return file;
}

// Each request is resolved just before its call, so a faulty third request is noticed only after
// the first two have run; their effects are not undone.
Result<void> run_setup_requests(const std::string& app_dir, const std::vector<SetupRequest>& requests) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const SetupRequest& request = requests[i];
        auto library = request_library(request);
        if (!library) return fail(std::move(library.error()));
        auto symbol = request_symbol(request);
        if (!symbol) return fail(std::move(symbol.error()));
        // A request without a body sends an empty object, "{}", and not null.
        const JsonValue body = request.body ? *request.body : JsonValue::object();
        print_line(format_text("  [setup {}/{}] {} -> {}:{}", i + 1, requests.size(), request.url, *library, *symbol));
        auto data = call_ffi_setup_request(app_dir, *library, *symbol, body, request.allow_error);
        // Only success matters here; the data of the reply is dropped.
        if (!data) return fail(std::move(data.error()));
    }
    return {};
}

Result<fs::path> resolve_setup_library(const fs::path& dir, std::string_view library) {
    // The ending is ".dll" on every platform, unlike the per-platform list used for MCP tool
    // libraries.
    const std::string candidate = std::string(library) + ".dll";
    // Only a plain file name inside `libary` is ever looked up.
    if (validate_library_name(library)) {
        const fs::path path = dir / "libary" / candidate;
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return fail(format_text("未找到 libary/{}（尝试: {}）", library, candidate));
}

Result<JsonValue> call_ffi_setup_request(const std::string& app_dir, std::string_view library_name,
                                         std::string_view symbol_name, const JsonValue& body, bool allow_error) {
    // Trimmed again because callers such as call_plugin_lib come here directly, without the
    // resolvers above.
    const std::string library = trim_unicode(library_name);
    const std::string symbol = trim_unicode(symbol_name);

    // Must come before the directory is changed: a relative app_dir is meant against the caller's
    // directory, and the library path built from it has to stay valid afterwards.
    auto dir = absolute_app_dir(app_dir);
    if (!dir) return fail(std::move(dir.error()));
    auto library_path = resolve_setup_library(*dir, library);
    if (!library_path) return fail(std::move(library_path.error()));

    // Declared in this order so that the library is unloaded before the
    // directory is changed back.
    CurrentDirectoryReturn directory;
    if (auto entered = directory.enter(*dir); !entered) {
        return fail(std::move(entered.error()).context(format_text("切换目录失败: {}", display_path(*dir))));
    }
    auto loaded = platform::DynamicLibrary::load(*library_path);
    if (!loaded) {
        return fail(std::move(loaded.error()).context(format_text("加载 {} 失败", display_path(*library_path))));
    }

    const std::string request = value_to_compact_json(body);
    // The text is handed over as a C string, so a NUL inside it would make the function see a
    // shortened request.
    if (const auto nul = request.find('\0'); nul != std::string::npos) {
        return fail(Error(format_text("NUL byte at position {}", nul)).context("FFI 请求包含 NUL"));
    }
    // Because of the zeros, a function that writes fewer bytes than the buffer holds and adds no
    // NUL still leaves an ended text.
    const auto output = std::make_unique<char[]>(ffi_output_buffer_size);  // value-initialised: all zero

    const auto candidates = symbol_candidates(symbol);
    void* address = nullptr;
    for (const auto& candidate : candidates) {
        // Stops at the first name found, so the prefixed name is used only when the plain one is
        // absent.
        if ((address = loaded->find_function(candidate))) break;
    }
    if (!address) {
        return fail(format_text("{} 缺少符号 {}（尝试: {}）", display_path(*library_path), symbol,
                                join_texts(candidates)));
    }
    // The cast cannot be checked: the exported function must really have the signature of
    // FfiSetupFunction, or the call is undefined behaviour.
    const auto function = reinterpret_cast<FfiSetupFunction>(address);

    // A nonzero return means the call itself failed; the buffer is then not read, and allow_error
    // does not cover it.
    if (const std::int32_t result = function(request.c_str(), output.get()); result != 0) {
        return fail(format_text("{}:{} 返回 {}（输出缓冲区不足或指针为空）", library, symbol, result));
    }
    auto text = reply_text(output.get(), library, symbol);
    if (!text) return fail(std::move(text.error()));
    auto reply = parse_json_value(*text);
    if (!reply) return fail(std::move(reply.error()).context(format_text("解析 FFI 响应失败: {}", *text)));

    FfiResponse response = read_ffi_response(*reply);
    // Only 200 counts as success. A reply without a usable code reads as 0 and so takes the
    // failure path.
    if (response.code == 200) return std::move(response.data);
    // Covers only a well-formed reply with another code; errors in loading, calling or parsing
    // have already returned. The caller gets null in place of data.
    if (allow_error) {
        eprint_line(format_text("  忽略业务错误（allow_error）: {}:{} code {} - {}", library, symbol, response.code,
                                response.msg));
        return JsonValue();
    }
    return fail(format_text("{}:{} 失败（code {}）: {}", library, symbol, response.code, response.msg));
}

}  // namespace tovik
