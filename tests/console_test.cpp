#include <gtest/gtest.h>


#include "console_capture.h"
#include "pakex/console.h"

using pakex::platform::Console;

using pakex::testing::ConsoleCapture;

TEST(Console, ColumnMovesPadOnlyForward) {
    ConsoleCapture c(" ");
    Console& console = c.console;
    console.print("abc");
    console.move_to_column(10);   // pads to column 10: the next character is the 10th
    console.print("X\n12345");
    console.move_to_column(3);    // already past column 3: nothing
    console.move_to_column(81);   // beyond the console: nothing
    console.print("|");
    EXPECT_EQ(c.out(), "abc      X\n12345|");
    EXPECT_EQ(console.column(), 6);
}

TEST(Console, MessagesGoToStandardErrorInColourOnlyWhenAsked) {
    {
        ConsoleCapture c(" ");
        Console& console = c.console;
        console.print("before");
        console.message("WARNING : VGA ROM Max 6 slots.");
        EXPECT_EQ(c.err(), "WARNING : VGA ROM Max 6 slots.\n");
        EXPECT_EQ(c.out(), "before") << "standard output is flushed first";
    }
    {
        ConsoleCapture c(" ", true);
        Console& console = c.console;
        console.message("x");
        EXPECT_EQ(c.err(), "\x1b[1;37mx\x1b[0m\n");
    }
}

TEST(Console, InputChoiceAndWord) {
    ConsoleCapture c("c\n  name.bin rest");
    Console& console = c.console;
    EXPECT_EQ(console.read_choice(), 'c');
    EXPECT_EQ(console.read_word(), "name.bin");
    EXPECT_EQ(console.read_word(), "rest");
    EXPECT_EQ(console.read_word(), std::nullopt);
    EXPECT_EQ(console.read_choice(), -1);
}
