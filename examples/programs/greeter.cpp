// The sample system library: its init script calls `greet`, which writes the
// greeting it was sent into greeting.txt of the application folder (the
// current directory during the call) and replies with code 200.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" __attribute__((visibility("default"))) std::int32_t greet(const char* request, char* output) {
    if (std::FILE* file = std::fopen("greeting.txt", "w")) {
        std::fprintf(file, "%s\n", request);
        std::fclose(file);
    }
    std::snprintf(output, 65536, "{\"code\":200,\"data\":{\"greeted\":true}}");
    return 0;
}
