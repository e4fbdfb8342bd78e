// search_files_grep beside ripgrep and list_files_glob beside fd, each as a whole process
// (ours through zv-invoke), on a tree of 100,000 files with nested .gitignore files and a few
// large files, then on the system headers; then one 8 MB file with and without hits.
// Usage: zv_files_bench [TREE].
#include <bench_support.hpp>

#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

namespace fs = std::filesystem;
using namespace zv::bench;

namespace {

std::string const k_invoke = std::string(ZV_BIN_DIR) + "/zv-invoke";

void write(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// 100 top folders of 10 subfolders of 100 files; each top folder ignores its "gen" subfolder,
// whose files hold the needle too, so that a walker that skips the rules finds more.
void generate_tree(fs::path const& root)
{
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += fmt::format("line {} of some ordinary source text with identifiers foo_bar and baz\n", i);
    write(root / ".gitignore", "*.log\n");
    for (int i = 0; i < 100'000; ++i) {
        auto top = root / fmt::format("d{:03}", i / 1000);
        auto file = top / fmt::format("s{:02}", (i / 100) % 10) / fmt::format("f{:05}.txt", i);
        std::string text = body;
        if (i % 97 == 0)
            text += fmt::format("needle{} here\n", i);
        if (i % 9973 == 0)
            text += "a zebracorn was seen\n";
        write(file, text);
        if (i % 1000 == 0) {
            write(top / ".gitignore", "gen/\n");
            write(top / "gen" / "made.txt", "needle1 here\n");
            write(top / "x.log", "needle2 here\n");
        }
    }
    // A few large files, under both tools' size limits.
    std::string large;
    while (large.size() < 4'000'000)
        large += body;
    for (int i = 0; i < 5; ++i)
        write(root / fmt::format("d{:03}", i * 20) / fmt::format("large{}.txt", i), large + "needle77 here\n");
}

uint64_t rg_line_count(std::string const& output)
{
    uint64_t total = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.rfind(':');
        total += std::stoull(colon == std::string::npos ? line : line.substr(colon + 1));
    }
    return total;
}

std::string search_call(fs::path const& root, std::string const& pattern)
{
    nlohmann::json args = { { "args", { { "project_path", root.string() }, { "pattern", pattern } } } };
    return k_invoke + " search_files_grep " + quoted(args.dump()) + " 2>/dev/null";
}

uint64_t our_total(std::string const& output)
{
    auto reply = nlohmann::json::parse(output, nullptr, false);
    return reply.is_object() ? reply.value("totalMatches", uint64_t { 0 }) : 0;
}

void compare_search(fs::path const& root, std::string const& what, std::string const& pattern, double target = 1.0)
{
    uint64_t ours_count = 0;
    uint64_t rg_count = 0;
    auto rg = "rg -i -c --no-messages " + quoted(pattern) + " " + quoted(root.string());
    double ours = median_of(k_runs, [&] { ours_count = our_total(run_command(search_call(root, pattern))); });
    double floor = median_of(k_runs, [&] { rg_count = rg_line_count(run_command(rg)); });
    report(fmt::format("search {} '{}' ({} lines{})", what, pattern, ours_count,
               ours_count == rg_count ? ", same as rg" : fmt::format(", rg {} ** counts differ **", rg_count)),
        ours, "rg", floor, target);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("KE_SEARCH_TIMEOUT_MS", "600000", 1);
    if (!have_command("rg") || !have_command("fdfind")) {
        fmt::print("files: rg or fdfind missing, skipped\n");
        return 0;
    }
    fs::path tree = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zv-files-bench-tree-2";
    if (argc <= 1 && !fs::exists(tree / "d099" / "s09"))
        generate_tree(tree);
    // Inside a repository every tool honours the .gitignore files without further flags.
    if (argc <= 1 && !fs::exists(tree / ".git"))
        run_command("git init -q " + quoted(tree.string()));
    fmt::print("files: tree {}, median of {} runs, whole processes\n", tree.string(), k_runs);

    compare_search(tree, "literal", "needle");
    compare_search(tree, "regex", "needle[0-9]+ here");
    compare_search(tree, "rare word", "zebracorn");

    nlohmann::json list
        = { { "args", { { "project_path", tree.string() }, { "pattern", "**/*.txt" }, { "limit", 500 } } } };
    double ours_list = median_of(
        k_runs, [&] { run_command(k_invoke + " list_files_glob " + quoted(list.dump()) + " 2>/dev/null"); });
    double fd = median_of(k_runs, [&] { run_command("fdfind -t f -g '*.txt' . " + quoted(tree.string())); });
    report("list '**/*.txt'", ours_list, "fd", fd, 1.0);

    // A real tree: the system headers (about 10,000 files, many small), case-insensitive.
    fs::path headers = "/usr/include";
    if (fs::is_directory(headers / "linux")) {
        fmt::print("files: second tree {}\n", headers.string());
        compare_search(headers, "headers literal", "size_t");
        compare_search(headers, "headers regex", "uint(8|16)_t");
        compare_search(headers, "headers rare word", "zebracorn");
        nlohmann::json list_h
            = { { "args", { { "project_path", headers.string() }, { "pattern", "*.h" }, { "limit", 500 } } } };
        double ours_h = median_of(
            k_runs, [&] { run_command(k_invoke + " list_files_glob " + quoted(list_h.dump()) + " 2>/dev/null"); });
        double fd_h = median_of(k_runs, [&] { run_command("fdfind -t f -g '*.h' . " + quoted(headers.string())); });
        report("headers list '*.h'", ours_h, "fd", fd_h, 1.0);
    }

    // One 8 MB file: 50 hits should cost about what none cost.
    auto single = fs::temp_directory_path() / "zv-files-bench-8mb";
    std::string filler;
    while (filler.size() < 8'000'000)
        filler += "an ordinary line of text in a large file, nothing to find here at all\n";
    std::string with_hits;
    for (size_t at = 0, n = 0; at < filler.size(); at += filler.size() / 50, ++n)
        with_hits += filler.substr(at, filler.size() / 50) + (n < 50 ? "needle here\n" : "");
    write(single / "none" / "big.txt", filler);
    write(single / "hits" / "big.txt", with_hits);
    double none = median_of(k_runs, [&] { run_command(search_call(single / "none", "needle")); });
    double hits = median_of(k_runs, [&] { run_command(search_call(single / "hits", "needle")); });
    report("8 MB file, 50 hits beside none", hits, "no hits", none, 1.2);
    compare_search(single / "hits", "8 MB file", "needle", 1.5);
    return 0;
}
