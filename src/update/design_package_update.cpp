#include "update/design_package_update.hpp"

#include "base/text_format.hpp"

namespace tovik {

// Design packages are installed by their own step, which is not part of this
// build yet; until then every request fails with a clear message.
Result<DesignPackageResult> update_design_package(std::string_view name, std::string_view,
                                                  const std::optional<std::string>&, bool design_soft, bool,
                                                  const CancellationToken&) {
    return fail(format_text("{} {} 更新尚未实现", design_soft ? "设计软件" : "设计插件", name));
}

}  // namespace tovik
