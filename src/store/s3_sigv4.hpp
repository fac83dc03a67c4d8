// AWS Signature Version 4: canonical request, string to sign, signature and
// the Authorization header value. Paths are signed exactly as sent (the store
// does not normalise them), so the caller hands over the encoded path it sends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik {

struct SigV4Credentials {
    std::string access_key;
    std::string secret_key;
};

struct SigV4Scope {
    std::string region;
    std::string service;
    std::chrono::system_clock::time_point time;
};

struct SigV4Request {
    std::string method;
    // The request path exactly as sent, already percent-encoded.
    std::string canonical_uri;
    // Query parameters, decoded; the signer encodes and sorts them.
    std::vector<std::pair<std::string, std::string>> query;
    // Every header to sign, as sent (names in any case, repeated names allowed).
    std::vector<std::pair<std::string, std::string>> headers;
    // Lower-case hex SHA-256 of the payload.
    std::string payload_sha256;
};

struct SigV4Signature {
    std::string canonical_request;
    std::string string_to_sign;
    std::string signed_headers;
    std::string signature;
    // "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=..."
    std::string authorization;
};

inline constexpr std::string_view empty_payload_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case
// hex); "/" is kept when `keep_slash`.
std::string sigv4_uri_encode(std::string_view text, bool keep_slash);

// Encoded name=value pairs sorted by name, then value, joined by "&". The
// query string that is sent must be this text.
std::string sigv4_canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

// The X-Amz-Date form of a time: "YYYYMMDDTHHMMSSZ" (UTC).
std::string sigv4_amz_date(std::chrono::system_clock::time_point time);

SigV4Signature sigv4_sign(const SigV4Request& request, const SigV4Credentials& credentials, const SigV4Scope& scope);

}  // namespace tovik
