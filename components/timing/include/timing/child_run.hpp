#pragma once
// Running a prepared child to its end with its output captured.
#include <core/error.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::timing {

struct ChildCommand {
    std::vector<std::string> argv; // argv[0] is looked up on PATH
    std::optional<std::filesystem::path> cwd;
    // Past it the child's whole process group is killed.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildOutput {
    int exit_code { 0 }; // 128 + the signal for a child killed by one
    bool timed_out { false };
    std::string out;
    std::string err;
};

// Standard input from /dev/null, in a process group of its own. The error is the start's
// (the system's text, e.g. "No such file or directory").
Result<ChildOutput> run_child(ChildCommand const& command);

} // namespace zv::timing
