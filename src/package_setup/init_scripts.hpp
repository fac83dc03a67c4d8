// Running the init files of installed packages: the companion program is
// started, each package's setup requests are carried out, and it is stopped.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/init_script_job.hpp"

namespace tovik {

// What the run of an init file refuses from its name and its text alone,
// in the order it looks: a name `script_text` that does not end in ".json"
// ("不再支持 JS/TS init 脚本，请改用 setup.json: {}"), a text that is no
// setup file ("解析 {path} 失败" over the parser's reason), no requests
// ("JSON init 没有请求: {}"), a request without the library or the function
// it calls (`check_setup_request`; the run meets that one only when it
// comes to the request). What depends on the application folder (a library
// not found, a missing function) is not looked at.
Result<void> check_init_file_text(std::string_view script_text, std::string_view path, std::string_view text);

// Runs every job's init files in order and prints its progress lines. The
// companion program of the application directory (resolve_app_dir) is
// started before the first job and stopped after the last; one that the batch
// started never outlives it, nor this process should it die meanwhile (a
// Ctrl-C). A failed entry is reported on standard error and the batch goes
// on; the batch then fails with "部分包的 init 脚本执行失败". A failed start
// ends the batch at once.
Result<void> run_init_scripts(std::vector<InitScriptJob> jobs);

struct InitBatchOutcome {
    Result<void> result;                  // as `run_init_scripts` returns it
    std::vector<std::size_t> failed_jobs;  // the places in the list of the jobs that did not succeed
};

// `run_init_scripts`, telling which jobs failed: those with an entry that
// failed, or all of them when the companion program could not be started.
// Cancelling `cancel` gives up the companion's start (the program it started
// is ended and no job runs, as when it cannot be started, with the error
// tagged `cancelled`); jobs that have begun run to their end.
InitBatchOutcome run_init_script_batch(std::vector<InitScriptJob> jobs,
                                       const CancellationToken& cancel = CancellationToken::none());

}  // namespace tovik
