// A signature-checking local object store for tests: `moto_server` on a free
// loopback port, started once per test process and stopped when it exits, or
// the one a CTest run shares (below). Its first unauthenticated calls create
// an IAM user with an access key and an allow-all policy; every later request
// must be signed with that key.
#pragma once

#include <sys/types.h>

#include "support/scoped_env.hpp"
#include <filesystem>
#include <string>
#include <string_view>

#include "store/s3_client.hpp"

namespace tovik::testing {

struct MotoStore {
    std::string endpoint;  // "http://127.0.0.1:PORT"
    std::string access_key;
    std::string secret_key;
    std::string bucket;  // a bucket made for this process
};

// Starts the store on first use; throws std::runtime_error when it cannot.
// When the variable below names the file of a shared store, the process uses
// that store instead, with a bucket of its own.
const MotoStore& moto_store();

// A CTest run starts one store for all its test processes (a store costs a
// second or more of processor time to start): the fixture program
// `moto_store_fixture` starts it before the tests and stops it after them.
inline constexpr const char* shared_store_variable = "TOVIK_TEST_SHARED_STORE";

// Starts a store that outlives this process, writes its file and returns. The
// store ends with `stop_shared_store`, or soon after `watched` has ended.
void start_shared_store(const std::filesystem::path& file, pid_t watched);

// Ends the store that the file names and removes the file.
void stop_shared_store(const std::filesystem::path& file);

// A client configuration for the store with its access key, signing for the
// region of the effective store settings, as the tool's own clients do.
S3ClientConfig moto_client_config(const MotoStore& store);

// Makes another bucket, in the region of the effective store settings; throws
// std::runtime_error on failure.
void create_moto_bucket(const MotoStore& store, const std::string& bucket);

// A bucket name that no other process of a test run uses, whatever process ids
// the system hands out again: the prefix, this process's id, a random word
// drawn once per process, and a counter.
std::string unique_bucket_name(std::string_view prefix);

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
