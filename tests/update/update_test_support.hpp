// Set-ups of the update command's tests: an application directory, a clock
// at a given time, and stores. Each store points the effective store settings
// at itself through the environment for its own scope and puts the previous
// values back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/clock.hpp"
#include "store/s3_client.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

inline std::shared_ptr<FixedClock> clock_at(std::int64_t unix_seconds) {
    return std::make_shared<FixedClock>(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

// A fresh folder as the current directory, with TOVIK_APP_DIR and
// TOVIK_PLATFORM unset and the pauses of retries recorded instead of waited.
class AppDirTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    ScopedCurrentDir cwd_{dir_.path()};
    ScopedEnv app_dir_{"TOVIK_APP_DIR", std::nullopt};
    ScopedEnv platform_{"TOVIK_PLATFORM", std::nullopt};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
};

// The settings of one store: endpoint, keys and bucket; no config.toml.
class ScopedStoreSettings {
public:
    ScopedStoreSettings(const std::string& endpoint, std::optional<std::string> access_key,
                        std::optional<std::string> secret_key, const std::string& bucket)
        : endpoint_("TOVIK_S3_ENDPOINT", endpoint),
          access_key_("TOVIK_S3_ACCESS_KEY", std::move(access_key)),
          secret_key_("TOVIK_S3_SECRET_KEY", std::move(secret_key)),
          bucket_("TOVIK_S3_BUCKET", bucket),
          region_("TOVIK_S3_REGION", std::nullopt),
          config_("TOVIK_CONFIG", "/nonexistent/tovik-test/config.toml") {}

private:
    ScopedEnv endpoint_, access_key_, secret_key_, bucket_, region_, config_;
};

// A bucket of its own in the signature-checking test store, with the
// settings pointed at it.
class UpdateTestStore {
public:
    UpdateTestStore()
        : store_(moto_store()),
          bucket_(next_bucket_name()),
          settings_(store_.endpoint, store_.access_key, store_.secret_key, bucket_),
          client_(moto_client_config(store_)) {
        create_moto_bucket(store_, bucket_);
    }

    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({bucket_, key, &body, std::nullopt, std::nullopt, std::nullopt});
        if (!r) throw std::runtime_error("PutObject " + key + " failed: " + r.error().search_text());
    }
    const std::string& bucket() const { return bucket_; }

private:
    static std::string next_bucket_name() { return unique_bucket_name("tovik-update"); }

    const MotoStore& store_;
    std::string bucket_;
    ScopedStoreSettings settings_;
    S3Client client_;
};

}  // namespace tovik::testing
