#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <linux/landlock.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    std::mutex g_mutex;
    std::optional<SandboxCapabilities> g_override;
    std::optional<std::filesystem::path> g_launcher;
    std::atomic<bool> g_warned_unconfined { false };

    SandboxCapabilities probe()
    {
        SandboxCapabilities caps;
        long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        caps.landlock_abi = abi > 0 ? static_cast<int>(abi) : 0;
        if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0) {
            std::ifstream actions("/proc/sys/kernel/seccomp/actions_avail");
            std::string text((std::istreambuf_iterator<char>(actions)), std::istreambuf_iterator<char>());
            caps.seccomp = text.find("errno") != std::string::npos;
        }
        return caps;
    }

} // namespace

SandboxCapabilities sandbox_capabilities()
{
    static SandboxCapabilities const probed = probe();
    std::lock_guard lock(g_mutex);
    return g_override.value_or(probed);
}

void override_sandbox_capabilities(std::optional<SandboxCapabilities> caps)
{
    std::lock_guard lock(g_mutex);
    g_override = caps;
}

void set_sandbox_launcher_path(std::filesystem::path path)
{
    std::lock_guard lock(g_mutex);
    g_launcher = std::move(path);
}

std::optional<std::filesystem::path> sandbox_launcher_path()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_launcher)
            return g_launcher;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    for (auto candidate :
        { exe.parent_path() / "zv-sandbox", exe.parent_path().parent_path() / "bin" / "zv-sandbox" }) {
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> git_worktrees_of(std::filesystem::path const& project)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    auto admin = project / ".git" / "worktrees";
    if (!std::filesystem::is_directory(admin, ec))
        return out;
    for (auto const& entry : std::filesystem::directory_iterator(admin, ec)) {
        std::ifstream in(entry.path() / "gitdir");
        std::string line;
        if (!std::getline(in, line) || line.empty())
            continue;
        auto dot_git = std::filesystem::path(line);
        if (dot_git.is_relative())
            dot_git = entry.path() / dot_git;
        auto tree = std::filesystem::canonical(dot_git.parent_path(), ec);
        if (!ec && std::filesystem::is_directory(tree, ec))
            out.push_back(tree);
    }
    return out;
}

Result<std::optional<SandboxPlan>> plan_sandbox(
    std::filesystem::path const& project, std::vector<std::filesystem::path> const& capture_files)
{
    auto caps = sandbox_capabilities();
    bool landlock_net = caps.landlock_abi >= 4;
    if (caps.landlock_abi == 0 && !caps.seccomp) {
        if (!g_warned_unconfined.exchange(true))
            spdlog::warn("[tools] sandbox indisponible : ce noyau n'offre ni Landlock ni seccomp, les commandes "
                         "s'exécutent sans confinement (sandbox_used false)");
        return std::optional<SandboxPlan> {};
    }
    auto launcher = sandbox_launcher_path();
    if (!launcher)
        return make_error("sandbox : lanceur zv-sandbox introuvable");

    SandboxPlan plan;
    plan.launcher = *launcher;
    plan.fs_landlock = caps.landlock_abi > 0;
    plan.net = landlock_net ? NetConfinement::landlock : caps.seccomp ? NetConfinement::seccomp : NetConfinement::none;
    static std::atomic<bool> warned_partial { false };
    if ((!plan.fs_landlock || plan.net == NetConfinement::none) && !warned_partial.exchange(true))
        spdlog::warn("[tools] sandbox partiel sur ce noyau : écritures {}, réseau {}",
            plan.fs_landlock ? "confinées" : "libres", plan.net == NetConfinement::none ? "libre" : "bloqué");

    std::error_code ec;
    auto root = std::filesystem::canonical(project, ec);
    plan.writable_dirs.push_back(ec ? project : root);
    for (auto& tree : git_worktrees_of(ec ? project : root))
        plan.writable_dirs.push_back(tree);
    plan.writable_dirs.push_back(TRY(sandbox_tmp_folder()));
    plan.writable_files = capture_files;
    return std::optional<SandboxPlan> { std::move(plan) };
}

std::vector<std::string> sandbox_launcher_args(
    SandboxPlan const& plan, std::string const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> out;
    if (plan.fs_landlock) {
        out.push_back("--fs");
        for (auto const& dir : plan.writable_dirs) {
            out.push_back("--write");
            out.push_back(dir.string());
        }
        for (auto const& file : plan.writable_files) {
            out.push_back("--write-file");
            out.push_back(file.string());
        }
    }
    out.push_back("--net");
    out.push_back(plan.net == NetConfinement::landlock ? "landlock"
            : plan.net == NetConfinement::seccomp      ? "seccomp"
                                                       : "none");
    out.push_back("--");
    out.push_back(program);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

} // namespace zv::tools
