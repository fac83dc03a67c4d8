/*
 * Runs a function on a new pthread with a chosen stack size and blocks until it ends. The start
 * record and the function stay with the caller and are passed by pointer, which works because the
 * join comes before the return. An exception must not leave the function, since nothing here
 * catches it.
 */
#include "base/named_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace tovik::detail {

namespace {
struct ThreadStart {
    std::string name;
    const std::function<void()>* body;
};

void* thread_entry(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    (*start->body)();
    return nullptr;
}
}  // namespace

std::optional<std::string> run_thread_and_join(const std::string& name, std::size_t stack_size,
                                               const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
    // The pthread calls return their error number instead of setting errno, so rc goes to
    // strerror.
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
        pthread_attr_destroy(&attr);
        return std::string(std::strerror(rc));
    }
    ThreadStart start{name, &body};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &thread_entry, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
    pthread_join(thread, nullptr);
    return std::nullopt;
}

}  // namespace tovik::detail
