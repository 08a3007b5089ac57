#include <gtest/gtest.h>

#include <cstdlib>

#include "pakex/console.h"

using pakex::platform::Console;

namespace {

struct Captured {
    char* out_buffer = nullptr;
    char* err_buffer = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = open_memstream(&out_buffer, &out_size);
    std::FILE* err = open_memstream(&err_buffer, &err_size);
    std::string input;
    std::FILE* in;
    explicit Captured(std::string text = " ") : input(std::move(text)) {
        in = fmemopen(input.data(), input.size(), "rb");
    }
    ~Captured() {
        std::fclose(out);
        std::fclose(err);
        std::fclose(in);
        std::free(out_buffer);
        std::free(err_buffer);
    }
    std::string stdout_text() { std::fflush(out); return std::string(out_buffer, out_size); }
    std::string stderr_text() { std::fflush(err); return std::string(err_buffer, err_size); }
};

}  // namespace

TEST(Console, ColumnMovesPadOnlyForward) {
    Captured c;
    Console console({c.out, c.err, c.in, false});
    console.print("abc");
    console.move_to_column(10);   // pads to column 10: the next character is the 10th
    console.print("X\n12345");
    console.move_to_column(3);    // already past column 3: nothing
    console.move_to_column(81);   // beyond the console: nothing
    console.print("|");
    EXPECT_EQ(c.stdout_text(), "abc      X\n12345|");
    EXPECT_EQ(console.column(), 6);
}

TEST(Console, MessagesGoToStandardErrorInColourOnlyWhenAsked) {
    {
        Captured c;
        Console console({c.out, c.err, c.in, false});
        console.print("before");
        console.message("WARNING : VGA ROM Max 6 slots.");
        EXPECT_EQ(c.stderr_text(), "WARNING : VGA ROM Max 6 slots.\n");
        EXPECT_EQ(c.stdout_text(), "before") << "standard output is flushed first";
    }
    {
        Captured c;
        Console console({c.out, c.err, c.in, true});
        console.message("x");
        EXPECT_EQ(c.stderr_text(), "\x1b[1;37mx\x1b[0m\n");
    }
}

TEST(Console, InputChoiceAndWord) {
    Captured c("c\n  name.bin rest");
    Console console({c.out, c.err, c.in, false});
    EXPECT_EQ(console.read_choice(), 'c');
    EXPECT_EQ(console.read_word(), "name.bin");
    EXPECT_EQ(console.read_word(), "rest");
    EXPECT_EQ(console.read_word(), std::nullopt);
    EXPECT_EQ(console.read_choice(), -1);
}
