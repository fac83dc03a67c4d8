// The sample plugin hook library: the application calls `install_plugin` and
// `update_plugin` with the plugin's folder; each notes the call in
// plugin-hooks.log of the application folder and replies with code 200.
#include <cstdint>
#include <cstdio>

namespace {

std::int32_t note(const char* hook, const char* request, char* output) {
    if (std::FILE* log = std::fopen("plugin-hooks.log", "a")) {
        std::fprintf(log, "%s %s\n", hook, request);
        std::fclose(log);
    }
    std::snprintf(output, 65536, "{\"code\":200,\"data\":null}");
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t install_plugin(const char* request, char* output) {
    return note("install_plugin", request, output);
}

extern "C" __attribute__((visibility("default"))) std::int32_t update_plugin(const char* request, char* output) {
    return note("update_plugin", request, output);
}
