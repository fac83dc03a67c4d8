// A signature-checking local object store for tests: `moto_server` on a free
// loopback port, started once per test process and stopped when it exits.
// Its first unauthenticated calls create an IAM user with an access key and an
// allow-all policy; every later request must be signed with that key.
#pragma once

#include "support/scoped_env.hpp"
#include <string>

#include "store/s3_client.hpp"

namespace tovik::testing {

struct MotoStore {
    std::string endpoint;  // "http://127.0.0.1:PORT"
    std::string access_key;
    std::string secret_key;
    std::string bucket;  // a bucket made for this process
};

// Starts the store on first use; throws std::runtime_error when it cannot.
const MotoStore& moto_store();

// A client configuration for the store with its access key.
S3ClientConfig moto_client_config(const MotoStore& store);

// Makes another bucket; throws std::runtime_error on failure.
void create_moto_bucket(const MotoStore& store, const std::string& bucket);

// Points the effective store settings at the store through the environment
// for the length of a scope: TOVIK_S3_ENDPOINT, TOVIK_S3_ACCESS_KEY,
// TOVIK_S3_SECRET_KEY, TOVIK_S3_BUCKET, and TOVIK_CONFIG at a settings file
// that does not exist. The variables' former values come back afterwards.
class MotoStoreSettings {
public:
    explicit MotoStoreSettings(const MotoStore& store);

private:
    ScopedEnv endpoint_;
    ScopedEnv access_key_;
    ScopedEnv secret_key_;
    ScopedEnv bucket_;
    ScopedEnv config_;
};

}  // namespace tovik::testing
