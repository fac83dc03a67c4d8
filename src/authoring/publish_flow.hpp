// Putting one package into the store: its exported files as content-addressed
// chunks, its manifest as the platform, latest and versioned copies, and its
// entry in the type's index. Prints its progress on standard output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "integrity/checksum.hpp"

namespace tovik {

// The store folder of a manifest type text, compared exactly: "app", "core",
// "sys" (system), "web" (webs), "model" (models), "plugin", "plugins",
// "design_plugins" (design_plugins), "design_soft"; none for any other text.
std::optional<std::string_view> publish_store_folder(std::string_view type_text);

// First readings already made of local files (their checksums with each
// chunk's digest), by their lexically normal path.
using FirstReadings = std::map<std::filesystem::path, ChunkedChecksum>;

// Publishes the package of the manifest at `manifest_path` for `platform`
// into the effective bucket. The manifest is read and checked again here; a
// missing uuid is generated and written back, and the digests of the
// uploaded exports are recorded in it. A file listed in `first_readings`
// (the plan just read it) is not read again before its upload: cutting it
// into chunks hashes it anyway, and a chunk that differs from that reading is
// never sent. An export is read, for either, only as the regular file its
// path check found ("计算校验失败: {path}" over why it is not). A publish of
// one platform's build carries the package's other platforms into the latest
// and versioned manifests only as this version's platform manifests hold
// them (publish_platforms.hpp), read before anything is uploaded. Such a
// publish stores its own platform manifest first and then the latest and the
// versioned manifest, each built again from the other platforms' manifests as
// they are when it is written, so that runs of one version for different
// platforms may go at the same time. No manifest larger than a client reads
// goes up: each is measured before the first manifest upload, and a rebuilt
// one again before its write. Failures carry the chain of what failed,
// outermost first; once a manifest is stored, a last line says what is
// ("已上传的清单: {keys}；请重新发布 {name} {version}", or after the index's
// failure "清单已上传，索引未更新: 请重新发布 {name} {version}").
Result<void> publish_package(const std::filesystem::path& manifest_path, bool force, bool manifest_only,
                             bool skip_check, std::string_view platform, const FirstReadings& first_readings = {});

}  // namespace tovik
