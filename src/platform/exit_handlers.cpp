#include "pakex/exit_handlers.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "windows/windows_text.h"
#else
extern char** environ;
#endif

namespace pakex::platform {

void ExitHandlers::run_all() {
    while (!handlers_.empty()) {
        auto handler = std::move(handlers_.back());
        handlers_.pop_back();
        handler();
    }
}

#ifdef _WIN32
std::vector<std::string> environment_block() {
    std::vector<std::string> block;
    wchar_t* strings = GetEnvironmentStringsW();
    if (!strings) return block;
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1)
        block.push_back(windows::narrow(entry));
    FreeEnvironmentStringsW(strings);
    return block;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(windows::narrow(wide[i]));
    LocalFree(wide);
    return args;
}
#else
std::vector<std::string> environment_block() {
    std::vector<std::string> block;
    for (char** entry = environ; entry && *entry; ++entry) block.emplace_back(*entry);
    return block;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

}  // namespace pakex::platform
