// Commands whose implementation has not landed yet. Each one moves out of this
// file into its own module when it is built.
#include "cli/commands.hpp"

namespace tovik {

namespace {
CommandResult not_implemented() { return std::unexpected(new_failure_error("命令尚未实现")); }
}  // namespace

CommandResult run_test_command(TestArgs) { return not_implemented(); }

}  // namespace tovik
