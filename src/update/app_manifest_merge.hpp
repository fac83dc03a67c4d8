// The application's new local manifest: the store's manifest, keeping the
// local fields that the store's manifest does not carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// The remote text, pretty-printed, with a local `auto_update` or
// `update_check_after` that the remote lacks, and with the local entries of
// the core, sys, web and model dependency maps that the remote's maps lack.
// A local file that cannot be read or parsed merges nothing. Fails when the
// remote text does not parse, or with "远程 tovik.json 不是对象" when a map
// has to be merged into a remote document that is not an object.
Result<std::string> merge_local_manifest_fields(const std::filesystem::path& local_manifest,
                                                std::string_view remote_text);

}  // namespace tovik
