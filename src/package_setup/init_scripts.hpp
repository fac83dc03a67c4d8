// Running the init files of installed packages: the companion program is
// started, each package's setup requests are carried out, and it is stopped.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "manifest/init_script_job.hpp"

namespace tovik {

// Runs every job's init files in order and prints its progress lines. Fails
// with "部分包的 init 脚本执行失败" when any job failed.
Result<void> run_init_scripts(std::vector<InitScriptJob> jobs);

}  // namespace tovik
