#include "pakex/console.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <unistd.h>

namespace pakex::platform {

namespace {
constexpr const char* kColourBright = "\x1b[1;37m";  // colour 15
constexpr const char* kColourNormal = "\x1b[0m";     // colour 7

std::string format_text(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}
}  // namespace

Console::Streams Console::process_streams() {
    Streams streams;
    streams.colour = isatty(fileno(stderr)) != 0 && std::getenv("NO_COLOR") == nullptr;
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
    const std::string text = format_text(format, args);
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
    if (streams_.colour) std::fputs(kColourBright, streams_.err);
    std::fwrite(text.data(), 1, text.size(), streams_.err);
    if (streams_.colour) std::fputs(kColourNormal, streams_.err);
    std::fputc('\n', streams_.err);
    std::fflush(streams_.err);
}

void Console::messagef(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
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
