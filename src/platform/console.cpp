#include "pakex/console.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>

#include "pakex/formatted.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pakex::platform {

namespace {
constexpr const char* kColourBright = "\x1b[1;37m";  // colour 15
constexpr const char* kColourNormal = "\x1b[0m";     // colour 7

#ifdef _WIN32
// A Windows console shows colour through its own attributes, not through escape sequences.
// Other streams (a file, a pipe, a test's capture) get the escape sequences as on POSIX.
HANDLE console_of(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool is_console(std::FILE* stream) { return console_of(stream) != nullptr; }

// Sets colour 15 (bright) or 7 on the stream, keeping the console's background.
void set_colour(std::FILE* stream, bool bright) {
    constexpr WORD kForeground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
    if (const HANDLE console = console_of(stream)) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(console, &info)) return;
        std::fflush(stream);
        const WORD colour = bright ? kForeground : static_cast<WORD>(kForeground & ~FOREGROUND_INTENSITY);
        SetConsoleTextAttribute(console, static_cast<WORD>((info.wAttributes & ~kForeground) | colour));
        return;
    }
    std::fputs(bright ? kColourBright : kColourNormal, stream);
}
#else
bool is_console(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void set_colour(std::FILE* stream, bool bright) { std::fputs(bright ? kColourBright : kColourNormal, stream); }
#endif
}  // namespace

Console::Streams Console::process_streams() {
    Streams streams;
#ifdef _WIN32
    // Text mode: a line ends in "\r\n" on the console and in a redirected file, as Windows
    // programs and batch files expect.
    for (std::FILE* stream : {stdout, stderr}) {
        if (_fileno(stream) >= 0) _setmode(_fileno(stream), _O_TEXT);
    }
#endif
    streams.colour = is_console(stderr) && std::getenv("NO_COLOR") == nullptr;
    return streams;
}

Console::Console(Streams streams) : streams_(streams) {}

void Console::print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), streams_.out);
    for (char c : text) {
        column_ = (c == '\n') ? 0 : column_ + 1;
    }
}

void Console::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted_list(format, args);
    va_end(args);
    print(text);
}

void Console::move_to_column(int column) {
    if (column > 80) return;
    const int target = column - 1;
    if (column_ < target) print(std::string(static_cast<std::size_t>(target - column_), ' '));
}

void Console::print_rule(std::string_view rule80) {
    print(rule80);
    print("\n");
}

void Console::message(std::string_view text) {
    std::fflush(streams_.out);
    if (streams_.colour) set_colour(streams_.err, true);
    std::fwrite(text.data(), 1, text.size(), streams_.err);
    if (streams_.colour) set_colour(streams_.err, false);
    std::fputc('\n', streams_.err);
    std::fflush(streams_.err);
}

void Console::messagef(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted_list(format, args);
    va_end(args);
    message(text);
}

void Console::diagnostic(std::string_view text) {
    std::fflush(streams_.out);
    std::fwrite(text.data(), 1, text.size(), streams_.err);
    std::fflush(streams_.err);
}

int Console::read_choice() {
    std::fflush(streams_.out);
    const int c = std::fgetc(streams_.in);
    return c == EOF ? -1 : c;
}

std::optional<std::string> Console::read_word() {
    std::fflush(streams_.out);
    int c = std::fgetc(streams_.in);
    while (c != EOF && std::isspace(c)) c = std::fgetc(streams_.in);
    if (c == EOF) return std::nullopt;
    std::string word;
    while (c != EOF && !std::isspace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(streams_.in);
    }
    if (c != EOF) std::ungetc(c, streams_.in);
    return word;
}

void Console::flush() {
    std::fflush(streams_.out);
    std::fflush(streams_.err);
}

}  // namespace pakex::platform
