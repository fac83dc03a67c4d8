// The design-plugin rules over a package folder whose tovik.json, mcp.json
// and skills.json come from the input (in this order, cut by "\n----\n").
// Export keys and file references that leave the package folder are the
// business of the export-key check, not of these rules: inputs that hold one
// are passed over, so that the harness only ever reads its own folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "authoring/plugin_manifest.hpp"
#include "manifest/json_value.hpp"
#include "support/fuzz_support.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {

bool stays_inside(std::string_view text) {
    return text.find("..") == std::string_view::npos && text.find(':') == std::string_view::npos &&
           !text.starts_with('/') && !text.starts_with('\\') && !text.starts_with('~');
}

bool every_text_stays_inside(const JsonValue& value) {
    if (value.is_string()) return stays_inside(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (!stays_inside(key) || !every_text_stays_inside(member)) return false;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (!every_text_stays_inside(element)) return false;
    }
    return true;
}

const fs::path& package_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tovik-plugin-rules-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 3);
    auto manifest = parse_json_value(parts[0]);
    if (!manifest || !every_text_stays_inside(*manifest)) return 0;
    const fs::path& dir = package_dir();
    write(dir / "tovik.json", parts[0]);
    write(dir / "mcp.json", parts[1]);
    write(dir / "skills.json", parts[2]);
    for (const char* platform : {"windows", "linux"}) (void)validate_design_plugin_dir(dir, *manifest, platform);
    return 0;
}
