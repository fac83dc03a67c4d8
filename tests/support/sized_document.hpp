// Documents of the sizes around the limit of a document read whole, served by
// a scripted server under names that say how: "sized-exact", "sized-over",
// "sized-huge" with a Content-Length, "chunked-…" without one.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "store/document_size.hpp"

namespace tovik::testing {

// Answers with the document `name` names; `sent`, when given, counts the bytes sent.
inline void serve_sized_document(const std::string& name, httplib::Response& res,
                                 std::atomic<std::uint64_t>* sent = nullptr) {
    static const std::map<std::string, std::uint64_t> sizes = {
        {"exact", max_document_bytes}, {"over", max_document_bytes + 1}, {"huge", 64 * max_document_bytes}};
    static const std::string filler(64 * 1024, ' ');
    const std::uint64_t size = sizes.at(name.substr(name.find('-') + 1));
    const bool chunked = name.starts_with("chunked-");
    auto send = [size, chunked, sent](size_t offset, httplib::DataSink& sink) {
        const std::size_t piece = std::min<std::uint64_t>(filler.size(), size - offset);
        if (!sink.write(filler.data(), piece)) return false;
        if (sent != nullptr) *sent += piece;
        if (chunked && offset + piece == size) sink.done();
        return true;
    };
    if (chunked) {
        res.set_chunked_content_provider("text/plain", [send](size_t offset, httplib::DataSink& sink) {
            return send(offset, sink);
        });
    } else {
        res.set_content_provider(size, "text/plain", [send](size_t offset, size_t, httplib::DataSink& sink) {
            return send(offset, sink);
        });
    }
}

}  // namespace tovik::testing
