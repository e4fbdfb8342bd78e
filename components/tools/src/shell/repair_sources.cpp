/*
 * Answers two questions about repair work: which repair branches a project has, and which shared
 * builds ran lately. The branch inventory asks git twice, first for the branches and then for the
 * worktrees, and joins both by branch name. The build record lives in memory only: a job's start
 * adds a row, its end restamps that row, and readers get copies, all under one mutex. Starts and
 * ends must carry the same job id, or the row stays at "started" until it ages out.
 */
#include <tools/shell/repair_sources.hpp>
#include <tools/shell/variant_worktrees.hpp>

#include <core/text.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // Age in seconds, counted from a row's last stamp. A row exactly 1800 s old still counts, one
    // of 1801 s does not; pruning and reading use the same test.
    constexpr int64_t k_build_window_s = 1800;
    // A runaway loop of builds cannot grow the record without end.
    constexpr size_t k_max_build_rows = 512;

    bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The views point into the caller's text, which must outlive them. A final newline adds no
    // empty line ("a\nb\n" gives two), while a blank line in the middle is kept as an empty view.
    std::vector<std::string_view> lines_of(std::string_view text)
    {
        std::vector<std::string_view> out;
        while (!text.empty()) {
            auto end = text.find('\n');
            out.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return out;
    }

    // The job id sits beside the row, not in it, so that an end can find its start while readers
    // get the row alone.
    struct BuildEntry {
        std::string job_id;
        SharedBuildRow row;
    };

    std::mutex g_builds_mutex;
    std::deque<BuildEntry> g_builds;

    int64_t now_s()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The caller holds g_builds_mutex. The whole deque is scanned for age because it is in order
    // of start, while an end moves a row's time forward in place; the front is therefore not
    // always the oldest stamp.
    void prune_locked(int64_t now)
    {
        std::erase_if(g_builds, [&](BuildEntry const& e) { return now - e.row.ts_unix > k_build_window_s; });
        while (g_builds.size() > k_max_build_rows)
            g_builds.pop_front();
    }

    // Takes the slot from the first assignment in the command text, with or without an opening
    // quote: KE_FIX_CALLER_SLOT='12' gives 12.
    std::optional<uint32_t> caller_slot(std::string_view command)
    {
        constexpr std::string_view key = "KE_FIX_CALLER_SLOT=";
        auto at = command.find(key);
        if (at == std::string_view::npos)
            return std::nullopt;
        auto rest = command.substr(at + key.size());
        if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"'))
            rest.remove_prefix(1);
        uint64_t value = 0;
        size_t n = 0;
        // Nine digits at most, so the value (999999999 at the highest) fits the uint32_t returned.
        while (n < rest.size() && n < 9 && is_digit(rest[n]))
            value = value * 10 + static_cast<uint64_t>(rest[n++] - '0');
        if (n == 0 || value == 0)
            return std::nullopt;
        return static_cast<uint32_t>(value);
    }

    // The first bytes of a regular file; a planted FIFO or device is not waited on.
    std::optional<std::string> small_regular_file(fs::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return std::nullopt;
        struct stat st { };
        std::optional<std::string> text;
        // The type is checked on the open descriptor, so the file examined is the one read. An
        // empty file gives an empty string, not nullopt.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::string buffer(1024, '\0');
            auto n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0)
                text = buffer.substr(0, static_cast<size_t>(n));
        }
        ::close(fd);
        return text;
    }

    std::string_view first_line(std::string_view text)
    {
        auto end = text.find_first_of("\r\n");
        return end == std::string_view::npos ? text : text.substr(0, end);
    }

    // The slot of the repair branch checked out in the worktree holding `folder`: its HEAD read
    // from the files (no git started on the project), "is/<slot>-…".
    std::optional<uint32_t> worktree_slot(fs::path folder)
    {
        std::error_code ec;
        // Climbs from the folder towards the root. The nearest .git decides: if it leads to no
        // repair branch the search ends there, rather than going on to an outer repository.
        for (int depth = 0; depth < 64 && !folder.empty(); ++depth) {
            auto dot_git = folder / ".git";
            auto status = fs::symlink_status(dot_git, ec);
            if (!ec && fs::exists(status)) {
                fs::path git_dir = dot_git;
                // In a linked worktree .git is a file whose line "gitdir: <path>" names the folder
                // holding HEAD; a relative path there counts from the worktree.
                if (fs::is_regular_file(status)) {
                    auto pointer = small_regular_file(dot_git);
                    auto line = pointer ? first_line(*pointer) : std::string_view {};
                    if (!line.starts_with("gitdir: "))
                        return std::nullopt;
                    git_dir = fs::path(std::string(line.substr(8)));
                    if (git_dir.is_relative())
                        git_dir = folder / git_dir;
                }
                auto head = small_regular_file(git_dir / "HEAD");
                auto line = head ? first_line(*head) : std::string_view {};
                constexpr std::string_view ref = "ref: refs/heads/";
                if (!line.starts_with(ref))
                    return std::nullopt;
                auto branch = line.substr(ref.size());
                if (!is_repair_branch(branch))
                    return std::nullopt;
                uint64_t value = 0;
                // Starts after "is/" and reads nine digits at most: "is/4-tabs-0a1b2c3d" gives 4.
                for (size_t i = 3; i < branch.size() && i < 12 && is_digit(branch[i]); ++i)
                    value = value * 10 + static_cast<uint64_t>(branch[i] - '0');
                if (value == 0)
                    return std::nullopt;
                return static_cast<uint32_t>(value);
            }
            // The root is its own parent, which ends the climb.
            auto parent = folder.parent_path();
            if (parent == folder)
                break;
            folder = parent;
        }
        return std::nullopt;
    }

} // namespace

// For "is/12-fix-tab-0a1b2c3d" the digits are "12", the tail is "fix-tab-0a1b2c3d" (16
// characters), its character 7 is the "-" and the last eight are hex. "is/12-0a1b2c3d" is refused,
// having no subject.
bool is_repair_branch(std::string_view branch)
{
    if (!branch.starts_with("is/"))
        return false;
    auto rest = branch.substr(3);
    size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits]))
        ++digits;
    if (digits == 0 || digits >= rest.size() || rest[digits] != '-')
        return false;
    auto tail = rest.substr(digits + 1);
    // A subject, a "-", then the eight hex digits of the fix.
    if (tail.size() < 10 || tail[tail.size() - 9] != '-')
        return false;
    auto id = tail.substr(tail.size() - 8);
    return std::all_of(id.begin(), id.end(), is_hex);
}

// Without a project, a work tree or an answer to the first git call the list is empty. When only
// the worktree call fails, the branches are still returned, without paths.
std::vector<RepairBranchRow> repair_branch_inventory(std::optional<std::string> const& project_path)
{
    if (!project_path || trim_ascii(*project_path).empty())
        return {};
    fs::path folder(*project_path);
    auto root = enclosing_work_tree(folder);
    if (!root)
        return {};
    auto branches = run_project_git(folder, { "for-each-ref", "--format=%(refname)%09%(objectname)", "refs/heads/is/" }, {}, root);
    if (!branches) {
        spdlog::info("[tools] repair inventory: {}", branches.error().message);
        return {};
    }
    std::vector<RepairBranchRow> rows;
    for (auto line : lines_of(*branches)) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos || !line.starts_with("refs/heads/"))
            continue;
        // 11 is the length of "refs/heads/", and the tab marks where the name ends.
        auto name = line.substr(11, tab - 11);
        if (!is_repair_branch(name))
            continue;
        rows.push_back({ std::string(name), std::nullopt, std::string(line.substr(tab + 1)) });
    }
    if (rows.empty())
        return rows;
    auto worktrees = run_project_git(folder, { "worktree", "list", "--porcelain" }, {}, root);
    if (!worktrees) {
        spdlog::info("[tools] repair inventory: {}", worktrees.error().message);
        return rows;
    }
    // Both carry over from line to line: git prints a block per worktree, with its path, then
    // HEAD, then the branch, so the branch line finds the other two filled in. A detached worktree
    // has no branch line and fills no row.
    std::string path;
    std::string head;
    for (auto line : lines_of(*worktrees)) {
        if (line.starts_with("worktree ")) {
            path = std::string(line.substr(9));
            // Cleared so that a block without a HEAD line cannot pass on the commit of the one
            // before.
            head.clear();
        } else if (line.starts_with("HEAD ")) {
            head = std::string(line.substr(5));
        } else if (line.starts_with("branch refs/heads/")) {
            auto name = line.substr(18);
            for (auto& row : rows)
                if (row.branch == name && !row.path) {
                    // The first worktree naming the branch wins, and its HEAD replaces the commit
                    // from the first listing.
                    row.path = path;
                    if (!head.empty())
                        row.head = head;
                }
        }
    }
    return rows;
}

// The script's name must stand as a word of its own: "bash /x/ke-fix-build.sh 3" matches,
// "my-ke-fix-build.sh" and "ke-fix-build.sh.bak" do not. Later occurrences are tried when an
// earlier one fails.
bool is_ke_fix_build_command(std::string_view command)
{
    constexpr std::string_view name = "ke-fix-build.sh";
    for (size_t at = command.find(name); at != std::string_view::npos; at = command.find(name, at + 1)) {
        bool before = at == 0 || std::string_view(" \t\n\r;&|(/").find(command[at - 1]) != std::string_view::npos;
        size_t end = at + name.size();
        bool after = end == command.size() || std::string_view(" \t\n\r;&\"").find(command[end]) != std::string_view::npos;
        if (before && after)
            return true;
    }
    return false;
}

void note_shell_job_started(std::string const& job_id, std::string_view command, std::filesystem::path const& cwd)
{
    if (!is_ke_fix_build_command(command))
        return;
    // A slot named in the command wins over the one read from the worktree. Both are worked out
    // before the lock, so file reads do not hold up other jobs.
    auto slot = caller_slot(command);
    if (!slot && !cwd.empty())
        slot = worktree_slot(cwd);
    std::lock_guard lock(g_builds_mutex);
    auto now = now_s();
    prune_locked(now);
    // A job id has one row at most: a reused id replaces its earlier build.
    std::erase_if(g_builds, [&](BuildEntry const& e) { return e.job_id == job_id; });
    g_builds.push_back({ job_id, { "ke-fix-build.sh", "started", slot, now } });
}

void note_shell_job_finished(std::string const& job_id)
{
    std::lock_guard lock(g_builds_mutex);
    auto now = now_s();
    // Restamped before pruning: a build started at 1000 and ended at 3000 would otherwise be
    // dropped here as 2000 s old. An unknown id, or a second end for the same job, changes
    // nothing.
    for (auto& e : g_builds)
        if (e.job_id == job_id && e.row.build_phase == "started") {
            e.row.build_phase = "finished";
            e.row.ts_unix = now;
        }
    prune_locked(now);
}

std::vector<SharedBuildRow> recent_shared_builds(int64_t now_unix_s)
{
    std::lock_guard lock(g_builds_mutex);
    std::vector<SharedBuildRow> out;
    // Filters by the caller's clock and erases nothing; rows come in order of start.
    for (auto const& e : g_builds)
        if (now_unix_s - e.row.ts_unix <= k_build_window_s)
            out.push_back(e.row);
    return out;
}

} // namespace zv::tools
