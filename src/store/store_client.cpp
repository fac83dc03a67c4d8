/*
 * Copies the S3 settings into a client configuration; fields not assigned here stay as a
 * default-constructed S3ClientConfig has them.
 */
#include "store/store_client.hpp"

namespace tovik {

S3ClientConfig s3_client_config(const S3Settings& settings) {
    S3ClientConfig config;
    config.endpoint = settings.endpoint;
    config.access_key = settings.access_key.value_or("");
    config.secret_key = settings.secret_key.value_or("");
    config.region = settings.region;
    return config;
}

S3Client build_s3_client() { return S3Client(s3_client_config(effective_s3_settings())); }

}  // namespace tovik
