#include "pakex/processors.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>

#include <bit>
#endif

namespace pakex::platform {

unsigned usable_processors() {
#if defined(__EMSCRIPTEN__)
    // The WebAssembly build has no threads: the encoder searches on the calling thread, which
    // gives the same bytes.
    return 1;
#elif defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
#elif defined(_WIN32)
    DWORD_PTR allowed = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) && allowed != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(allowed)));
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

}  // namespace pakex::platform
