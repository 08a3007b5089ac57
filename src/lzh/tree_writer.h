#pragma once
// How a block header sends the code lengths of its codes: the literal/length lengths through
// the code-length code (with its three zero-run symbols), the code-length code's and the
// distance-slot code's own lengths in the 3-bit/unary form. Both encoders send their headers
// through these, the optimising one also to count what a header costs; `put(bits, value)`
// takes the bits, most significant first.
#include <algorithm>
#include <cstdint>

#include "format.h"

namespace pakex::lzh::tree_writer {

// Number of literal/length code lengths sent: trailing zero lengths are left out.
inline unsigned sent_code_lengths(const std::uint8_t* code_len) {
    unsigned n = kCodeSymbols;
    while (n > 0 && code_len[n - 1] == 0) --n;
    return n;
}

// Calls `symbol(s)` for each code-length symbol that sends the literal/length lengths and
// `extra(bits, value)` after each that carries a run length. Runs of zeros: 1 or 2 as that
// many symbols 0, 3 to 18 as symbol 1 and 4 bits, 19 as a 0 and an 18, 20 and more as
// symbol 2 and 9 bits.
template <class Symbol, class Extra>
void for_each_length_symbol(const std::uint8_t* code_len, Symbol&& symbol, Extra&& extra) {
    const unsigned n = sent_code_lengths(code_len);
    unsigned i = 0;
    while (i < n) {
        const unsigned k = code_len[i++];
        if (k != 0) {
            symbol(k + 2);
            continue;
        }
        unsigned run = 1;
        while (i < n && code_len[i] == 0) ++i, ++run;
        if (run <= 2) {
            for (unsigned r = 0; r < run; ++r) symbol(0);
        } else if (run <= 18) {
            symbol(1);
            extra(4, run - 3);
        } else if (run == 19) {
            symbol(0);
            symbol(1);
            extra(4, 15);
        } else {
            symbol(2);
            extra(kCodeCountBits, run - 20);
        }
    }
}

// The code-length code's counts (kLenSymbols of them) for sending `code_len`.
template <class Count>
void count_length_symbols(const std::uint8_t* code_len, Count* freq) {
    std::fill(freq, freq + kLenSymbols, Count{0});
    for_each_length_symbol(code_len, [&](unsigned s) { ++freq[s]; }, [](unsigned, unsigned) {});
}

// The literal/length lengths in the code-length code of `aux_len` and `aux_word`.
template <class Put>
void write_code_lengths(Put&& put, const std::uint8_t* code_len, const std::uint8_t* aux_len,
                        const std::uint16_t* aux_word) {
    put(kCodeCountBits, sent_code_lengths(code_len));
    for_each_length_symbol(
        code_len, [&](unsigned s) { put(aux_len[s], aux_word[s]); }, [&](unsigned bits, unsigned value) { put(bits, value); });
}

// The lengths of the code-length code (`special` 3: after the third length, a 2-bit count of
// the zero lengths that follow among entries 3 to 5) or of the distance-slot code (`special`
// 0: no such field), trailing zeros left out, in a `width`-bit count and the 3-bit/unary form.
template <class Put>
void write_aux_lengths(Put&& put, const std::uint8_t* len, unsigned count, unsigned width, unsigned special) {
    while (count > 0 && len[count - 1] == 0) --count;
    put(width, count);
    unsigned i = 0;
    while (i < count) {
        const unsigned k = len[i++];
        if (k <= 6)
            put(3, k);
        else
            put(k - 3, (1u << (k - 3)) - 2);
        if (i == special) {
            unsigned zeros = 0;
            while (i < 6 && len[i] == 0) ++i, ++zeros;
            put(2, zeros);
        }
    }
}

}  // namespace pakex::lzh::tree_writer
