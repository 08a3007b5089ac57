// The copy of the area that a failed edit puts back: whether it holds bytes of its own or the
// file's bytes as read, what comes back is the area as it was when the copy was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image_builder.h"
#include "pakex/image_state.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

Bytes area_bytes(const ImageState& image) {
    const std::uint8_t* first = image.file.data() + image.first_window.offset;
    return {first, first + image.area_span()};
}

void overwrite_area(ImageState& image, std::uint8_t value) {
    std::memset(image.file.data() + image.first_window.offset, value, image.area_span());
}

}  // namespace

TEST(AreaCopy, RestoreGivesBackTheAreaAsCopied) {
    TempDir dir;
    struct Case {
        const char* what;
        Layout layout;
        std::uint32_t file_length;  // 0: the layout's own
        bool changed_before_copy;   // an earlier edit of the run changed the area
        bool commit_between;        // the image was written between the copy and its use
    };
    const Case cases[] = {
        {"1 Mbit, area as read", Layout::one_mbit, 0, false, false},
        {"2 Mbit, area as read", Layout::two_mbit, 0, false, false},
        {"2 Mbit, area changed before the copy", Layout::two_mbit, 0, true, false},
        {"2 Mbit, area as read, written in between", Layout::two_mbit, 0, false, true},
        {"2 Mbit, area changed before the copy, written in between", Layout::two_mbit, 0, true, true},
        {"no header, file shorter than its window", Layout::no_header, 0x9000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageRecipe recipe;
        recipe.layout = c.layout;
        recipe.file_length = c.file_length;
        if (c.layout == Layout::no_header) {
            recipe.with_record = false;
            recipe.system_bios_data = 0x1000;
        }
        const Bytes bytes = build_image(recipe);
        write_file("img.bin", bytes);
        ImageState image;
        ASSERT_EQ(probe_image(image, "img.bin").result, ProbeResult::ok);
        if (c.changed_before_copy) image.file.data()[image.first_window.offset + 0x200] ^= 0xFF;
        const Bytes as_copied = area_bytes(image);

        const AreaCopy copy = copy_area(image);
        overwrite_area(image, 0x5A);
        if (c.commit_between) {
            ASSERT_TRUE(image.file.commit(nullptr));
            EXPECT_EQ(*image.file.on_disk(), image.file.bytes()) << "the disk's bytes as the commit wrote them";
            EXPECT_EQ(read_file("img.bin"), image.file.bytes());
        }
        restore_area(image, copy);
        EXPECT_EQ(area_bytes(image), as_copied);
        // Restored to what the file holds, the image counts as unchanged again.
        EXPECT_EQ(image.file.modified(), c.changed_before_copy || c.commit_between);
        image.file.close();
    }
}
