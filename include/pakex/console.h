#pragma once
// The console: standard output with column tracking, the console channel (warnings, cautions
// and error lines, on standard error, in colour only on a terminal) and standard input.
//
// Standard output is flushed before every write to standard error, so the two channels keep
// their order when both go to the same terminal or file.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "pakex/printf_format.h"

namespace pakex::platform {

class Console {
public:
    struct Streams {
        std::FILE* out = stdout;
        std::FILE* err = stderr;
        std::FILE* in = stdin;
        // Colour on the console channel: escape sequences, or a Windows console's own colours.
        bool colour = false;
    };

    // The process's own streams; colour when stderr is a terminal (a console on Windows) and
    // NO_COLOR is unset. On Windows a line ends in "\r\n" on standard output and error.
    static Streams process_streams();

    explicit Console(Streams streams);

    // Standard output.
    void print(std::string_view text);
    void printf(const char* format, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 2, 3)));
    // Pads with blanks so that the next character lands in `column` (counted from 1), when
    // column <= 80 and the cursor stands left of it; otherwise does nothing.
    void move_to_column(int column);
    // Characters printed on standard output since the last line feed.
    int column() const { return column_; }
    // An 80-character rule: the console wraps after it, so a line feed follows.
    void print_rule(std::string_view rule80);

    // The console channel: `text` in colour 15, then a line break in colour 7.
    void message(std::string_view text);
    void messagef(const char* format, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 2, 3)));
    // Plain standard-error text (codec diagnostics, progress dots).
    void diagnostic(std::string_view text);

    // One byte from standard input; -1 at end of input.
    int read_choice();
    // One blank-free word: leading blanks are skipped, the word ends at the next blank or at
    // the end of input. None when the input ended before a word. The word is returned whole,
    // however long, so the caller can refuse one that is too long.
    std::optional<std::string> read_word();

    void flush();

private:
    Streams streams_;
    int column_ = 0;
};

}  // namespace pakex::platform
