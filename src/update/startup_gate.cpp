/*
 * Turns the manifest's switch, a not-before time and the last check's stamp into one decision,
 * then into a yes or no with a printed reason. The manifest is read first, so its error ends the
 * gate before a stamp is looked at.
 */
#include "update/startup_gate.hpp"

#include <filesystem>

#include "base/console.hpp"
#include "update/app_manifest.hpp"
#include "update/update_check_stamps.hpp"

namespace tovik {

StartupGateDecision decide_startup_gate(bool auto_update) {
    if (!auto_update) return StartupGateDecision::auto_update_off;
    const std::uint64_t now = unix_now_or_zero();
    // A now equal to the stamp passes. With a now of 0, a later time here still skips the update.
    if (auto after = read_update_check_after(std::filesystem::path("tovik.json")); after && now < *after) {
        return StartupGateDecision::not_yet_due;
    }
    const auto stamp = read_update_check_stamp();
    if (!stamp) return StartupGateDecision::run;
    // Unsigned subtraction would wrap for a stamp ahead of the clock: stamp 1000 and now 900 count
    // as age 0, hence a skip.
    const std::uint64_t age = *stamp > now ? 0 : now - *stamp;
    return age < startup_update_interval_seconds ? StartupGateDecision::recently_checked : StartupGateDecision::run;
}

Result<bool> should_run_startup_update() {
    auto manifest = read_local_manifest();
    if (!manifest) return fail(std::move(manifest.error()));
    const StartupGateDecision decision = decide_startup_gate(manifest->auto_update);
    if (decision == StartupGateDecision::run) return true;
    print_line(startup_gate_skip_message(decision));
    return false;
}

std::string_view startup_gate_skip_message(StartupGateDecision decision) {
    switch (decision) {
        case StartupGateDecision::run: return {};
        case StartupGateDecision::auto_update_off: return "  auto_update=false，跳过启动更新";
        case StartupGateDecision::not_yet_due: return "  下次更新检测时间未到，跳过更新";
        case StartupGateDecision::recently_checked: return "  最近已检查，跳过更新";
    }
    return {};
}

}  // namespace tovik
