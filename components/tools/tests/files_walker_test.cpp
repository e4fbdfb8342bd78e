#include "files_temp_dirs.hpp"
#include "files/walker.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

TEST(Walker, ParallelPlacesGiveTheSequentialOrderAndTheSameRules)
{
    TempDirs t;
    auto p = t.project();
    // Nested ignore files, a re-included name, deep and wide folders.
    write_file(p / ".ignore", "*.log\n");
    write_file(p / "a" / ".ignore", "skip/\n!keep.log\n");
    for (int i = 0; i < 40; ++i) {
        write_file(p / "a" / ("f" + std::to_string(i)), "");
        write_file(p / "a" / "skip" / ("s" + std::to_string(i)), "");
        write_file(p / ("d" + std::to_string(i % 5)) / ("e" + std::to_string(i % 3)) / ("g" + std::to_string(i)), "");
    }
    write_file(p / "a" / "keep.log", "");
    write_file(p / "a" / "other.log", "");
    write_file(p / ".hidden" / "x", "");

    WalkSettings settings;
    std::vector<std::string> sequential;
    walk_folder(p, settings, [&](WalkEntry const& e) {
        sequential.push_back(e.path().lexically_relative(p).string());
        return true;
    });

    for (unsigned threads : { 1u, 4u }) {
        std::mutex mutex;
        std::vector<std::pair<std::vector<uint32_t>, std::string>> placed;
        walk_folder_parallel(p, settings, threads, [&](WalkEntry const& e, WalkPlace const& at) {
            EXPECT_LT(at.worker, threads);
            std::lock_guard lock(mutex);
            placed.emplace_back(at.key(), e.path().lexically_relative(p).string());
            return true;
        });
        std::sort(placed.begin(), placed.end());
        std::vector<std::string> ordered;
        for (auto& [key, path] : placed)
            ordered.push_back(path);
        EXPECT_EQ(ordered, sequential) << threads << " threads";
    }
    EXPECT_NE(std::find(sequential.begin(), sequential.end(), "a/keep.log"), sequential.end());
    EXPECT_EQ(std::find(sequential.begin(), sequential.end(), "a/other.log"), sequential.end());
    EXPECT_EQ(std::find(sequential.begin(), sequential.end(), "a/skip"), sequential.end());
}

TEST(Walker, ParallelWalkStopsWhenTheVisitorSaysSo)
{
    TempDirs t;
    for (int i = 0; i < 200; ++i)
        write_file(t.project() / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), "");
    std::atomic<int> seen { 0 };
    walk_folder_parallel(t.project(), {}, 4, [&](WalkEntry const&, WalkPlace const&) { return ++seen < 5; });
    // Each thread stops at its next entry once one visit said no.
    EXPECT_LT(seen.load(), 5 + 4);
}

// A folder replaced by a link to elsewhere once its parent was listed (as another process could)
// is not walked through, neither alone nor in parallel; the folders beside it still are.
TEST(Walker, FolderSwappedForALinkAfterItsListingIsNotFollowed)
{
    TempDirs t;
    auto p = t.project();
    auto outside = t.root() / "outside";
    write_file(outside / "secret.txt", "");
    for (unsigned threads : { 0u, 1u, 4u }) {
        fs::remove_all(p);
        write_file(p / "a" / "inner.txt", "");
        write_file(p / "b" / "kept.txt", "");
        std::mutex mutex;
        std::vector<std::string> seen;
        auto on_entry = [&](WalkEntry const& e) {
            std::lock_guard lock(mutex);
            auto rel = e.path().lexically_relative(p).string();
            seen.push_back(rel);
            if (rel == "a") {
                fs::remove_all(p / "a");
                fs::create_directory_symlink(outside, p / "a");
            }
            return true;
        };
        if (threads == 0)
            walk_folder(p, {}, on_entry);
        else
            walk_folder_parallel(p, {}, threads, [&](WalkEntry const& e, WalkPlace const&) { return on_entry(e); });
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string> { "a", "b", "b/kept.txt" })) << threads << " threads";
    }
}
