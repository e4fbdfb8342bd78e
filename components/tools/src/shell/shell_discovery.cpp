#include <tools/shell/shell_discovery.hpp>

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
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
    }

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
        auto e = s.find_last_not_of(" \t\r\n");
        return std::string(s.substr(b, e - b + 1));
    }

} // namespace

std::optional<std::filesystem::path> bash_on_path(std::string_view path_value)
{
    size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        auto entry = path_value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!entry.empty()) {
            auto candidate = std::filesystem::path(entry) / "bash";
            if (is_executable_file(candidate))
                return candidate;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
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
    std::optional<std::filesystem::path> found;
    if (char const* path = std::getenv("PATH"))
        found = bash_on_path(path);
    for (char const* fixed : { "/usr/bin/bash", "/bin/bash" }) {
        if (!found && is_executable_file(fixed))
            found = fixed;
    }
    if (!found)
        return std::nullopt;
    std::lock_guard lock(g_bash_mutex);
    if (!g_bash)
        g_bash = found;
    return g_bash;
}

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
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!line.empty() && lower.find("system32") == std::string::npos
            && lower.find("windowsapps") == std::string::npos)
            out.push_back(line);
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
