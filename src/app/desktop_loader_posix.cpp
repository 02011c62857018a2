/*
 * Tries two paths for the desktop module, resolves its one entry function by name and hands the
 * window's options over to it. main calls this only for the window, so the command-line modes run
 * without the module. Each failure here prints its reason and returns 1; otherwise the entry's own
 * result is passed back.
 */
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop_loader.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex {

int run_desktop_module(int argc, char** argv, bool dev_server, bool automation, bool browser,
                       bool hidden, const std::string& join_file) {
    namespace fs = std::filesystem;
    const auto exe = platform::executable_path();
    if (!exe) {
        std::fputs("zorvex-client: cannot find the program's own folder\n", stderr);
        return 1;
    }
    const fs::path folder = exe->parent_path();
    void* module = nullptr;
    std::string error;
    for (const fs::path& candidate : {folder / ZORVEX_DESKTOP_MODULE,
                                      folder / ZORVEX_DESKTOP_MODULE_DIR / ZORVEX_DESKTOP_MODULE}) {
        // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be
        // tried, not later in a running window.
        module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) break;
        if (const char* why = ::dlerror(); why != nullptr) error = why;  // the installed place last
    }
    if (module == nullptr) {
        std::fprintf(stderr, "zorvex-client: cannot load the desktop shell: %s\n", error.c_str());
        return 1;
    }
    using Entry = int (*)(int, char**, int, int, int, int, const char*);
    // The cast is unchecked: Entry must match the module's function argument for argument.
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "zorvex_run_desktop"));
    if (entry == nullptr) {
        std::fputs("zorvex-client: the desktop shell module is damaged\n", stderr);
        return 1;
    }
    return entry(argc, argv, dev_server ? 1 : 0, automation ? 1 : 0, browser ? 1 : 0,
                 hidden ? 1 : 0, join_file.empty() ? nullptr : join_file.c_str());
}

}  // namespace zorvex
