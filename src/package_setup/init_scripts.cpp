#include "package_setup/init_scripts.hpp"

namespace tovik {

// Until the setup steps are built, no init file is carried out.
Result<void> run_init_scripts(std::vector<InitScriptJob> jobs) {
    if (jobs.empty()) return {};
    return std::unexpected(Error("部分包的 init 脚本执行失败"));
}

}  // namespace tovik
