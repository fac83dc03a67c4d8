// A scripted server standing in for the store, with the settings pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"
#include "base/clock.hpp"
#include "store/s3_client.hpp"
#include "store/store_client.hpp"

namespace tovik::testing {

inline constexpr const char* scripted_access_key = "AKIDSCRIPTED";
inline constexpr const char* scripted_secret_key = "scripted/secret+key";

class ScriptedStore : public ::testing::Test {
protected:
    // The server's threads end before anything of the fixture is destroyed:
    // an answer still being sent must not reach into a member that is gone.
    void TearDown() override { server_.stop(); }
    // Handlers are registered in the test, then `start()`.
    void start() {
        server_.start();
        endpoint_env_ = std::make_unique<ScopedEnv>("TOVIK_S3_ENDPOINT", server_.endpoint());
    }
    // A client as the store operations build it, with the given limits.
    S3Client client(HttpTransportLimits limits = {}) {
        S3ClientConfig config = s3_client_config(effective_s3_settings());
        config.limits = limits;
        return S3Client(std::move(config));
    }
    httplib::Server& server() { return server_.server(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    ScriptedServer server_;
    std::unique_ptr<ScopedEnv> endpoint_env_;
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", scripted_access_key};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", scripted_secret_key};
    ScopedEnv region_{"TOVIK_S3_REGION", std::nullopt};
    ScopedEnv config_{"TOVIK_CONFIG", "/nonexistent/tovik-test/config.toml"};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
};

inline std::string error_xml(const std::string& code, const std::string& message, const std::string& request_id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
           "</Message><RequestId>" + request_id + "</RequestId></Error>";
}

// A listing that never ends unless told: page after page, each hands out a
// new continuation token (the next page's number) up to `last_page`, which
// says the listing is complete.
inline int listing_page_number(const httplib::Request& req) {
    return req.has_param("continuation-token") ? std::stoi(req.get_param_value("continuation-token")) : 0;
}

inline std::string numbered_listing_page(int page, const std::string& entries, int last_page) {
    std::string xml = "<ListBucketResult>" + entries;
    xml += page < last_page ? "<IsTruncated>true</IsTruncated><NextContinuationToken>" + std::to_string(page + 1) +
                                  "</NextContinuationToken>"
                            : std::string("<IsTruncated>false</IsTruncated>");
    return xml + "</ListBucketResult>";
}

// `count` keys of page `page` under `prefix`, each new, padded to `length` bytes.
inline std::string listing_entries(const std::string& prefix, int page, int count, std::size_t length = 0) {
    std::string xml;
    for (int i = 0; i < count; ++i) {
        std::string key = prefix + std::to_string(page) + "-" + std::to_string(i);
        if (key.size() < length) key.append(length - key.size(), 'k');
        xml += "<Contents><Key>" + key + "</Key></Contents>";
    }
    return xml;
}

}  // namespace tovik::testing
