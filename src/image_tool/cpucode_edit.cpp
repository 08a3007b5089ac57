#include "image_tool/cpucode_edit.h"

#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/probe.h"
#include "pakex/scratch_directory.h"

namespace pakex::image_tool {

namespace {

constexpr const char* kRehearsalImage = "rehearsal.bin";
constexpr const char* kModuleFile = "CPUCODE.BIN";
constexpr const char* kBannerStart = "PAKEX V";

struct Captured {
    int status = 1;
    std::string text;
};

// An unnamed temporary file (so nothing is left behind) that collects what a run prints, or
// serves it as an empty input.
class TempStream {
public:
    TempStream() : stream_(platform::Stream::temporary()), file_(stream_.handle()) {}

    std::FILE* get() const { return file_; }
    std::string text() const {
        std::string all;
        if (!file_ || std::fflush(file_) != 0) return all;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) all.append(buffer, n);
        return all;
    }

private:
    platform::Stream stream_;
    std::FILE* file_;
};

// One run of pakex with its output and messages collected, no input and no environment.
Captured run_captured(const std::vector<std::string>& args) {
    TempStream output;
    TempStream input;
    Captured captured;
    if (!output.get() || !input.get()) {
        captured.text = "Can't make a temporary file to run pakex in.";
        return captured;
    }
    {
        platform::Console console({output.get(), output.get(), input.get(), false});
        captured.status = run_pakex(args, {}, console);
        console.flush();
    }
    captured.text = output.text();
    return captured;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// pakex's words without its banner, with the image named as the user named it.
std::string user_messages(std::string text, const std::string& run_path, const std::string& user_path) {
    if (text.rfind(kBannerStart, 0) == 0) {
        const std::size_t end = text.find('\n');
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    replace_all(text, run_path, user_path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> cpucode_run(const std::string& image, bool release) {
    return {"pakex", "/err", image, "/cpucode", release ? "release" : kModuleFile};
}

// One "/cpucode" run on `image`; false, with pakex's words in edit.messages, when it refused.
bool runs_through(const std::string& image, bool release, const std::string& user_path, ModuleEdit& edit) {
    const Captured run = run_captured(cpucode_run(image, release));
    if (run.status == 0) return true;
    edit.messages = user_messages(run.text, image, user_path);
    return false;
}

// As much of the image as the edit was made on (see image_extent): the rehearsal's copy holds
// no more, and the rest of a longer file is never looked at.
std::optional<std::vector<std::uint8_t>> read_back(const std::string& path) {
    std::string why;
    std::optional<platform::FileStart> start = platform::read_file_start(path, image_extent, &why);
    if (!start) return std::nullopt;
    return std::move(start->bytes);
}

}  // namespace

ModuleEdit put_microcode_module(const std::string& image_path, const std::optional<std::vector<std::uint8_t>>& content,
                                const std::vector<std::uint8_t>& image_as_read, const RehearsalCheck& check) {
    ModuleEdit edit;
    const std::string absolute = platform::absolute_path(image_path);
    platform::ScratchDirectory scratch;
    if (!scratch.entered()) {
        edit.messages = "Can't make a scratch directory (" + scratch.why() + "). The image is left unchanged.";
        return edit;
    }
    std::string why;
    if (!platform::write_new_file(kRehearsalImage, image_as_read.data(), image_as_read.size(), &why) ||
        (content && !platform::write_new_file(kModuleFile, content->data(), content->size(), &why))) {
        edit.messages = "Can't write in the scratch directory " + scratch.path() + " (" + why + "). The image is left unchanged.";
        return edit;
    }

    if (!runs_through(kRehearsalImage, !content, image_path, edit)) return edit;
    const auto expected = read_back(kRehearsalImage);
    if (!expected) {
        edit.messages = "Can't read the rehearsed copy of " + image_path + ". The image is left unchanged.";
        return edit;
    }
    edit.messages = check(*expected);
    if (!edit.messages.empty()) return edit;
    const auto now = read_back(absolute);
    if (!now || *now != image_as_read) {
        edit.messages = "CAUTION: " + image_path + " file changed while it was being edited. The image is left as the other run wrote it.";
        return edit;
    }

    if (!runs_through(absolute, !content, image_path, edit)) return edit;
    const auto written = read_back(absolute);
    edit.written = true;
    if (!written || *written != *expected)
        edit.messages = "CAUTION: " + image_path + " file does not hold what the rehearsal wrote; check it with pakex-image verify.";
    return edit;
}

}  // namespace pakex::image_tool
