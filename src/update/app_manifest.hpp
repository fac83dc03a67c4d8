// The application's own manifest: tovik.json in the current directory, its
// block in the output of an update run, and its latest form in the store.
#pragma once

#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

// Reads "tovik.json" of the current directory. Fails with
// "配置文件 tovik.json 不存在" (no cause) when its metadata cannot be read,
// "读取配置文件 tovik.json 失败" over the system's error when it cannot be
// read as UTF-8, "解析配置文件 tovik.json 失败" over the parser's error.
Result<TovikConfig> read_local_manifest();

// Prints the application block of an update run on standard output: name,
// version, the optional description, author and licence, the dependency
// counts, the exports and the init scripts.
void print_app_info(const TovikConfig& manifest);

// The application's manifest from the store, with the exact text it was read from.
struct RemoteAppManifest {
    TovikConfig manifest;
    std::string text;
};

// The store key "app/{name}/tovik.json".
std::string remote_app_manifest_key(std::string_view app_name);

// Reads "app/{name}/tovik.json" and parses it. Fails with "下载 {key} 失败"
// over the read error, or "解析 {key} 失败" over the parse error.
Result<RemoteAppManifest> fetch_remote_app_manifest(std::string_view app_name,
                                                    const CancellationToken& token = CancellationToken::none());

// The application's manifest in the store must name the application it was
// read for: its `name` is what the folder's tovik.json will say, and so the
// name that every later update reads the store by. Compared exactly; another
// name fails with "线上应用配置的 name 为 {manifest's}，与应用名 {name} 不一致".
Result<void> require_app_manifest_name(const TovikConfig& store_manifest, std::string_view name);

// The two failure contexts of the application update step: "创建应用目录失败"
// and "更新本地 tovik.json 失败: {path}". Success passes through.
Result<void> wrap_error_create_app_dir(Result<void> created);
Result<void> wrap_error_update_local_manifest(Result<void> written, std::string_view manifest_path);

}  // namespace tovik
