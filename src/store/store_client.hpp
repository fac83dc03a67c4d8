// The S3 client that a store operation builds for itself from the effective
// settings of that moment and drops when it ends.
#pragma once

#include "store/s3_client.hpp"
#include "config/s3_settings.hpp"

namespace tovik {

// Static credentials from the settings (an absent key becomes the empty
// text), the settings' endpoint unchanged, and the settings' region as the
// region requests are signed for ("us-east-1" unless one is configured): a
// store refuses a request signed for a region other than its own. Requests
// are addressed path-style.
S3ClientConfig s3_client_config(const S3Settings& settings);

// A new client from a fresh `effective_s3_settings()`. Never fails: missing
// credentials or a bad endpoint show up as failed requests.
S3Client build_s3_client();

}  // namespace tovik
