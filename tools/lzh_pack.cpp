// pakex-lzh pack [--best] IN OUT [NAME [ADDRESS]]: the member writer on its own. OUT receives
// exactly the archive that pakex would write as its scratch archive for IN under that name and
// load address; with --best, the optimising encoder's archive where it is smaller.
#include <string>

#include "lzh_tool.h"
#include "pakex/archive_files.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/fatal.h"

namespace pakex::tools {

int pack_command(const std::vector<std::string>& args, lzh::Packing packing) {
    platform::Console console(platform::Console::process_streams());
    platform::ExitHandlers exit_handlers;
    int status = 0;
    {
        // The codec outlives the exit handlers its archive registers: they run inside this block.
        lzh::RunCodec codec(console, exit_handlers);
        const std::string* member_name = args.size() > 4 ? &args[4] : nullptr;
        const std::string load_address = args.size() > 5 ? args[5] : "7000:0";
        try {
            if (!lzh::pack_file(codec, {args[2], member_name, load_address, true, packing}, args[3])) status = 1;
        } catch (const FatalError& fatal) {
            console.printf("%s\n", fatal.message.c_str());
            status = fatal.status;
        }
        exit_handlers.run_all();
    }
    console.flush();
    return status;
}

}  // namespace pakex::tools
