// search_files_grep beside ripgrep and list_files_glob beside fd, each as a whole process
// (ours through zv-invoke), on a tree of 100,000 files with nested .gitignore files and a few
// large files, then on the system headers, then on a kernel tree; then one 8 MB file with and
// without hits; then pdf_extract_text beside pdftotext on a large LibreOffice document.
// Usage: zv_files_bench [TREE].
#include <bench_support.hpp>

#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>
#include <tools/files/pdf_text.hpp>
#include <zv_test/fodt.hpp>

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

// `max_file_bytes` 0 leaves our default limit; rg has none.
std::string search_call(fs::path const& root, std::string const& pattern, uint64_t max_file_bytes = 0)
{
    nlohmann::json args = { { "args", { { "project_path", root.string() }, { "pattern", pattern } } } };
    if (max_file_bytes)
        args["args"]["max_file_bytes"] = max_file_bytes;
    return k_invoke + " search_files_grep " + quoted(args.dump()) + " 2>/dev/null";
}

uint64_t our_total(std::string const& output)
{
    auto reply = nlohmann::json::parse(output, nullptr, false);
    return reply.is_object() ? reply.value("totalMatches", uint64_t { 0 }) : 0;
}

// How many files our answer's notes name as secrets left unread.
uint64_t our_secrets(std::string const& output)
{
    auto reply = nlohmann::json::parse(output, nullptr, false);
    if (!reply.is_object() || !reply["hits"].is_array())
        return 0;
    for (auto const& hit : reply["hits"]) {
        auto path = hit.value("path", std::string());
        if (hit.value("line", 1) == 0 && path.find("sensible(s)") != std::string::npos)
            return std::stoull(path.substr(path.find(' ') + 1));
    }
    return 0;
}

// The machine's load over the last minute, to read the figures by.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "unknown" : one;
}

void compare_search(fs::path const& root, std::string const& what, std::string const& pattern, double target = 1.0)
{
    uint64_t ours_count = 0;
    uint64_t rg_count = 0;
    auto rg = "rg -i -c --no-messages " + quoted(pattern) + " " + quoted(root.string());
    auto [ours, floor] = interleaved_medians(
        k_runs, [&] { ours_count = our_total(run_command(search_call(root, pattern))); },
        [&] { rg_count = rg_line_count(run_command(rg)); });
    report(fmt::format("search {} '{}' ({} lines{})", what, pattern, ours_count,
               ours_count == rg_count ? ", same as rg" : fmt::format(", rg {} ** counts differ **", rg_count)),
        ours, "rg", floor, target);
}

// The same comparison held against a goal and a stretch goal, with no size limit on our side.
void compare_search_goal(fs::path const& root, std::string const& what, std::string const& pattern, double goal,
    double stretch)
{
    uint64_t ours_count = 0;
    uint64_t rg_count = 0;
    auto rg = "rg -i -c --no-messages " + quoted(pattern) + " " + quoted(root.string());
    uint64_t secrets = 0;
    auto [ours, floor] = interleaved_medians(
        k_runs,
        [&] {
            auto reply = run_command(search_call(root, pattern, 100'000'000));
            ours_count = our_total(reply);
            secrets = our_secrets(reply);
        },
        [&] { rg_count = rg_line_count(run_command(rg)); });
    // rg also reads the files we leave unread as secrets: fewer lines are then expected.
    auto counts = ours_count == rg_count ? std::string(", same as rg")
        : ours_count < rg_count && secrets > 0
        ? fmt::format(", rg {}, which also reads the {} secret files we leave unread", rg_count, secrets)
        : fmt::format(", rg {} ** counts differ **", rg_count);
    report_goal(
        fmt::format("search {} '{}' ({} lines{})", what, pattern, ours_count, counts), ours, "rg", floor, goal, stretch);
}

fs::path const k_cache = "/var/tmp/zv-bench";

// A tree shaped like the kernel's (about 60,000 source files of a few KB in nested folders,
// with its kinds of lines), for machines without Debian's kernel sources.
void generate_kernel_like_tree(fs::path const& root)
{
    std::vector<std::string> const lines { "\tif (!dev)\n", "\t\treturn -ENODEV;\n", "static int probe(struct device *dev)\n",
        "{\n", "}\n", " * Copyright (C) 2008 the authors\n", "#include <linux/module.h>\n",
        "\tspin_lock_irqsave(&priv->lock, flags);\n", "\tfor (i = 0; i < count; i++)\n", "\n" };
    for (int i = 0; i < 60'000; ++i) {
        std::string text;
        size_t target = 1'000 + static_cast<size_t>((i * 7919) % 16'000);
        for (size_t k = 0; text.size() < target; ++k)
            text += lines[(k * 31 + static_cast<size_t>(i)) % lines.size()];
        if (i % 7 == 0)
            text += "EXPORT_SYMBOL_GPL(probe_" + std::to_string(i) + ");\n";
        if (i % 997 == 0)
            text += "2.6.39\n";
        if (i % 4999 == 0)
            text += " * Université de Lorraine, école d'ingénieurs\n";
        write(root / fmt::format("d{:02}", i % 30) / fmt::format("s{:02}", (i / 30) % 20)
                / fmt::format("f{:05}.c", i),
            text);
    }
    write(root / ".gitignore", "*.o\n*.ko\n/vmlinux\n");
    run_command("git init -q " + quoted(root.string()));
}

// Debian's kernel sources when the package is installed (unpacked once into the bench's cache),
// else the generated tree; `which` says which.
fs::path kernel_tree(std::string& which)
{
    fs::path const tarball = "/usr/src/linux-source-6.1.tar.xz";
    if (fs::exists(tarball)) {
        auto tree = k_cache / "linux-source-6.1";
        if (!fs::exists(tree / ".git")) {
            fs::create_directories(k_cache);
            run_command("tar -xJf " + quoted(tarball.string()) + " -C " + quoted(k_cache.string()));
            // Debian's packaging appends rules that ignore the whole top level; the kernel's
            // own .gitignore ends before them.
            auto ignore = tree / ".gitignore";
            std::ifstream in(ignore);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (auto at = text.find("#\n# Debian packaging"); at != std::string::npos)
                write(ignore, text.substr(0, at));
            run_command("git init -q " + quoted(tree.string()));
        }
        which = "Debian's linux-source-6.1, " + tree.string();
        return tree;
    }
    auto tree = k_cache / "kernel-like";
    if (!fs::exists(tree / ".git"))
        generate_kernel_like_tree(tree);
    which = "a generated tree of the kernel's shape (linux-source-6.1 is not installed), " + tree.string();
    return tree;
}

// A long LibreOffice document: pages of prose in two and three columns, then long tables.
fs::path large_pdf()
{
    auto dir = k_cache / "pdf";
    auto pdf = dir / "large.pdf";
    if (fs::exists(pdf))
        return pdf;
    std::string body;
    std::vector<std::string> const words { "amont", "aval", "berge", "crue", "delta", "estuaire", "fleuve", "gué",
        "île", "lit", "méandre", "rive", "source", "torrent", "vallée" };
    for (int section = 0; section < 180; ++section) {
        body += fmt::format("<text:section text:style-name=\"{}\" text:name=\"S{}\">\n",
            section % 2 ? "Three" : "Two", section);
        for (int para = 0; para < 12; ++para) {
            body += "<text:p>";
            for (int w = 0; w < 90; ++w)
                body += words[static_cast<size_t>(section * 7 + para * 3 + w) % words.size()] + " ";
            body += "</text:p>\n";
        }
        body += "</text:section>\n";
    }
    body += "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"5\"/>\n";
    for (int row = 0; row < 12000; ++row)
        body += fmt::format("<table:table-row><table:table-cell><text:p>REF-{}</text:p></table:table-cell>"
                            "<table:table-cell><text:p>Produit {}</text:p></table:table-cell>"
                            "<table:table-cell><text:p>{}</text:p></table:table-cell>"
                            "<table:table-cell><text:p>{},50</text:p></table:table-cell>"
                            "<table:table-cell><text:p>Entrepôt {}</text:p></table:table-cell></table:table-row>\n",
            row, row, row * 3, row, "ABC"[row % 3]);
    body += "</table:table>\n";
    write(dir / "large.fodt", zv::test::fodt(body));
    run_command("cd " + quoted(dir.string()) + " && soffice --headless --norestore -env:UserInstallation=file://"
        + dir.string() + "/lo --convert-to pdf large.fodt >/dev/null 2>&1");
    return pdf;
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
    fmt::print("files: tree {}, median of {} runs (searches by turns with rg), whole processes, load {}\n",
        tree.string(), k_runs, load_average());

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

    // A kernel tree: a pattern with no plain run, a case-insensitive alternation outside ASCII,
    // and a plain word.
    std::string which;
    auto kernel = kernel_tree(which);
    fmt::print("files: kernel tree: {}, load {}\n", which, load_average());
    compare_search_goal(kernel, "kernel, no literal", "^\\d+\\.\\d+\\.\\d+$", 1.0, 0.8);
    compare_search_goal(kernel, "kernel, -i outside ASCII", "ÉCOLE|Université", 1.0, 0.8);
    compare_search_goal(kernel, "kernel, literal", "EXPORT_SYMBOL_GPL", 0.8, 0.8);
    compare_search_goal(kernel, "kernel, a script's class", "\\p{Greek}+", 1.0, 0.8);

    // One 99 MB file searched case-insensitively for words outside ASCII.
    auto large = fs::temp_directory_path() / "zv-files-bench-99mb";
    if (!fs::exists(large / "big.txt")) {
        std::string text;
        text.reserve(99'000'000);
        for (size_t n = 0; text.size() < 99'000'000; ++n)
            text += n % 20'000 == 0 ? "rapport de l'Université, école d'ingénieurs, ligne " + std::to_string(n) + "\n"
                                    : "an ordinary line of text in a very large log, entry " + std::to_string(n) + "\n";
        write(large / "big.txt", text);
    }
    compare_search_goal(large, "99 MB file, -i outside ASCII", "ÉCOLE|Université", 1.0, 0.8);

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
    compare_search_goal(single / "hits", "8 MB file, 50 hits", "needle", 1.0, 0.8);
    // The same search inside this process, beside rg's whole run: what the application pays,
    // which starts no process for it.
    zv::tools::SearchFilesArgs inside;
    inside.project_path = (single / "hits").string();
    inside.pattern = "needle";
    auto [in_process, rg_whole] = interleaved_medians(
        k_runs, [&] { (void)zv::tools::grep_files(inside); },
        [&] { run_command("rg -i -c needle " + quoted((single / "hits").string())); });
    report("8 MB file, 50 hits, searched in this process", in_process, "rg (whole process)", rg_whole, 1.0);

    // PDF text of a long document beside pdftotext, both whole processes writing the text.
    if (have_command("soffice") && have_command("pdftotext")) {
        auto pdf = large_pdf();
        if (fs::exists(pdf)) {
            nlohmann::json path = { { "path", pdf.string() } };
            auto ours_cmd = k_invoke + " pdf_extract_text " + quoted(path.dump()) + " >/dev/null 2>&1";
            auto theirs_cmd = "pdftotext -q " + quoted(pdf.string()) + " /dev/null";
            double ours_pdf = median_of(3, [&] { run_command(ours_cmd); });
            double theirs_pdf = median_of(3, [&] { run_command(theirs_cmd); });
            auto pages = run_command("pdfinfo " + quoted(pdf.string()) + " 2>/dev/null | sed -n 's/^Pages: *//p'");
            while (!pages.empty() && pages.back() == '\n')
                pages.pop_back();
            report_goal(fmt::format("pdf text, {} ({} pages)", pdf.filename().string(), pages), ours_pdf, "pdftotext",
                theirs_pdf, 1.0, 1.0);
            // Without zv-invoke's own start, which the application does not pay per call.
            double inside_pdf = median_of(3, [&] { (void)zv::tools::pdf_extract_text(pdf.string()); });
            report("pdf text, extracted in this process", inside_pdf, "pdftotext (whole process)", theirs_pdf, 1.0);
        } else {
            fmt::print("files: the large PDF could not be made by LibreOffice, pdf row skipped\n");
        }
    }
    return 0;
}
