// Carrying out the requests of a setup file (an init script or a plugin's
// own setup.json) as calls into exported functions of the application's
// libraries, inside the tool's own process.
//
// The calling contract of every such function:
//     int32_t fn(const char* request, char* output);
// `request` is the body as compact JSON text (members in key order), UTF-8,
// ended by a NUL byte and valid for the call only; `output` is a zeroed
// buffer of exactly ffi_output_buffer_size bytes (its length is not passed)
// that receives the reply as NUL-terminated UTF-8 JSON text. 0 means the
// buffer holds a reply; anything else is a failure of the call itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/json_value.hpp"
#include "manifest/setup_file.hpp"

namespace tovik {

using FfiSetupFunction = std::int32_t (*)(const char* request, char* output);

inline constexpr std::size_t ffi_output_buffer_size = 65536;

// Reads and parses a setup file: "读取 {} 失败" or "解析 {} 失败" (the path),
// each with its cause.
Result<SetupFile> read_setup_file(const std::string& path);

// What a request's run needs of its text: the library it calls (`library`,
// else the last segment of its url: "setup 请求缺少目标库（url={}）") and the
// function (`symbol`, else the header FFI-Symbol: "setup 请求缺少 FFI-Symbol
// 头（url={}）").
Result<void> check_setup_request(const SetupRequest& request);

// Runs the requests in order, each printed as "  [setup i/n] url -> lib:fn",
// and stops at the first failure, which is the result. Replies' data are
// dropped.
Result<void> run_setup_requests(const std::string& app_dir, const std::vector<SetupRequest>& requests);

// The file "{name}.dll" in the folder `libary` of `dir`, when it is a regular
// file (links followed). A name that is not one plain file name is never
// looked up. Fails with "未找到 libary/{}（尝试: {}）".
Result<std::filesystem::path> resolve_setup_library(const std::filesystem::path& dir, std::string_view library);

// Loads the library, calls `symbol` (else "post_" + symbol) with `body`, and
// gives the reply's `data` (null when absent, or when a failed reply was let
// through by `allow_error`). The application directory is the current
// directory during the call; the library is unloaded and the previous
// current directory restored on every path.
Result<JsonValue> call_ffi_setup_request(const std::string& app_dir, std::string_view library, std::string_view symbol,
                                         const JsonValue& body, bool allow_error);

}  // namespace tovik
