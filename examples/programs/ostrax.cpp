// The sample application: says which folder it runs in and what it found there.
#include <filesystem>
#include <iostream>

int main() {
    const auto here = std::filesystem::current_path();
    std::cout << "ostrax sample running in " << here.string() << '\n';
    for (const char* part : {"kelmond", "libary/greeter.dll", "web/ostrax_web/index.html", "plugins/sample_plugin"})
        std::cout << "  " << part << (std::filesystem::exists(here / part) ? " present" : " missing") << '\n';
    return 0;
}
