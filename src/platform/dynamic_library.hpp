// Loading a shared library by its full path, looking up its exported
// functions, and unloading it when the handle goes out of scope.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tovik::platform {

class DynamicLibrary {
public:
    // Loads the library at `path` with every symbol bound at once and none
    // made visible to later loads. The failure is the loader's own text.
    static Result<DynamicLibrary> load(const std::filesystem::path& path);

    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // The address of the exported function `name`; nullptr when there is none.
    void* find_function(const std::string& name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void unload();

    void* handle_ = nullptr;
};

}  // namespace tovik::platform
