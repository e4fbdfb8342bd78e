#include <core/paths.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program planted in the current folder is not started through an empty or relative PATH
// entry; the same program in an absolute entry is.
TEST(ProgramOnPath, OnlyAbsoluteEntriesAreSearched)
{
    char templ[] = "/tmp/zv-path-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    std::filesystem::path root = templ;
    std::filesystem::create_directories(root / "project" / "bin");
    std::filesystem::create_directories(root / "system");
    for (auto const& file : { root / "project" / "zv-opener", root / "project" / "bin" / "zv-opener" }) {
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), 0755);
    }
    auto old_cwd = std::filesystem::current_path();
    std::optional<std::string> old_path;
    if (char const* p = std::getenv("PATH"))
        old_path = p;
    std::filesystem::current_path(root / "project");

    ::setenv("PATH", (std::string(":.:bin:") + (root / "system").string()).c_str(), 1);
    auto planted = zv::find_program_on_path("zv-opener");

    std::ofstream(root / "system" / "zv-opener") << "#!/bin/sh\n";
    ::chmod((root / "system" / "zv-opener").c_str(), 0755);
    auto installed = zv::find_program_on_path("zv-opener");
    // A file without the run bit is no program.
    ::chmod((root / "system" / "zv-opener").c_str(), 0644);
    auto not_runnable = zv::find_program_on_path("zv-opener");

    std::filesystem::current_path(old_cwd);
    if (old_path)
        ::setenv("PATH", old_path->c_str(), 1);
    else
        ::unsetenv("PATH");
    std::filesystem::remove_all(root);

    EXPECT_EQ(planted, std::nullopt);
    EXPECT_EQ(installed, root / "system" / "zv-opener");
    EXPECT_EQ(not_runnable, std::nullopt);
    EXPECT_EQ(zv::find_program_on_path("/usr/bin/env"), std::filesystem::path("/usr/bin/env"));
}

} // namespace
