/*
 * Finds the shell that commands can run in and lists where one may be installed on Windows.
 * find_bash keeps the first success of locate_bash in g_bash for later calls, and the availability
 * and fallback checks build on it. The Windows candidate lists and usable_where_lines work on text
 * alone, so a path they return may not exist.
 */
#include <tools/shell/shell_discovery.hpp>

#include <core/paths.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace zv::tools {

namespace {

    std::mutex g_bash_mutex;
    std::optional<std::filesystem::path> g_bash;

    bool is_executable_file(std::filesystem::path const& path)
    {
        // The error code overload turns a missing or unreadable path into false instead of an
        // exception.
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
    }

    // Adds a backslash only where needed: "C:\Tools" and "C:\Tools\" both give "C:\Tools\Git" for
    // "Git". An empty base gets none.
    std::string join_windows(std::string base, std::string_view rest)
    {
        if (!base.empty() && base.back() != '\\' && base.back() != '/')
            base.push_back('\\');
        return base + std::string(rest);
    }

    std::string trim(std::string_view s)
    {
        auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos)
            return {};
        // The end index is inclusive, hence the + 1: " ab\r" has b = 1 and e = 2, so two
        // characters are kept.
        auto e = s.find_last_not_of(" \t\r\n");
        return std::string(s.substr(b, e - b + 1));
    }

} // namespace

std::optional<std::filesystem::path> locate_bash()
{
    // The shared lookup skips relative PATH entries: they name the current folder, which a project can fill.
    if (auto found = find_program_on_path("bash"))
        return found;
    for (char const* fixed : { "/usr/bin/bash", "/bin/bash" }) {
        if (is_executable_file(fixed))
            return std::filesystem::path(fixed);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_bash()
{
    {
        std::lock_guard lock(g_bash_mutex);
        if (g_bash)
            return g_bash;
    }
    // The search runs without the lock, so two threads may both do it; the first to store wins and
    // both return that path. A failure is not stored, so a bash installed later is found by the
    // next call.
    auto found = locate_bash();
    if (!found)
        return std::nullopt;
    std::lock_guard lock(g_bash_mutex);
    if (!g_bash)
        g_bash = found;
    return g_bash;
}

// Empty in every case, so detect_fallback_shell never names powershell here.
std::optional<std::filesystem::path> find_powershell() { return std::nullopt; }

Result<void> check_shell_available()
{
    if (find_bash() || find_powershell() || find_bash())
        return {};
    return make_error("bash_not_found: L'exécution de commandes nécessite Git for Windows (bash). Installez-le depuis "
                      "https://git-scm.com/download/win puis relancez la commande.");
}

std::optional<std::string> detect_fallback_shell()
{
    if (!find_bash() && find_powershell())
        return "powershell";
    return std::nullopt;
}

// Earlier entries are meant to be tried first. Unset variables are skipped, and two variables
// naming the same folder give duplicates, which stay in the list.
std::vector<std::string> windows_bash_candidates(EnvLookup const& env, std::optional<std::string> const& home)
{
    std::vector<std::string> out;
    for (char const* name : { "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)" }) {
        if (auto folder = env(name)) {
            out.push_back(join_windows(*folder, "Git\\bin\\bash.exe"));
            out.push_back(join_windows(*folder, "Git\\usr\\bin\\bash.exe"));
        }
    }
    if (auto local = env("LOCALAPPDATA"))
        out.push_back(join_windows(*local, "Programs\\Git\\bin\\bash.exe"));
    if (home)
        out.push_back(join_windows(*home, "scoop\\apps\\git\\current\\bin\\bash.exe"));
    return out;
}

std::vector<std::string> usable_where_lines(std::string_view where_output)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < where_output.size()) {
        auto end = where_output.find('\n', start);
        auto line
            = trim(where_output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // The lowercase copy serves the comparison only; the line is returned in its own case.
        // System32 holds the WSL launcher and WindowsApps the store aliases, neither being a Git
        // bash.
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!line.empty() && lower.find("system32") == std::string::npos
            && lower.find("windowsapps") == std::string::npos)
            out.push_back(line);
        // A last line without a newline has been handled by now, and end + 1 would wrap to 0 and
        // start over.
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> windows_powershell_candidates(EnvLookup const& env)
{
    std::vector<std::string> out;
    for (char const* name : { "ProgramFiles", "ProgramW6432" }) {
        if (auto folder = env(name))
            out.push_back(join_windows(*folder, "PowerShell\\7\\pwsh.exe"));
    }
    if (auto root = env("SystemRoot"))
        out.push_back(join_windows(*root, "System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    return out;
}

} // namespace zv::tools
