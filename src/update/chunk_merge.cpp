#include "update/chunk_merge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "utils/posix_file.hpp"
#include "utils/text_format.hpp"

namespace tovik {

namespace {

constexpr std::size_t kCopyBufferBytes = 1 << 20;

Result<std::uint64_t> append_file(int out, int in, std::vector<unsigned char>& buffer) {
    std::uint64_t copied = 0;
    for (;;) {
        auto n = read_some(in, buffer);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return copied;
        if (auto w = write_all(out, std::span<const unsigned char>(buffer.data(), *n)); !w)
            return fail(std::move(w.error()));
        copied += *n;
    }
}

}  // namespace

Result<std::uint64_t> merge_chunk_files(const std::vector<std::filesystem::path>& chunks,
                                        const std::filesystem::path& output) {
    if (chunks.empty()) return fail("没有可合并的切片");
    if (const auto parent = output.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建输出目录失败: {}", parent)));
    }
    auto out = create_file_no_follow(output, 0644);
    if (!out) return fail(std::move(out.error()).context(format_text("创建输出文件失败: {}", output)));

    std::vector<unsigned char> buffer(kCopyBufferBytes);
    std::uint64_t total = 0;
    for (const auto& chunk : chunks) {
        std::error_code ec;
        if (!std::filesystem::exists(chunk, ec)) return fail(format_text("切片不存在: {}", chunk));
        auto in = open_for_reading(chunk);
        if (!in) return fail(std::move(in.error()).context(format_text("打开切片失败: {}", chunk)));
        auto copied = append_file(out->get(), in->get(), buffer);
        if (!copied) return fail(std::move(copied.error()).context(format_text("写入输出文件失败: {}", output)));
        total += *copied;
    }
    if (auto closed = out->close(); !closed)
        return fail(std::move(closed.error()).context(format_text("写入输出文件失败: {}", output)));
    return total;
}

}  // namespace tovik
