// `update --init`: runs the init scripts (setup.json) of the web packages
// installed under the application directory.
#pragma once

#include <vector>

#include "manifest/init_script_job.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// Orders init jobs stably: a package folder named exactly "init" first, the
// rest by the byte order of their folder text.
void sort_web_init_jobs(std::vector<InitScriptJob>& jobs);

// Finds every "web/<package>/setup.json" of the application directory,
// printing "  发现 init 脚本: {}" for each, and runs them in the order above.
// No web folder or no setup.json: "没有找到已安装 Web 包的 setup.json", success.
// A web folder that cannot be enumerated, or a failed init run:
// "执行 init 脚本失败: {:#}" (code 1).
CommandResult run_web_init_scripts();

}  // namespace tovik
