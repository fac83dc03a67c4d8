/*
 * Marks errors as retryable and decides, from tags alone, whether a download deserves another
 * attempt.
 */
#include "fetch/retry_decision.hpp"

#include "net/http_client.hpp"

namespace tovik {

Error mark_retryable(Error failure) {
    const auto& links = failure.links();
    // With links a, b, c the new error starts from c, gains b, then takes the whole chain's text
    // in place of a.
    Error marked = links.size() > 1 ? Error(links.back()) : Error(failure.chain());
    if (links.size() > 1) {
        for (std::size_t i = links.size() - 2; i >= 1; --i) marked.context(links[i]);
        marked.context(failure.chain());
    }
    for (const auto& t : failure.tag_list()) marked.tag(t);
    for (auto key : {"os_error", "http_status", "curl_code"})
        if (auto value = failure.detail(key)) marked.set_detail(key, *value);
    marked.tag(tags::retryable);
    return marked;
}

bool is_retryable_download_error(const Error& failure) {
    // Comes first so that cancellation outweighs a retryable tag.
    if (failure.has_tag(tags::cancelled)) return false;
    return failure.has_tag(tags::retryable) || failure.has_tag(tags::http_timeout) ||
           failure.has_tag(tags::http_connect) || failure.has_tag(tags::http_body);
}

}  // namespace tovik
