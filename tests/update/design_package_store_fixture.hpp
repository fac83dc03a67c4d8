// Design packages in the test store: their files published (with digests as
// chunk sets, without as plain objects under the version folder) and their
// manifests; the application directory prepared with a system library that
// MCP tools use and the plugin hook library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/plugin_hook_library.hpp"
#include "update/package_store_fixture.hpp"

namespace tovik::testing {

struct DesignFile {
    std::string key;      // the export's name
    std::string file;     // its `file`
    std::string content;
    bool digest = true;   // published as a chunk set and named by its digest
};

class DesignPackageStoreTest : public PackageStoreTest {
protected:
    // Publishes the files of "{folder}/{name}/{version}/" and the latest
    // manifest with these exports and further members; gives the manifest text.
    std::string publish_design_package(const std::string& folder, const std::string& name, const std::string& version,
                                const std::vector<DesignFile>& files, const std::string& members = "") {
        std::string exports = "\"exports\": {";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const DesignFile& f = files[i];
            std::optional<std::string> digest;
            if (f.digest) {
                digest = publish(f.content);
            } else {
                put(folder + "/" + name + "/" + version + "/" + f.file, f.content);
            }
            if (i > 0) exports += ", ";
            exports += "\"" + f.key + "\": " + export_entry(f.file, digest);
        }
        exports += "}";
        const std::string manifest =
            manifest_text(name, version, "\"uuid\": \"u-" + name + "\", " + exports + (members.empty() ? "" : ", ") + members);
        put(folder + "/" + name + "/tovik.json", manifest);
        return manifest;
    }

    // What a system library "render" leaves in libary: its file and its manifest.
    void install_render_library(const std::string& uuid = "u-render") {
        test_support::write_file(app_.path(), "libary/render.dll", "render library");
        test_support::write_file(app_.path(), "libary/render/tovik.json",
                                 "{\"name\": \"render\", \"uuid\": \"" + uuid + "\"}");
    }

    std::string hook_log() const { return read_file(app_.path() / "hook.log"); }
};

}  // namespace tovik::testing
