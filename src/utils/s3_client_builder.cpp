/*
 * Hands store settings to a new S3Client by way of an S3ClientConfig; the overload without
 * arguments first fetches them through effective_s3_settings.
 */
#include "utils/s3_client_builder.hpp"

namespace tovik {

S3Client build_s3_client(const S3Settings& settings) {
    S3ClientConfig config;
    config.endpoint = settings.endpoint;
    config.access_key = settings.access_key.value_or("");
    config.secret_key = settings.secret_key.value_or("");
    config.region = "us-east-1";
    return S3Client(std::move(config));
}

S3Client build_s3_client() { return build_s3_client(effective_s3_settings()); }

}  // namespace tovik
