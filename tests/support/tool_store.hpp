// The tool's own package in the signature-checking test store: a bucket of
// its own per test with the store settings pointed at it, and builds of the
// tool published the way the self-update and the setup command find them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "integrity/sha256.hpp"
#include "store/large_store_format.hpp"
#include "store/s3_client.hpp"
#include "support/elf_fixture.hpp"
#include "support/moto_store.hpp"
#include "support/runnable_build.hpp"
#include "support/scoped_env.hpp"

namespace tovik::testing {

// One build of the tool as it is published in the store.
struct ToolBuild {
    std::string version;
    std::string bytes = runnable_build_bytes();
    std::string platform = "linux";
    std::string file = "tovik";
    // The digest written into the manifest's export (as `tovik publish` does,
    // with the file stored as a chunk set); none for a manifest without one.
    bool export_digest = true;
    std::optional<std::string> export_digest_text;  // a digest other than the file's
    std::optional<std::string> digest_object;       // the ".sha256" object beside the file
    bool release_manifest = true;
    bool program_file = true;  // false: the manifests only
    std::string release_file;  // the file named by the release manifest, when it differs
};

class ToolStore {
public:
    ToolStore() { create_moto_bucket(store_, bucket_); }

    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({bucket_, key, &body, std::nullopt, std::nullopt, std::nullopt});
        if (!r) throw std::runtime_error("cannot put " + key + ": " + r.error().search_text());
    }

    static std::string manifest_text(const ToolBuild& build, const std::string& file) {
        std::string entry = "{\"file\": \"" + file + "\"";
        if (build.export_digest)
            entry += ", \"sha256\": \"" + build.export_digest_text.value_or(sha256_hex(build.bytes)) + "\"";
        entry += "}";
        return "{\"name\": \"tovik\", \"version\": \"" + build.version +
               "\", \"type\": \"core\", \"platform-exports\": {\"" + build.platform + "\": {\"tovik\": " + entry +
               "}}}";
    }

    void publish(const ToolBuild& build) {
        put("core/tovik/tovik.json", manifest_text(build, build.file));
        if (build.release_manifest)
            put("core/tovik/" + build.version + "/tovik.json",
                manifest_text(build, build.release_file.empty() ? build.file : build.release_file));
        if (!build.program_file) return;
        const auto file = build.release_manifest && !build.release_file.empty() ? build.release_file : build.file;
        const auto key = "core/tovik/" + build.version + "/" + build.platform + "/" + file;
        put(key, build.bytes);
        if (build.export_digest) {
            const auto digest = sha256_hex(build.bytes);
            put(large_chunk_key(digest, 0), build.bytes);
            put(large_info_key(digest), large_info_json_text(LargeInfo{1, build.bytes.size()}));
        }
        if (build.digest_object) put(key + ".sha256", *build.digest_object);
    }

private:
    static std::string fresh_bucket_name() { return unique_bucket_name("tool-store"); }

    const MotoStore& store_ = moto_store();
    std::string bucket_ = fresh_bucket_name();
    S3Client client_{moto_client_config(store_)};
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", store_.endpoint};
    ScopedEnv access_key_{"TOVIK_S3_ACCESS_KEY", store_.access_key};
    ScopedEnv secret_key_{"TOVIK_S3_SECRET_KEY", store_.secret_key};
    ScopedEnv bucket_env_{"TOVIK_S3_BUCKET", bucket_};
    ScopedEnv config_{"TOVIK_CONFIG",
                      (std::filesystem::temp_directory_path() / "tovik-no-config" / "config.toml").string()};
};

}  // namespace tovik::testing
