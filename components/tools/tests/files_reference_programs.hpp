#pragma once
// The reference programs beside the file tools in tests: running them, and content search
// compared with rg on the same files.
#include <fs_permissions/deny_list.hpp>
#include <tools/files/file_search.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace zv::tools::testing {

inline std::string shell_quoted(std::string const& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Ran {
    int status;
    std::string out;
};

inline Ran run(std::string const& command)
{
    Ran r { -1, {} };
    FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command).c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        r.out.append(buf.data(), n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline bool have(char const* program) { return run(std::string("command -v ") + program + " >/dev/null").status == 0; }

inline std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

struct Query {
    char const* pattern; // empty: file-name mode
    char const* glob;
    bool case_sensitive;
};

// The folder names the search never enters and rg does; hidden ones need no rule, as rg skips
// hidden entries too. Exact and case-sensitive, as the search's own test is.
inline constexpr std::array<char const*, 5> k_skip_set_names { "dist", "build", "target", "__pycache__", "node_modules" };

// One search beside `rg` with the same flags: the count of matching lines, and every hit we
// show among rg's "path:line" answers. Listed disagreements, applied to rg's side so that the
// comparison holds whatever a machine's trees hold: the skip set's names (excluded by rg's
// globs), and secrets, which the search never reads (dropped from rg's answers by the
// deny-list's verdict). rg's -g glob overrides ignore files (an ignored file matching it is
// searched); our glob never brings back an ignored file, so under ignore rules a glob query
// finds at most what rg finds.
inline void compare_search(std::filesystem::path const& root, Query const& q, bool under_ignore_rules = false)
{
    SCOPED_TRACE(std::string("pattern '") + q.pattern + "' glob '" + q.glob + "' in " + root.string());
    SearchFilesArgs a;
    a.project_path = root.string();
    if (*q.pattern)
        a.pattern = q.pattern;
    if (*q.glob)
        a.glob = q.glob;
    a.case_sensitive = q.case_sensitive;
    a.max_file_bytes = 100'000'000;
    auto ours = grep_files(a);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_FALSE(ours->timed_out);

    std::string flags = std::string("--no-messages --no-config ") + (q.case_sensitive ? "-s " : "-i ");
    if (*q.glob)
        flags += (q.case_sensitive ? "--glob " : "--iglob ") + shell_quoted(q.glob) + " ";
    for (auto const* name : k_skip_set_names)
        flags += "--glob " + shell_quoted(std::string("!") + name) + " ";
    bool folder = std::filesystem::is_directory(root);
    auto const base = folder ? root : root.parent_path();
    auto secret = [&](std::string const& relative) { return fs_permissions::classify_sensitive_path(base / relative); };
    auto in = "cd " + shell_quoted((folder ? root : root.parent_path()).string()) + " && rg " + flags;
    auto target = folder ? std::string(" .") : " " + shell_quoted("./" + root.filename().string());
    std::set<std::string> theirs;
    std::set<std::string> theirs_stopped;
    if (*q.pattern) {
        auto rg = run(in + "-n --no-heading --with-filename -e " + shell_quoted(q.pattern) + target);
        constexpr std::string_view k_stopped = ": WARNING: stopped searching binary file after match";
        for (auto const& line : lines_of(rg.out)) {
            if (auto at = line.find(k_stopped); at != std::string::npos) {
                if (!secret(line.substr(2, at - 2)))
                    theirs_stopped.insert(line.substr(2, at - 2)); // "./path: WARNING: …"
                continue;
            }
            auto first = line.find(':');
            auto second = line.find(':', first + 1);
            if (!secret(line.substr(2, first - 2)))
                theirs.insert(line.substr(2, second - 2)); // "./path:line"
        }
    } else {
        // Listing leaves secret folders out, not secret files (it names them without reading).
        auto rg = run(in + "--files" + target);
        for (auto const& line : lines_of(rg.out))
            if (!fs_permissions::lies_in_secret_folder(base / line.substr(2)))
                theirs.insert(line.substr(2) + ":0");
    }
    if (under_ignore_rules && *q.glob)
        EXPECT_LE(ours->total_matches, theirs.size());
    else
        EXPECT_EQ(ours->total_matches, theirs.size());
    // With a pattern, hits without a line are the notes; the binary one names, as rg warns of
    // them, the files whose search stopped at a NUL byte after hits.
    std::vector<SearchHit> hits;
    std::set<std::string> ours_stopped;
    for (auto const& hit : ours->hits) {
        if (!*q.pattern || hit.line != 0) {
            hits.push_back(hit);
            continue;
        }
        if (hit.path.find("binaire(s)") == std::string::npos)
            continue;
        for (auto const& listed : lines_of(hit.content))
            if (listed.starts_with("  - "))
                ours_stopped.insert(listed.substr(4, listed.rfind(" (") - 4));
    }
    EXPECT_EQ(ours_stopped, theirs_stopped);
    for (auto const& hit : hits)
        EXPECT_TRUE(theirs.contains(hit.path + ":" + std::to_string(hit.line))) << hit.path << ":" << hit.line;
    if (*q.pattern && !(under_ignore_rules && *q.glob)) {
        EXPECT_EQ(hits.size(), std::min<size_t>(theirs.size(), 50));
    }
}

} // namespace zv::tools::testing
