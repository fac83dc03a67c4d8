// Clients built one after another for the same store share its open
// connection, while every call still reads the settings of its moment.
#include <gtest/gtest.h>

#include "net/connection_cache.hpp"
#include "store/scripted_store.hpp"
#include "store/store_reads.hpp"
#include "support/scoped_env.hpp"

namespace tovik {
namespace {

class ConnectionCache : public testing::ScriptedStore {};

TEST_F(ConnectionCache, ClientsOfOneEndpointReuseItsConnection) {
    server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    start();
    testing::ScriptedServer other;
    other.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("y", "text/plain"); });
    other.start();

    const auto before = connection_statistics();
    // Each call builds its own client from the settings, the bucket included.
    for (const char* bucket : {"b1", "b2", "b3"}) {
        testing::ScopedEnv b("TOVIK_S3_BUCKET", bucket);
        ASSERT_EQ(s3_get_object_opt(bucket, "app/a.txt").value(), std::optional<std::string>("x"));
    }
    auto after = connection_statistics();
    EXPECT_EQ(after.requests - before.requests, 3u);
    EXPECT_EQ(after.new_connections - before.new_connections, 1u);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/b1/app/a.txt");
    EXPECT_EQ(seen[2].path, "/b3/app/a.txt");

    // Another endpoint gets a connection of its own.
    testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", other.endpoint());
    ASSERT_EQ(s3_get_object_opt("b", "app/a.txt").value(), std::optional<std::string>("y"));
    EXPECT_EQ(connection_statistics().new_connections - after.new_connections, 1u);
}

}  // namespace
}  // namespace tovik
