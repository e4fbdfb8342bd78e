// Side-by-side timing of search_files_grep against ripgrep and list_files_glob against fd on
// one tree: a given folder, or a generated tree of 100,000 files.
#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_command(std::string const& command)
{
    auto start = std::chrono::steady_clock::now();
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    (void)rc;
    return seconds_since(start);
}

void generate_tree(fs::path const& root, int files)
{
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += fmt::format("line {} of some ordinary source text with identifiers foo_bar and baz\n", i);
    for (int i = 0; i < files; ++i) {
        auto dir = root / fmt::format("d{:03}", i / 1000) / fmt::format("s{:02}", (i / 100) % 10);
        if (i % 100 == 0)
            fs::create_directories(dir);
        std::ofstream out(dir / fmt::format("f{:05}.txt", i));
        out << body;
        if (i % 97 == 0)
            out << "needle" << i << " here\n";
    }
}

template<typename F> double best_of(int runs, F f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("KE_SEARCH_TIMEOUT_MS", "600000", 1);
    fs::path tree;
    bool generated = false;
    if (argc > 1) {
        tree = argv[1];
    } else {
        tree = fs::temp_directory_path() / "zv-files-bench-tree";
        if (!fs::exists(tree / "d099"))
            generate_tree(tree, 100'000);
        generated = true;
    }
    std::string pattern = argc > 2 ? argv[2] : "needle[0-9]+";
    std::string quoted = "'" + tree.string() + "'";
    int runs = 3;

    zv::tools::SearchFilesArgs search;
    search.project_path = tree.string();
    search.pattern = pattern;
    uint64_t matches = 0;
    double ours_search = best_of(runs, [&] { matches = zv::tools::grep_files(search).value().total_matches; });
    double rg = best_of(runs, [&] { time_command("rg -i -c --no-messages '" + pattern + "' " + quoted); });
    double rg1 = best_of(runs, [&] { time_command("rg -j1 -i -c --no-messages '" + pattern + "' " + quoted); });
    rg = std::min(rg, time_command("rg -i -c --no-messages '" + pattern + "' " + quoted));
    rg1 = std::min(rg1, time_command("rg -j1 -i -c --no-messages '" + pattern + "' " + quoted));

    zv::tools::ListFilesArgs list;
    list.project_path = tree.string();
    list.pattern = "**/*.txt";
    list.limit = 500;
    double ours_list = best_of(runs, [&] { (void)zv::tools::list_matching_files(list).value(); });
    double fd = best_of(runs, [&] { time_command("fdfind -t f -g '*.txt' . " + quoted); });
    double fd1 = best_of(runs, [&] { time_command("fdfind -j1 -t f -g '*.txt' . " + quoted); });

    fmt::print("tree: {}{}\n", tree.string(), generated ? " (generated, 100,000 files)" : "");
    fmt::print(
        "search '{}': ours {:.3f} s ({} matching lines), rg {:.3f} s (ratio {:.2f}), rg -j1 {:.3f} s (ratio {:.2f})\n",
        pattern, ours_search, matches, rg, ours_search / rg, rg1, ours_search / rg1);
    fmt::print("list '**/*.txt': ours {:.3f} s, fd {:.3f} s (ratio {:.2f}), fd -j1 {:.3f} s (ratio {:.2f})\n",
        ours_list, fd, ours_list / fd, fd1, ours_list / fd1);
    return 0;
}
