/*
 * Builds the keys and info text of a chunked file and drives its upload through callbacks the
 * caller supplies. Both upload_chunk_set forms end in the indexed one, whose loop returns at the
 * first failed chunk; the info object is therefore reached only once every chunk has been stored.
 */
#include "store/large_store_format.hpp"

#include "manifest/pretty_json_writer.hpp"
#include "base/text_format.hpp"

namespace tovik {

std::string large_info_key(std::string_view digest) { return format_text("large/{}/info", digest); }

std::string large_chunk_key(std::string_view digest, std::uint64_t index) {
    // Pads with zeros to five digits: index 7 ends in "00007", index 123456 in "123456". Names
    // thus sort in index order up to 99999.
    return format_text("large/{}/{:05}", digest, index);
}

std::string large_info_json_text(const LargeInfo& info) {
    std::string text;
    PrettyJsonWriter writer(text);
    writer.begin_object();
    writer.key("chunks");
    writer.unsigned_value(info.chunks);
    writer.key("size");
    writer.unsigned_value(info.size);
    writer.end_object();
    return text;
}

Result<void> upload_chunk_set(std::string_view digest, std::uint64_t chunk_count, std::uint64_t file_size,
                              const IndexedChunkSetUploader& uploader) {
    for (std::uint64_t i = 0; i < chunk_count; ++i) {
        if (auto stored = uploader.upload_chunk(i, large_chunk_key(digest, i)); !stored) return stored;
    }
    const LargeInfo info{.chunks = chunk_count, .size = file_size};
    return uploader.upload_info(large_info_json_text(info), large_info_key(digest));
}

Result<void> upload_chunk_set(std::string_view digest, const std::vector<std::filesystem::path>& chunks,
                              std::uint64_t file_size, const ChunkSetUploader& uploader) {
    // The lambda turns an index back into its path. It borrows chunks and uploader by reference,
    // which holds because the call finishes before this function returns.
    return upload_chunk_set(digest, chunks.size(), file_size,
                            IndexedChunkSetUploader{
                                .upload_chunk = [&](std::uint64_t i, const std::string& key) {
                                    return uploader.upload_chunk(chunks[i], key);
                                },
                                .upload_info = uploader.upload_info,
                            });
}

}  // namespace tovik
