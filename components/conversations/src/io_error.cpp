#include <conversations/io_error.hpp>

#include <cstring>
#include <fmt/format.h>

namespace zv::conversations {

IoError io_error_from_errno(int code)
{
    return IoError { code, fmt::format("{} (os error {})", std::strerror(code), code) };
}

} // namespace zv::conversations
