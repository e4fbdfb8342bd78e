#pragma once
// Errors are values: every fallible function returns Result<T>.
#include <expected>
#include <string>
#include <utility>

namespace zv {

struct Error {
    std::string message;
};

template<typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message)
{
    return std::unexpected<Error>(Error { std::move(message) });
}

} // namespace zv

// Propagates the error of an expression yielding Result<T>; evaluates to the value.
#define TRY(...)                                                       \
    ({                                                                 \
        auto&& _zv_try = (__VA_ARGS__);                                \
        if (!_zv_try)                                                  \
            return std::unexpected(std::move(_zv_try).error());        \
        std::move(_zv_try).value();                                    \
    })
