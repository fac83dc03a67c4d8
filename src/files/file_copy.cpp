#include "files/file_copy.hpp"

#include <system_error>

namespace tovik {

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::filesystem::path staging = destination;
    staging += ".tovik-new";
    std::error_code ec;
    std::filesystem::copy_file(source, staging, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(staging, destination, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(staging, ignored);
        return fail(Error::from_error_code(ec));
    }
    return {};
}

}  // namespace tovik
