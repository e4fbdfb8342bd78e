#include <app/app_module.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace zv::app {

namespace {

std::filesystem::path beside_executable(char const* file, std::error_code& ec)
{
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path() / file;
}

} // namespace

void* open_module_beside_executable(char const* file, char const* tag)
{
    std::error_code ec;
    auto path = beside_executable(file, ec);
    if (ec) {
        std::fprintf(stderr, "[%s] executable path unknown: %s\n", tag, ec.message().c_str());
        return nullptr;
    }
    // Symbols resolve at the open: one this executable lacks fails here, not in the middle of a call.
    auto handle = open_shared_library(path.c_str());
    if (!handle) {
        std::fprintf(stderr, "[%s] %s\n", tag, handle.error().message.c_str());
        return nullptr;
    }
    return *handle;
}

void report_foreign_module(char const* file, char const* tag)
{
    std::error_code ec;
    std::fprintf(stderr, "[%s] %s is not this build's module\n", tag, beside_executable(file, ec).c_str());
}

} // namespace zv::app
