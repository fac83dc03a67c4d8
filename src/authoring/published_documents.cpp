/*
 * Guards documents before they are written whole to the store, and spaces out the retries when
 * several publishes write the same one.
 */
#include "authoring/published_documents.hpp"

#include <chrono>
#include <random>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/document_size.hpp"

namespace tovik {

namespace {

// The pause is drawn evenly from 50 ms to a ceiling that doubles per attempt: 250 ms for attempt
// 1, 1000 for attempt 3, 4000 for attempt 5. Attempts count from 1, since 0 would shift by a
// negative amount.
std::chrono::milliseconds conflict_pause(int attempt) {
    thread_local std::mt19937 random{std::random_device{}()};
    const int ceiling = 250 << (attempt - 1);
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(50, ceiling)(random));
}

}  // namespace

Result<void> check_published_size(std::string_view text, std::string_view key) {
    if (text.size() > max_document_bytes) return fail(format_text("清单大小超过 16 MiB，已中止发布: {}", key));
    return {};
}

void pause_before_reading_again(std::string_view key, int attempt) {
    const auto pause = conflict_pause(attempt);
    console().write_out(format_text("  {} 已被其他发布同时修改，{} 毫秒后重新读取（{}/{}）\n", key, pause.count(), attempt,
                                    max_conflicting_writes));
    sleeper().sleep(pause);
}

std::string conflicting_writes_text(std::string_view key) {
    return format_text("{} 在 {} 次写入中都被其他发布同时修改，发布已中止；请稍后重新发布", key, max_conflicting_writes);
}

}  // namespace tovik
