// Where installed packages lie under the application directory.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The application directory (`resolve_app_dir`) without its trailing "/",
// its bytes as they are (a folder name need not be valid UTF-8).
std::string trimmed_app_dir();

// "{app dir}/libary": the folder that all system libraries share.
std::string system_library_folder();

// "{app dir}/web/{name}" and "{app dir}/models/{name}".
std::string web_package_folder(std::string_view name);
std::string model_package_folder(std::string_view name);

}  // namespace tovik
