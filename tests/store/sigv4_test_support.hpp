// Small helpers for signing tests: decoding request targets and checking a
// received request's signature as a server does.
#pragma once

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrity/sha256.hpp"
#include "store/s3_sigv4.hpp"
#include "support/scripted_server.hpp"

namespace tovik::testing {

inline std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// "a=1&b" as decoded (name, value) pairs; a name without "=" has an empty value.
inline std::vector<std::pair<std::string, std::string>> parse_query(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream ss(query);
    std::string pair;
    while (std::getline(ss, pair, '&')) {
        const size_t eq = pair.find('=');
        out.emplace_back(percent_decode(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1)));
    }
    return out;
}

// The text between `start` and the next `end` after it; empty when `start` is absent.
inline std::string text_between(const std::string& text, const std::string& start, const std::string& end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return {};
    a += start.size();
    return text.substr(a, text.find(end, a) - a);
}

// The signature a checking server computes, for `region`, for the request it
// received: from the raw request target, the headers the request lists as
// signed and the body as it arrived.
inline std::string expected_signature(const RecordedRequest& r, const SigV4Credentials& credentials,
                                      const std::string& region) {
    const std::string auth = r.header("Authorization");
    SigV4Request request;
    request.method = r.method;
    const size_t q = r.target.find('?');
    request.canonical_uri = r.target.substr(0, q);
    if (q != std::string::npos) request.query = parse_query(r.target.substr(q + 1));
    std::stringstream names(text_between(auth, "SignedHeaders=", ","));
    std::string name;
    while (std::getline(names, name, ';')) request.headers.emplace_back(name, r.header(name));
    request.payload_sha256 = sha256_hex(r.body);
    std::tm tm{};
    std::istringstream in(r.header("x-amz-date"));
    in >> std::get_time(&tm, "%Y%m%dT%H%M%SZ");
    const auto time = std::chrono::system_clock::from_time_t(timegm(&tm));
    return sigv4_sign(request, credentials, {region, "s3", time}).signature;
}

// The signature the request carries.
inline std::string received_signature(const RecordedRequest& r) {
    return text_between(r.header("Authorization") + ",", "Signature=", ",");
}

}  // namespace tovik::testing
