// Builds the store client that every store operation uses, from the effective
// store settings of the moment: static credentials (empty texts when absent),
// the configured endpoint, region "us-east-1" whatever the settings say, and
// path-style addressing.
#pragma once

#include "utils/s3_client.hpp"
#include "utils/s3_settings.hpp"

namespace tovik {

S3Client build_s3_client(const S3Settings& settings);
// Reads the effective settings afresh.
S3Client build_s3_client();

}  // namespace tovik
