// Open connections kept for reuse across libcurl handles of this process:
// a handle that is done leaves its connection to the next one that talks to
// the same endpoint (scheme, host and port; TLS settings must match too), so
// that a run of many short requests to one store opens one connection.
// Nothing else is shared: every request is still built, signed and sent from
// the settings of its own moment.
#pragma once

#include <cstdint>

namespace tovik {

// The process's shared connection pool, for CURLOPT_SHARE (a CURLSH*). A
// process made by fork gets a pool of its own instead of the parent's
// sockets. Never null; lives until the process ends.
void* shared_connection_cache();

// Closes the pooled connections of this process. Only while no transfer
// runs: a test server that is about to stop is left no idle client.
void drop_pooled_connections();

// What the store's transfers did in this process: requests performed and
// connections they had to open (reused ones are not counted).
struct ConnectionStatistics {
    std::uint64_t requests = 0;
    std::uint64_t new_connections = 0;
};

ConnectionStatistics connection_statistics();
// Adds one performed request and the connections it opened.
void count_request(std::uint64_t new_connections);

}  // namespace tovik
