// The content of one exported file in the store: numbered 4 MiB chunks under
// "large/{sha256}/" and the info object written after them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "integrity/checksum.hpp"

namespace tovik {

// Stores the file's content under its digest unless its info object is
// already there ("   分片已存在，跳过上传: {}"); an error of that test is reported
// and the file is uploaded. The chunks are cut in a private working folder
// that is removed afterwards, and each goes up as soon as it is cut and hashed
// while the next is being cut, signed with the digest computed as it was cut.
// That digest must equal the first reading's digest of the same chunk, or the
// publish stops before the chunk is sent: no address ever holds bytes other
// than those the first reading hashed. A file whose size already differs when
// the cutting starts sends nothing, and the info object goes up only after
// every chunk cut was found equal to the first reading's (which hashed the
// whole content in the same pass). Errors are "分片上传失败: {path}" over the
// step that failed; a change is "文件在发布过程中被修改: {path}（…）".
Result<void> upload_file_content(const std::filesystem::path& path, const ChunkedChecksum& first_reading,
                                 std::string_view bucket);

}  // namespace tovik
