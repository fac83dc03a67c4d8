/*
 * Keeps one libcurl share object per process, through which handles reuse connections, DNS results
 * and TLS sessions, and counts requests beside it. The pool is made on first use under pool_mutex
 * and carries the id of its process, so a differing id reveals one inherited through fork. The
 * counters are atomic and do not take that lock.
 */
#include "net/connection_cache.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

#include "net/curl_support.hpp"

namespace tovik {

namespace {

// Each kind of shared data has its own mutex, so work on DNS entries does not hold up work on
// connections.
struct SharedPool {
    CURLSH* share = nullptr;
    pid_t owner = 0;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedPool*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_data(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedPool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

SharedPool* make_pool() {
    // Never freed: handles may still point at it while the process ends.
    auto* pool = new SharedPool;
    pool->owner = ::getpid();
    pool->share = curl_share_init();
    // libcurl calls these around its use of shared data and hands back the pool as user, where
    // they find the mutex.
    curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, lock_data);
    curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, unlock_data);
    curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return pool;
}

std::mutex pool_mutex;
SharedPool* current_pool = nullptr;

std::atomic<std::uint64_t> requests{0};
std::atomic<std::uint64_t> new_connections{0};

}  // namespace

void* shared_connection_cache() {
    ensure_curl_initialised();
    std::lock_guard guard(pool_mutex);
    // After fork the parent's pool holds the parent's sockets: start afresh.
    if (current_pool == nullptr || current_pool->owner != ::getpid()) current_pool = make_pool();
    return current_pool->share;
}

void drop_pooled_connections() {
    std::lock_guard guard(pool_mutex);
    if (current_pool == nullptr || current_pool->owner != ::getpid()) return;
    // Refused while a handle still uses the pool; the pool then stays as it is.
    if (curl_share_cleanup(current_pool->share) != CURLSHE_OK) return;
    // Freed only after the cleanup has succeeded, because libcurl still locks through the pool's
    // mutexes during it.
    delete current_pool;
    current_pool = nullptr;
}

ConnectionStatistics connection_statistics() { return {requests.load(), new_connections.load()}; }

void count_request(std::uint64_t opened) {
    requests.fetch_add(1);
    new_connections.fetch_add(opened);
}

}  // namespace tovik
