// The Windows build's stand-in for qsort in libimagequant orders every array exactly as glibc's
// qsort does, ties included: held against glibc's own on the Linux build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" void pakex_glibc_order_qsort(void* base, std::size_t count, std::size_t size,
                                        int (*compare)(const void*, const void*));

namespace {

// An element whose key comes first, then its place in the unsorted array and padding to `size`.
std::vector<unsigned char> shuffled(std::size_t count, std::size_t size, unsigned distinct_keys, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> elements(count * size);
    for (std::size_t i = 0; i < count; ++i) {
        const float key = static_cast<float>(random() % distinct_keys);
        const auto place = static_cast<std::uint32_t>(i);
        std::memcpy(&elements[i * size], &key, sizeof key);
        std::memcpy(&elements[i * size + sizeof key], &place, sizeof place);
    }
    return elements;
}

float key(const void* element) {
    float k;
    std::memcpy(&k, element, sizeof k);
    return k;
}

// libimagequant's comparators: never equal, so the order of ties is the sort's own.
int descending_never_equal(const void* a, const void* b) { return key(a) > key(b) ? -1 : 1; }
int ascending_never_equal(const void* a, const void* b) { return key(a) > key(b) ? 1 : -1; }
int ascending(const void* a, const void* b) { return (key(a) > key(b)) - (key(a) < key(b)); }

TEST(GlibcOrderQsort, OrdersEveryArrayAsGlibcDoes) {
    struct Comparator {
        const char* name;
        int (*compare)(const void*, const void*);
    };
    const Comparator comparators[] = {{"descending, never equal", descending_never_equal},
                                      {"ascending, never equal", ascending_never_equal},
                                      {"ascending", ascending}};
    // 8 and 24 bytes are libimagequant's elements; glibc sorts elements over 32 bytes indirectly.
    const std::size_t sizes[] = {8, 24, 40};
    for (const Comparator& c : comparators) {
        for (std::size_t size : sizes) {
            for (std::size_t count = 1; count <= 300; count += count < 20 ? 1 : 37) {
                for (unsigned distinct_keys : {1u, 3u, 1000u}) {
                    SCOPED_TRACE(testing::Message() << c.name << ", " << count << " elements of " << size
                                                    << " bytes, " << distinct_keys << " keys");
                    std::vector<unsigned char> by_glibc = shuffled(count, size, distinct_keys, static_cast<unsigned>(count));
                    std::vector<unsigned char> by_ours = by_glibc;
                    std::qsort(by_glibc.data(), count, size, c.compare);
                    pakex_glibc_order_qsort(by_ours.data(), count, size, c.compare);
                    EXPECT_EQ(by_ours, by_glibc);
                }
            }
        }
    }
}

}  // namespace
