// What the platform layer promises on every system it runs on: any file name, binary files,
// file identity and the locks between runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "child_process.h"
#include "image_builder.h"
#include "pakex/file_lock.h"
#include "pakex/files.h"
#include "pakex/image_file.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// Names a user may give an image: blanks, accents, a character outside Latin-1 (which no
// Windows code page holds together with the others), and a name longer than DOS allowed.
const char* const kUnusualNames[] = {
    "with blank.bin",
    "\xC3\xAFmage-\xC3\x9F.bin",         // ïmage-ß.bin
    "\xE2\x82\xAC-\xCE\xA9-\xE6\x97\xA5.bin",  // €-Ω-日.bin
    "a-rather-long-name-for-a-bios-image-file.rom",
};

}  // namespace

TEST(Platform, AnyFileNameWorksForStreamsTheImageAndIdentity) {
    TempDir dir;
    const Bytes image = build_image(ImageRecipe{});
    for (const char* name : kUnusualNames) {
        SCOPED_TRACE(name);
        write_file(name, image);
        EXPECT_TRUE(platform::file_exists(name));
        EXPECT_EQ(platform::file_length(name), image.size());
        EXPECT_TRUE(platform::same_file(name, std::string("./") + name));
        EXPECT_FALSE(platform::same_file(name, "other.bin"));

        platform::ImageFile file;
        std::string why;
        ASSERT_TRUE(file.open(name, &why)) << why;
        const std::uint8_t change = 0x5A;
        file.seek(7);
        file.write(&change, 1);
        ASSERT_TRUE(file.commit(&why)) << why;
        file.close();
        Bytes expected = image;
        expected[7] = change;
        EXPECT_EQ(read_file(name), expected);

        ASSERT_TRUE(platform::rename_file(name, "renamed.bin"));
        EXPECT_FALSE(platform::file_exists(name));
        ASSERT_TRUE(platform::rename_file("renamed.bin", name));
        // The name reaches a child process whole, through its command line.
        const RunResult listed = run_process({PAKEX_BINARY, name, "/d"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(std::string(name) + " BIOS component"), std::string::npos) << listed.out;
        EXPECT_TRUE(platform::remove_file(name));
    }
    EXPECT_EQ(directory_entries(), std::vector<std::string>{});
}

// Line ends, the end-of-file byte of DOS text files and NUL pass through every stream as they
// are: no data file is read or written as text.
TEST(Platform, StreamsAreBinary) {
    TempDir dir;
    const Bytes bytes = {'\r', '\n', 0x1A, '\n', 0, '\r', 'x', '\n', '\n', 0x1A};
    {
        platform::Stream out = platform::Stream::open("data.bin", "wb");
        ASSERT_TRUE(out);
        EXPECT_EQ(out.write(bytes.data(), bytes.size()), bytes.size());
    }
    EXPECT_EQ(platform::file_length("data.bin"), bytes.size());
    EXPECT_EQ(read_file("data.bin"), bytes);
    std::vector<platform::Stream> streams;
    streams.push_back(platform::Stream::open("data.bin", "rb"));
    streams.push_back(platform::Stream::open("data.bin", "r+b"));
    streams.push_back(platform::Stream::from_memory(bytes.data(), bytes.size()));
    for (platform::Stream& in : streams) {
        ASSERT_TRUE(in);
        Bytes got(bytes.size() + 4);
        EXPECT_EQ(in.read(got.data(), got.size()), bytes.size());
        got.resize(bytes.size());
        EXPECT_EQ(got, bytes);
    }
    platform::Stream scratch = platform::Stream::temporary();
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch.write(bytes.data(), bytes.size()), bytes.size());
    scratch.rewind();
    Bytes back(bytes.size());
    EXPECT_EQ(scratch.read(back.data(), back.size()), bytes.size());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"data.bin"}) << "a temporary stream has no name here";
}

// A lock on a file or directory that is held makes the next wait, says so once, and is taken
// when the first goes; the two need not be in different processes. The image's lock is the one
// its ImageFile takes, and the holder replaces the image meanwhile, as a run does.
TEST(Platform, LockWaitsForTheHolderAndSaysSoOnce) {
    TempDir dir;
    write_file("img.bin", {1, 2, 3});
    for (const char* path : {"img.bin", "."}) {
        SCOPED_TRACE(path);
        platform::ImageFile image;
        platform::FileLock directory;
        std::string why;
        if (path == std::string("img.bin")) {
            ASSERT_TRUE(image.open(path, &why)) << why;
            ASSERT_TRUE(image.lock().held()) << image.lock().why();
        } else {
            directory = platform::FileLock::acquire(path, {});
            ASSERT_TRUE(directory.held()) << directory.why();
        }
        std::atomic<int> waits{0};
        std::atomic<bool> second_held{false};
        std::thread other([&] {
            platform::FileLock second = platform::FileLock::acquire(path, [&] { ++waits; });
            second_held = second.held();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waits == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(waits, 1);
        EXPECT_FALSE(second_held);
        if (image.is_open()) {
            const std::uint8_t change = 9;
            image.write(&change, 1);
            EXPECT_TRUE(image.commit(&why)) << why;
            image.close();
            EXPECT_EQ(read_file("img.bin"), (Bytes{9, 2, 3}));
        }
        directory.release();
        other.join();
        EXPECT_TRUE(second_held);
        EXPECT_EQ(waits, 1);
    }
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"img.bin"}) << "a lock leaves no file";
    const platform::FileLock missing = platform::FileLock::acquire("missing.bin", {});
    EXPECT_EQ(missing.state(), platform::FileLock::State::failed);
    EXPECT_FALSE(missing.why().empty());
}

// A run killed while it holds a lock leaves none behind: here a run holds the scratch directory
// while it waits for the image, and is killed once the test waits for the directory.
TEST(Platform, ALockGoesWithTheProcessThatHeldIt) {
    TempDir dir;
    write_file("img.bin", build_image(ImageRecipe{}));
    platform::ImageFile image;
    std::string why;
    ASSERT_TRUE(image.open("img.bin", &why)) << why;
    std::optional<RunningProcess> run(std::in_place, std::vector<std::string>{PAKEX_BINARY, "img.bin", "/d"});
    ASSERT_TRUE(run->wait_for_err("Waiting for another run on img.bin ...\n"));
    int waits = 0;
    const platform::FileLock directory = platform::FileLock::acquire(".", [&] {
        ++waits;
        run.reset();  // killed, holding the directory
    });
    EXPECT_TRUE(directory.held()) << directory.why();
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(run.has_value());
}
