#pragma once
// The one error type that ends a run early. It is thrown where a step cannot go on at all
// (a fatal codec error and the like) and caught once, in main, which prints `message` on
// standard output, runs the exit handlers and returns `status`.
#include <string>
#include <utility>

namespace pakex {

struct FatalError {
    std::string message;
    int status = 1;
    explicit FatalError(std::string text, int exit_status = 1)
        : message(std::move(text)), status(exit_status) {}
};

}  // namespace pakex
