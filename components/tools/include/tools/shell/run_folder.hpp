#pragma once
// The per-run folder: a private folder created once per process for capture files, the
// login-shell environment files and the confined commands' temporary folders.
#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

// Created with mkdtemp as "zv-run-<pid>-…" under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp; mode
// 0700, owner checked. Creating it first removes the folders of runs whose process is gone.
Result<std::filesystem::path> run_folder();
// At a clean exit: the per-run folder and everything in it.
void remove_run_folder();

// Creates `name` inside `folder` with O_EXCL|O_NOFOLLOW, empty, mode 0600.
Result<std::filesystem::path> create_private_file(std::filesystem::path const& folder, std::string const& name);

// Reduces a job id to [A-Za-z0-9_-], at most 64 characters, so it can be part of a file name.
std::string file_safe_id(std::string_view id);

// The next value of the process-wide capture counter (also the one-shot label counter).
uint64_t next_capture_number();

Result<std::filesystem::path> make_cpu_capture_path();
Result<std::filesystem::path> make_cwd_capture_path();
// A background job's CPU capture file, named after its (reduced) id.
Result<std::filesystem::path> make_job_cpu_capture_path(std::string_view id);

struct CpuSample {
    std::string execution_id;
    double cpu_ms { 0 };
    std::vector<std::string> leaf_ids;
};

// Parses the "%U %S" report of the `time` keyword; the file is deleted in every case.
std::optional<CpuSample> read_cpu_capture(std::filesystem::path const& path, std::string const& label);
std::optional<CpuSample> parse_cpu_capture(std::string_view text, std::string const& label);
// The folder the shell ended in, kept inside the project; the file is deleted in every case.
std::optional<std::string> read_cwd_capture(std::filesystem::path const& path, std::filesystem::path const& project);

} // namespace zv::tools
