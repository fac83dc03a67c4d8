// Signature Version 4 against the public reference vectors and the S3 example.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/sigv4_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "store/s3_client.hpp"
#include "store/s3_sigv4.hpp"
#include "integrity/sha256.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The published reference vectors, kept with their licence in the repository.
const fs::path vectors_dir = fs::path(TOVIK_SOURCE_DIR) / "tests" / "fixtures" / "sigv4";

std::chrono::system_clock::time_point parse_timestamp(const std::string& iso) {
    std::tm tm{};
    std::istringstream in(iso);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The generic service of the vectors normalises paths; the store does not.
std::string normalize_path(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream ss(path);
    std::string seg;
    while (std::getline(ss, seg, '/')) {
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(seg);
    }
    std::string result;
    for (const auto& s : out) result += "/" + s;
    if (result.empty() || (path.size() > 1 && path.back() == '/')) result += "/";
    return result;
}

struct ParsedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

ParsedRequest parse_request(const std::string& text) {
    ParsedRequest r;
    size_t line_end = text.find('\n');
    std::string first = text.substr(0, line_end);
    r.method = first.substr(0, first.find(' '));
    std::string target = first.substr(r.method.size() + 1, first.rfind(" HTTP/") - r.method.size() - 1);
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    size_t pos = line_end + 1;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) {
            r.body = text.substr(pos);
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !r.headers.empty()) {
            r.headers.back().second += "\n" + line;  // a folded line
            continue;
        }
        size_t colon = line.find(':');
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return r;
}

std::string trim_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(SigV4, ReferenceVectorsWithTheAuthorizationHeader) {
    ASSERT_TRUE(fs::is_directory(vectors_dir)) << vectors_dir;
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(vectors_dir)) {
        if (!entry.is_directory()) continue;
        const fs::path dir = entry.path();
        SCOPED_TRACE(dir.filename().string());
        const auto context = nlohmann::json::parse(read_file(dir / "context.json"));
        ParsedRequest raw = parse_request(read_file(dir / "request.txt"));
        const auto time = parse_timestamp(context["timestamp"]);

        SigV4Request request;
        request.method = raw.method;
        const std::string path = context["normalize"].get<bool>() ? normalize_path(raw.path) : raw.path;
        request.canonical_uri = sigv4_uri_encode(path, true);
        request.query = testing::parse_query(raw.query);
        request.headers = raw.headers;
        request.headers.emplace_back("X-Amz-Date", sigv4_amz_date(time));
        request.payload_sha256 = sha256_hex(raw.body);
        if (context.value("sign_body", false)) request.headers.emplace_back("X-Amz-Content-Sha256", request.payload_sha256);
        const auto& creds = context["credentials"];
        if (creds.contains("token") && !context.value("omit_session_token", false))
            request.headers.emplace_back("X-Amz-Security-Token", creds["token"].get<std::string>());

        const SigV4Signature sig =
            sigv4_sign(request, {creds["access_key_id"], creds["secret_access_key"]},
                       {context["region"], context["service"], time});
        EXPECT_EQ(sig.canonical_request, read_file(dir / "header-canonical-request.txt"));
        EXPECT_EQ(sig.string_to_sign, read_file(dir / "header-string-to-sign.txt"));
        EXPECT_EQ(sig.signature, trim_newline(read_file(dir / "header-signature.txt")));
        EXPECT_NE(read_file(dir / "header-signed-request.txt").find("Authorization:" + sig.authorization + "\n"),
                  std::string::npos);
        ++cases;
    }
    EXPECT_GE(cases, 30);
}

TEST(SigV4, StoreExampleGetWithRange) {
    SigV4Request request;
    request.method = "GET";
    request.canonical_uri = "/test.txt";
    request.payload_sha256 = std::string(empty_payload_sha256);
    const auto time = parse_timestamp("2013-05-24T00:00:00Z");
    request.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                       {"Range", "bytes=0-9"},
                       {"x-amz-content-sha256", request.payload_sha256},
                       {"x-amz-date", sigv4_amz_date(time)}};
    const auto sig = sigv4_sign(request, {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
                                {"us-east-1", "s3", time});
    EXPECT_EQ(sig.canonical_request,
              "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
              "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sig.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(sig.authorization,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, ObjectPathsEncodeEachSegmentAndKeepEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain/key.json", "/pkg/plain/key.json"},
        {"with space/a b", "/pkg/with%20space/a%20b"},
        {"设计/ü.txt", "/pkg/%E8%AE%BE%E8%AE%A1/%C3%BC.txt"},
        {"a+b=c~d%e", "/pkg/a%2Bb%3Dc~d%25e"},
        {"dots/../x/./y", "/pkg/dots/../x/./y"},
        {"//lead", "/pkg///lead"},
        {"trail/", "/pkg/trail/"},
        {"q?x#y&z", "/pkg/q%3Fx%23y%26z"},
    };
    for (const auto& [key, path] : cases) EXPECT_EQ(s3_object_path("pkg", key), path) << key;
}

TEST(SigV4, QueryIsEncodedStrictlyAndSortedByEncodedName) {
    EXPECT_EQ(sigv4_canonical_query({{"prefix", "app/设 计+"}, {"list-type", "2"}, {"continuation-token", "a/b=="}}),
              "continuation-token=a%2Fb%3D%3D&list-type=2&prefix=app%2F%E8%AE%BE%20%E8%AE%A1%2B");
    EXPECT_EQ(sigv4_canonical_query({{"uploads", ""}}), "uploads=");
}

}  // namespace
}  // namespace tovik
