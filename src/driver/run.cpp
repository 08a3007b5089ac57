#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "driver.h"
#include "options.h"
#include "run_state.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/exit_handlers.h"
#include "pakex/fatal.h"
#include "pakex/file_lock.h"
#include "pakex/files.h"
#include "pakex/kind_table.h"
#include "pakex/scratch_files.h"
#include "pakex/version.h"

namespace pakex {

namespace {

constexpr const char* kBanner = "PAKEX V1.30B (C) 2026 The pakex developers. All rights reserved.\n";

// The image path from the environment entry "_last" (any case), with ".bin" appended.
std::optional<std::string> image_path_from_environment(const std::vector<std::string>& env) {
    for (const std::string& entry : env) {
        if (entry.size() <= 6) continue;
        if (equals_ignoring_case(std::string_view(entry).substr(0, 6), "_last=")) return entry.substr(6) + ".bin";
    }
    return std::nullopt;
}

// The two questions any program is asked, each as the only argument. Alone, such a word is no
// option and would name an image with nothing to do, which is refused: answering them changes
// no run that did something.
enum class Question { none, version, help };

Question question_asked(const std::vector<std::string>& args) {
    if (args.size() != 2) return Question::none;
    if (args[1] == "--version") return Question::version;
    if (args[1] == "--help" || args[1] == "-h") return Question::help;
    return Question::none;
}

enum class Reading { accepted, refused, no_image_name };

// Reads the image path, "/err" and the position of the first option into `line`, whose args
// are set.
Reading read_command_line(CommandLine& line, const std::vector<std::string>& env) {
    const int count = static_cast<int>(line.args.size());
    line.first_option = 1;
    if (count > 1 && line.args[1] == "/err") {
        line.report_errors = true;
        line.first_option = 2;
    }
    if (line.first_option >= count) return Reading::refused;

    // The first option must stand alone only if it is of a kind that may.
    auto first_option_refused = [&](int index) {
        const std::uint8_t code = find_option_code(line.argument(index));
        if (code == 0) return true;
        if (index == count - 1 && !kind(code).may_stand_alone) return true;
        return false;
    };
    // "/d" lists the image and must be the last argument. Tested after the image has been
    // named, so that a missing "_last" is reported first.
    auto display_not_last = [&](int index) {
        return find_option_code(line.argument(index)) == kDisplay && index != count - 1;
    };

    if (find_option_code(line.argument(line.first_option)) != 0) {
        if (first_option_refused(line.first_option)) return Reading::refused;
        const auto path = image_path_from_environment(env);
        if (!path) return Reading::no_image_name;
        line.image_path = *path;
        return display_not_last(line.first_option) ? Reading::refused : Reading::accepted;
    }
    line.image_path = line.argument(line.first_option);
    line.first_option += 1;
    if (line.first_option >= count || first_option_refused(line.first_option) || display_not_last(line.first_option))
        return Reading::refused;
    return Reading::accepted;
}

void report_open_failure(platform::Console& console, const std::string& path, const edit::EditOutcome& outcome) {
    switch (outcome.refusal) {
        case edit::EditRefusal::cannot_open:
            console.messagef("Can't open %s file for reading and writing (%s)", path.c_str(), outcome.detail.c_str());
            break;
        case edit::EditRefusal::too_short:
            console.messagef("CAUTION: %s file is too short for a BIOS image: %s", path.c_str(), outcome.detail.c_str());
            break;
        case edit::EditRefusal::damaged:
            console.messagef("CAUTION: %s file is damaged: %s. The image is left unchanged.", path.c_str(),
                             outcome.detail.c_str());
            break;
        default:
            break;
    }
}

// End of the run: unless the run previews, recompute the checksum and put the image in place;
// then the "/err" report.
int finish_run(const RunParts& run) {
    const CommandLine& line = run.command_line;
    edit::EditSession& session = run.session;
    platform::Console& console = run.console;
    int status = 0;
    if (!line.previews()) {
        session.update_checksum();
        const edit::EditOutcome written = session.commit();
        if (!written.done()) {
            console.messagef("Can't write %s file (%s). The image is left unchanged.", line.image_path.c_str(),
                             written.detail.c_str());
            status = 1;
        }
    }
    session.close();
    if (line.report_errors && run.record.error_mask != 0) {
        console.print("\n");
        for (int bit = 0; bit < kKindCount; ++bit) {
            if (run.record.error_mask & (std::uint64_t{1} << bit))
                console.messagef("!!! Combine %s have some error.", kind(static_cast<std::uint8_t>(bit + 1)).short_name);
        }
        status = 1;
    }
    return status;
}

int run_options(RunParts& run) {
    const int count = static_cast<int>(run.command_line.args.size());
    int position = run.command_line.first_option;
    for (;;) {
        const std::optional<int> next = run_option(run, position);
        if (!next || *next >= count) break;
        position = *next;
    }
    return finish_run(run);
}

// Runs that overlap wait for each other: a run holds its scratch directory (the current
// directory) for the whole run, and the image from before it reads it until its commit,
// always in that order. The wait is said once.
class RunLocks {
public:
    explicit RunLocks(platform::Console& console) : console_(console) {}

    void lock_scratch_directory() {
        const std::string here = platform::current_directory();
        directory_ = platform::FileLock::acquire(".", [&] { say_waiting(here); });
        if (!directory_.held()) say_unlocked(here, directory_.why());
    }
    std::function<void()> image_wait(const std::string& path) {
        return [this, path] { say_waiting(path); };
    }
    void check_image(const std::string& path, const platform::FileLock& lock) {
        if (lock.state() == platform::FileLock::State::unsupported) say_unlocked(path, lock.why());
    }

private:
    void say_waiting(const std::string& path) {
        if (said_waiting_) return;
        said_waiting_ = true;
        console_.messagef("Waiting for another run on %s ...", path.c_str());
    }
    void say_unlocked(const std::string& path, const std::string& why) {
        console_.messagef("WARNING: %s can't be locked (%s); a run at the same time could mix its edits with this one.",
                          path.c_str(), why.c_str());
    }

    platform::Console& console_;
    platform::FileLock directory_;
    bool said_waiting_ = false;
};

}  // namespace

int run_pakex(const std::vector<std::string>& args, const std::vector<std::string>& env, platform::Console& console) {
    platform::ExitHandlers exit_handlers;
    int status = 0;
    try {
        // One line that scripts can read, without the banner.
        if (question_asked(args) == Question::version) {
            console.printf("pakex %s\n", kVersion);
            console.flush();
            return 0;
        }
        // The help is what a refused command line prints: the banner and the usage text.
        console.print(kBanner);
        CommandLine parsed;
        parsed.args = args.empty() ? std::vector<std::string>{"pakex"} : args;
        const Reading reading =
            question_asked(args) == Question::help ? Reading::refused : read_command_line(parsed, env);
        const CommandLine& line = parsed;
        switch (reading) {
            case Reading::refused:
                print_usage(console, line.args[0]);
                console.flush();
                return line.report_errors ? 1 : 0;
            case Reading::no_image_name:
                console.print("Not settype so unknow BIOS file name...");
                console.flush();
                return 0;
            case Reading::accepted:
                break;
        }
        if (const char* scratch = scratch_file_named_by(line.image_path)) {
            console.messagef("CAUTION: %s file is the scratch file %s of this program; choose another image.",
                             line.image_path.c_str(), scratch);
            console.flush();
            return 1;
        }
        RunLocks locks(console);
        locks.lock_scratch_directory();
        edit::EditOutcome opened;
        const std::unique_ptr<edit::EditSession> session =
            edit::EditSession::open(line.image_path, {locks.image_wait(line.image_path)}, opened);
        if (opened.refusal == edit::EditRefusal::not_found) {
            console.printf("%s file not found", line.image_path.c_str());
            console.flush();
            return line.report_errors ? 1 : 0;
        }
        locks.check_image(session->image().file.path(), session->lock());
        if (!opened.done()) {
            report_open_failure(console, line.image_path, opened);
            console.flush();
            return 1;
        }
        RunRecord record;
        RunParts run{console, line, record, *session, exit_handlers};
        status = run_options(run);
    } catch (const FatalError& fatal) {
        console.printf("%s\n", fatal.message.c_str());
        status = fatal.status;
    } catch (const std::bad_alloc&) {
        console.printf("%s\n", "Out of memory.");
        status = 1;
    } catch (const std::exception& error) {
        console.printf("%s\n", error.what());
        status = 1;
    }
    exit_handlers.run_all();
    console.flush();
    return status;
}

}  // namespace pakex
