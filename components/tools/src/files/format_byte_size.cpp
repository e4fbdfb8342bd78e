#include <tools/files/file_search.hpp>

#include <fmt/format.h>

namespace zv::tools {

std::string format_byte_size(uint64_t n)
{
    if (n < 1000)
        return fmt::format("{} B", n);
    if (n < 1'000'000)
        return fmt::format("{:.0f} KB", static_cast<double>(n) / 1e3);
    if (n < 1'000'000'000)
        return fmt::format("{:.1f} MB", static_cast<double>(n) / 1e6);
    return fmt::format("{:.1f} GB", static_cast<double>(n) / 1e9);
}

} // namespace zv::tools
