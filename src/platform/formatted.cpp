#include "pakex/formatted.h"

#include <cstdio>

namespace pakex {

std::string formatted_list(const char* pattern, va_list list) {
    va_list measure;
    va_copy(measure, list);
    const int needed = std::vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern, list);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::string formatted(const char* pattern, ...) {
    va_list list;
    va_start(list, pattern);
    std::string text = formatted_list(pattern, list);
    va_end(list);
    return text;
}

}  // namespace pakex
