// What the repository seal costs a confined command: a git commit in a project of 10,000 files
// with two submodules, its seal held by the mount layer and by the launcher's supervisor, beside
// the same commit unconfined; then the check of the repositories below the project that runs
// after every confined command, with its index unchanged and rewritten, beside a confined `true`.
#include <bench_support.hpp>

#include <tools/shell/exec.hpp>
#include <tools/shell/nested_repositories.hpp>
#include <tools/shell/sandbox.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zv::bench;
using namespace zv::tools;

namespace {

// A confined commit starts a few more processes (bubblewrap, the launcher) than the unconfined one.
constexpr double k_commit_goal = 1.5;
// The seal and the check of the repositories below the project, on top of a confined command.
constexpr double k_seal_goal = 1.5;
// The check after a command against a whole confined command.
constexpr double k_check_goal = 0.05;
constexpr double k_check_rewritten_goal = 0.25;

void write(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

BashArgs in(fs::path const& project, std::string command)
{
    BashArgs a;
    a.project_path = project.string();
    a.command = std::move(command);
    a.timeout_ms = 120'000;
    return a;
}

bool ok(zv::Result<BashResult> const& r) { return r && r->exit_code == 0; }

} // namespace

int main(int argc, char** argv)
{
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zv-shell-bench";
    std::error_code ec;
    fs::remove_all(base, ec);
    auto home = base / "home";
    auto project = base / "project";
    write(home / ".gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.com\n");
    ::setenv("HOME", home.c_str(), 1);
    set_sandbox_launcher_path(fs::path(ZV_BIN_DIR) / "zv-sandbox");
    auto caps = sandbox_capabilities();
    if (!caps.bwrap && caps.landlock_abi == 0) {
        fmt::print("shell: no confinement on this machine, skipped\n");
        return 0;
    }
    for (int i = 0; i < 10'000; ++i)
        write(project / fmt::format("d{:02}", i / 100) / fmt::format("f{:05}.txt", i), fmt::format("line {}\n", i));
    auto library = base / "library";
    if (!ok(run_bash_process(in(project, "git init -q && git add -A && git commit -qm init && git init -q " + library.string()
            + " && git -C " + library.string() + " commit -q --allow-empty -m lib && for s in a b; do git -c "
              "protocol.file.allow=always submodule -q add "
            + library.string() + " lib-$s; done && git commit -qm libs")))) {
        fmt::print("shell: the project could not be made, skipped\n");
        return 0;
    }
    fmt::print("shell: project of 10,000 files and 2 submodules, median of {} runs by turns\n", k_runs);
    // The spans' and the sandbox's own lines would come between the figures.
    (void)std::freopen("/dev/null", "w", stderr);

    int n = 0;
    auto commit = [&] { return "echo " + std::to_string(++n) + " >> d00/f00000.txt && git add -A && git commit -qm c"; };
    auto confined_commit = [&] { (void)exec_bash(in(project, commit())); };
    auto free_commit = [&] { (void)run_bash_process(in(project, commit())); };
    auto [mounts, floor] = interleaved_medians(k_runs, confined_commit, free_commit);
    report("git commit confined, seal held by the mount layer", mounts, "unconfined", floor, k_commit_goal);
    if (caps.bwrap) {
        auto supervised = caps;
        supervised.bwrap.reset();
        override_sandbox_capabilities(supervised);
        auto [guard, free] = interleaved_medians(k_runs, confined_commit, free_commit);
        report(caps.seal_guard ? "git commit confined, seal held by the supervisor" : "git commit confined without the mount layer",
            guard, "unconfined", free, k_commit_goal);
        override_sandbox_capabilities(std::nullopt);
    }

    // The check alone: what every confined command pays before and after its run.
    auto confined_true = [&] { (void)exec_bash(in(project, "true")); };
    auto check = [&] {
        auto nested = NestedRepositories::watch({ project });
        (void)nested.refuse_new(project);
    };
    auto [unchanged, whole] = interleaved_medians(k_runs, check, confined_true);
    report("repository check of a command, index unchanged", unchanged, "confined true", whole, k_check_goal);
    auto rewritten_check = [&] {
        fs::last_write_time(project / ".git/index", fs::file_time_type::clock::now());
        check();
    };
    auto [rewritten, whole_again] = interleaved_medians(k_runs, rewritten_check, confined_true);
    report("repository check of a command, index rewritten (10,000 entries)", rewritten, "confined true", whole_again,
        k_check_rewritten_goal);
    // The seal's whole share of a confined command: the same `true` in a project without a repository.
    auto plain = base / "plain";
    fs::create_directories(plain);
    auto [sealed, bare] = interleaved_medians(
        k_runs, confined_true, [&] { (void)exec_bash(in(plain, "true")); });
    report("confined true in the repository, seal and check included", sealed, "in a plain folder", bare, k_seal_goal);
    fs::remove_all(base, ec);
    return 0;
}
