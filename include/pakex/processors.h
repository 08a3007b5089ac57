#pragma once
// How many processors this process may run on.

namespace pakex::platform {

// The processors the process is allowed to use (its affinity mask, which taskset and cpusets
// narrow), at least 1; where that cannot be read, what the standard library reports.
unsigned usable_processors();

}  // namespace pakex::platform
