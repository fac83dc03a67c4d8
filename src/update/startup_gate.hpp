// Whether `update --startup` runs at all: the manifest can switch automatic
// updates off or name a time before which none is wanted, and a startup update
// that completed less than a day ago is not repeated.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

inline constexpr std::uint64_t startup_update_interval_seconds = 86400;

enum class StartupGateDecision {
    run,
    auto_update_off,     // the manifest's `auto_update` is false
    not_yet_due,         // now is before the manifest's `update_check_after`
    recently_checked,    // `.update_check` is less than a day old, or in the future
};

// Decides from the manifest's `auto_update` switch and the two stamps in the
// current directory (`update_check_after` of "tovik.json", ".update_check"),
// in this order; the first rule that skips wins. A stamp that is missing or
// malformed lets the update run.
StartupGateDecision decide_startup_gate(bool auto_update);

// The gate of `update --startup`, in the current directory: reads tovik.json
// (its error is the gate's error), decides, and on a skip prints the reason on
// standard output and returns false.
Result<bool> should_run_startup_update();

// The line printed for a skip (two spaces of indentation, no line end); empty for `run`.
std::string_view startup_gate_skip_message(StartupGateDecision decision);

}  // namespace tovik
