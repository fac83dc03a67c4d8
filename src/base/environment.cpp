/*
 * Reads and changes environment variables, and settles the paths they hold. The other functions
 * build on the raw reading, which copies the bytes; the text reading drops values that are not
 * UTF-8. Choosing the temporary folder is kept apart from checking it, so that the name is
 * available even when the check fails.
 */
#include "base/environment.hpp"

#include <cstdlib>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

std::optional<std::string> utf8_environment_value(std::string_view name) {
    auto value = raw_environment_value(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> raw_environment_value(std::string_view name) {
    // The copy supplies the terminating zero that `getenv` needs and a string view may lack.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment_value(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(key.c_str());
    }
}

std::filesystem::path named_temporary_folder() {
    // With TMPDIR empty and TMP set to "/var/x", the result is "/var/x".
    for (const std::string_view name : temporary_folder_variables)
        if (auto value = raw_environment_value(name); value && !value->empty()) return std::filesystem::path(*value);
    return std::filesystem::path("/tmp");
}

Result<std::filesystem::path> temporary_folder() {
    auto folder = named_temporary_folder();
    std::error_code ec;
    // `status` follows symbolic links, so a link to a folder is accepted.
    const auto status = std::filesystem::status(folder, ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (!std::filesystem::is_directory(status))
        return fail(Error::from_error_code(std::make_error_code(std::errc::not_a_directory)));
    return folder;
}

Result<void> anchor_relative_path_variable(std::string_view name, PathVariableReading reading) {
    std::optional<std::string> value = reading == PathVariableReading::as_is ? raw_environment_value(name)
                                                                              : utf8_environment_value(name);
    // The trimmed text decides whether the path is relative and is also what gets stored: in
    // "/work", " pkg " becomes "/work/pkg", but "/work/ pkg " when read as it is.
    if (value && reading == PathVariableReading::trimmed_text) value = trim_unicode(*value);
    if (!value || value->empty() || !std::filesystem::path(*value).is_relative()) return {};
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec) return fail(format_text("读取当前目录失败: {}", Error::from_error_code(ec)));
    std::string anchored = (current / *value).string();
    // The value itself already passed the UTF-8 check in these readings, so only the current
    // folder's name can fail here.
    if (reading != PathVariableReading::as_is && !is_valid_utf8(anchored))
        return fail("当前目录的名称不是 UTF-8 文本");
    set_environment_value(name, std::move(anchored));
    return {};
}

}  // namespace tovik
