#include <gtest/gtest.h>

#include "captured_stream.h"
#include "pakex/console.h"

using pakex::platform::Console;

namespace {

struct Captured {
    pakex::testing::CapturedStream out_capture, err_capture;
    pakex::platform::Stream input;
    std::FILE* out = out_capture.file();
    std::FILE* err = err_capture.file();
    std::FILE* in;
    explicit Captured(const std::string& text = " ") : input(pakex::testing::input_stream(text)), in(input.handle()) {}
    std::string stdout_text() { return out_capture.text(); }
    std::string stderr_text() { return err_capture.text(); }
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
