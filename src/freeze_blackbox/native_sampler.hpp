#pragma once
// The native stack sampler of the freeze black box: `eu-stack -p`, else `gdb -batch -p`, when
// one is installed. A sample stops the target for as long as the tool is attached, so it is
// bounded in time and size, and the target is never left stopped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::freeze_blackbox {

struct SamplerOptions {
    // Where the tools are looked for; none: the environment's PATH.
    std::optional<std::string> search_path;
    std::chrono::milliseconds limit { 10000 };
    uint64_t max_bytes { 4u << 20 };
};

// Writes the stacks of every thread of `pid` to `file`; the error text otherwise (k_no_native_stack
// at once when neither tool is installed). `label` names the target in no file, only in errors.
std::optional<std::string> sample_native_stacks(
    std::string const& label, std::filesystem::path const& file, uint32_t pid, SamplerOptions const& options);

// The stack-file text of a tool's output: per thread a header "  1 Thread_<tid> <name>" (one
// sample per thread), then its frames. Empty when the output names no thread.
std::string stack_file_text(std::string const& tool_output, std::optional<std::filesystem::path> const& task_dir);

} // namespace zv::freeze_blackbox
