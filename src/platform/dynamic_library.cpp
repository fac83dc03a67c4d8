/*
 * Wraps one dlopen handle: load creates it, find_function resolves names through it, and a
 * moved-from object holds null, which both lookup and unloading accept.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace tovik::platform {

namespace {

std::string last_loader_error(std::string_view fallback) {
    // dlerror gives null when no error is pending, hence the fallback.
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::load(const std::filesystem::path& path) {
    ::dlerror();  // forget any earlier failure so the text below is this one's
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(last_loader_error("the library could not be loaded"));
    return DynamicLibrary(handle);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is released first; the self-move check keeps this from closing
        // the handle about to be taken.
        unload();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() { unload(); }

void DynamicLibrary::unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::find_function(const std::string& name) const {
    if (!handle_) return nullptr;
    return ::dlsym(handle_, name.c_str());
}

}  // namespace tovik::platform
