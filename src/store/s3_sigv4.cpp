/*
 * Signs a request by pure string work: sigv4_sign folds the headers, writes the canonical request,
 * hashes it into the string to sign, and signs that with a key derived step by step from the
 * secret. The encoder, query and date functions are called from outside too, since what is sent
 * must match the signed text byte for byte. Nothing is kept between calls, so equal input gives an
 * equal signature.
 */
#include "store/s3_sigv4.hpp"

#include <algorithm>
#include <ctime>
#include <map>

#include "integrity/sha256.hpp"

namespace tovik {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Changes A-Z only, whatever the locale; bytes above 0x7F pass through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims and turns every run of white space into one blank.
std::string canonical_header_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // A blank is written only when another character follows, so trailing space vanishes, and
    // leading space finds `out` empty. "  a \t b " becomes "a b".
    bool pending_space = false;
    for (char c : value) {
        if (is_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string sigv4_uri_encode(std::string_view text, bool keep_slash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned matters here: a negative char would make `c >> 4` index outside `hex`. Byte 0xC3
    // gives "%C3".
    for (unsigned char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

std::string sigv4_canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(sigv4_uri_encode(name, false), sigv4_uri_encode(value, false));
    // Sorting must follow the encoding, as it can change the order: byte 0xC3 sorts after "a" when
    // raw, but before it as "%C3".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out.push_back('&');
        out += name;
        out.push_back('=');
        out += value;
    }
    return out;
}

std::string sigv4_amz_date(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

SigV4Signature sigv4_sign(const SigV4Request& request, const SigV4Credentials& credentials, const SigV4Scope& scope) {
    // Headers by lower-case name; repeated names keep their order, joined by ",".
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) {
        // The map both merges names that differ only in case and sorts them: "X-B: 1" then "x-b:
        // 2" becomes x-b with "1,2".
        auto [it, inserted] = headers.try_emplace(lower_ascii(name), canonical_header_value(value));
        if (!inserted) it->second += "," + canonical_header_value(value);
    }

    SigV4Signature sig;
    for (const auto& [name, value] : headers) {
        if (!sig.signed_headers.empty()) sig.signed_headers.push_back(';');
        sig.signed_headers += name;
    }

    std::string& cr = sig.canonical_request;
    cr = request.method + "\n" + request.canonical_uri + "\n" + sigv4_canonical_query(request.query) + "\n";
    for (const auto& [name, value] : headers) cr += name + ":" + value + "\n";
    // Each header line already ends in a newline, so this one makes the empty line that closes the
    // header block.
    cr += "\n" + sig.signed_headers + "\n" + request.payload_sha256;

    const std::string amz_date = sigv4_amz_date(scope.time);
    // The day, such as "20240131", is cut from the full timestamp, so the scope and the string to
    // sign cannot disagree around midnight.
    const std::string date = amz_date.substr(0, 8);
    const std::string credential_scope = date + "/" + scope.region + "/" + scope.service + "/aws4_request";
    sig.string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + credential_scope + "\n" + sha256_hex(cr);

    const std::string secret = "AWS4" + credentials.secret_key;
    // Each result is the key of the next HMAC, in the order day, region, service, terminator; the
    // same order as in the credential scope.
    Sha256Digest key = hmac_sha256(as_bytes(secret), date);
    key = hmac_sha256(key, scope.region);
    key = hmac_sha256(key, scope.service);
    key = hmac_sha256(key, "aws4_request");
    sig.signature = to_hex_lower(hmac_sha256(key, sig.string_to_sign));

    sig.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.access_key + "/" + credential_scope +
                        ", SignedHeaders=" + sig.signed_headers + ", Signature=" + sig.signature;
    return sig;
}

}  // namespace tovik
