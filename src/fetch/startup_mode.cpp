/*
 * Holds one atomic flag for the whole process, which starts false and can only be set.
 */
#include "fetch/startup_mode.hpp"

#include <atomic>

namespace tovik {

namespace {
std::atomic<bool> g_startup_mode{false};
}  // namespace

void enter_startup_mode() { g_startup_mode.store(true, std::memory_order_release); }

bool startup_mode() { return g_startup_mode.load(std::memory_order_acquire); }

}  // namespace tovik
