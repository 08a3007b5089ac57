#pragma once
// printf-style formatting into a string of whatever length the text needs: a console message or a
// report line that carries a stored name or a path is never cut.
#include <cstdarg>
#include <string>

#include "pakex/printf_format.h"

namespace pakex {

std::string formatted(const char* pattern, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 1, 2)));
std::string formatted_list(const char* pattern, va_list list);

}  // namespace pakex
