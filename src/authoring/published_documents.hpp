// The documents a publish writes whole into the store (a package's
// manifests, the type's index): none larger than any client reads, and those
// that several publishes rewrite (the index, the latest and versioned
// manifests) written only over what was read. When another publish wrote one
// in between, the write is refused and the document is read, rebuilt and
// written again, a bounded number of times.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// Fails with "清单大小超过 16 MiB，已中止发布: {key}" when `text` is larger
// than the bound every client reads a document within.
Result<void> check_published_size(std::string_view text, std::string_view key);

// Writes of one document that meet another publisher's before a publish gives up.
inline constexpr int max_conflicting_writes = 5;

// Another publish wrote `key` since it was read (write `attempt` of
// max_conflicting_writes was refused): prints "  {key} 已被其他发布同时修改，{ms}
// 毫秒后重新读取（{attempt}/{max}）" and waits a short random pause, growing
// with the attempt, through the injectable sleeper (so that writers that met
// drift apart).
void pause_before_reading_again(std::string_view key, int attempt);

// "{key} 在 5 次写入中都被其他发布同时修改，发布已中止；请稍后重新发布".
std::string conflicting_writes_text(std::string_view key);

}  // namespace tovik
