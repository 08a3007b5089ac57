// qsort in the order glibc's gives, for the Windows build of libimagequant.
//
// libimagequant sorts its palette by popularity and the colours of its nearest-colour tree by
// distance with qsort, through comparators that never call two elements equal ("a > b ? -1 : 1").
// Which of two equally popular colours comes first is then whatever the C library's sort does
// with them, and the palette's order is in every BMP that png2bmp writes. glibc (2.36, Debian
// bookworm) sorts an array of any size that fits in memory with a top-down merge sort: the first
// half is n / 2 elements, and a merge takes the left element unless the comparator puts it after
// the right one. Windows' qsort is a quicksort and orders such elements otherwise, so the Windows
// build compiles libimagequant with qsort renamed to this function (see
// cmake/windows-libraries.cmake): both builds then write the same bytes.
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

using Compare = int (*)(const void*, const void*);

struct MergeSort {
    std::size_t size;         // of one element
    Compare compare;
    unsigned char* scratch;   // room for the whole array

    void sort(unsigned char* base, std::size_t count) const {
        if (count <= 1) return;
        std::size_t left_count = count / 2;
        std::size_t right_count = count - left_count;
        unsigned char* left = base;
        unsigned char* right = base + left_count * size;
        sort(left, left_count);
        sort(right, right_count);
        unsigned char* out = scratch;
        auto take = [&](unsigned char*& from, std::size_t& remaining) {
            std::memcpy(out, from, size);
            out += size;
            from += size;
            --remaining;
        };
        while (left_count > 0 && right_count > 0) {
            if (compare(left, right) <= 0) {
                take(left, left_count);
            } else {
                take(right, right_count);
            }
        }
        // What is left of the right half is in place already.
        std::memcpy(out, left, left_count * size);
        std::memcpy(base, scratch, (count - right_count) * size);
    }
};

}  // namespace

extern "C" void pakex_glibc_order_qsort(void* base, std::size_t count, std::size_t size, Compare compare) {
    if (count <= 1 || size == 0) return;
    auto* scratch = static_cast<unsigned char*>(std::malloc(count * size));
    // glibc too falls back to its quicksort when it cannot have the room.
    if (!scratch) return std::qsort(base, count, size, compare);
    MergeSort{size, compare, scratch}.sort(static_cast<unsigned char*>(base), count);
    std::free(scratch);
}
