/*
 * Checks that work run on a named thread gets that name and a large stack, and that its result or
 * its escaped exception comes back as an alternative of a variant.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "base/named_thread.hpp"

using namespace tovik;

TEST(NamedThread, RunsWithNameAndLargeStack) {
    auto outcome = run_on_named_thread<std::string>("tovik-update", [] {
        // Linux limits a thread name to 15 characters plus the terminating null.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        // A deep frame that would not fit a default 8 MiB stack.
        volatile char big[16 * 1024 * 1024];
        // Volatile writes to both ends make the frame really span the 16 MiB.
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        return std::string(name) + (size >= kWorkerStackSize ? " big" : " small");
    });
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), "tovik-update big");
}

TEST(NamedThread, EscapedExceptionIsACrash) {
    auto outcome = run_on_named_thread<int>("tovik-test-deps", []() -> int { throw std::runtime_error("boom"); });
    ASSERT_TRUE(std::holds_alternative<ThreadCrashed>(outcome));
    EXPECT_EQ(std::get<ThreadCrashed>(outcome).what, "boom");
}
