#include <services/opener_rule.hpp>

#include <core/paths.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zv::services {

namespace fs = std::filesystem;

namespace {

    constexpr std::array k_runnable = { "desktop", "sh", "bash", "zsh", "fish", "ksh", "csh", "command", "tool", "run",
        "bin", "appimage", "exe", "msi", "com", "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "wsf", "js", "mjs", "cjs",
        "jse", "py", "pyw", "pyc", "pl", "rb", "php", "lua", "tcl", "jar", "apk", "deb", "rpm", "app", "scpt", "lnk",
        "url", "flatpakref", "snap", "elf", "so" };

    Result<void> refuse_unsafe_text(std::string const& path)
    {
        if (path.empty() || path.front() == '-')
            return make_error("Not allowed to open path " + path + " : un chemin ne commence pas par « - »");
        if (path.front() != '/')
            return make_error("Not allowed to open path " + path + " : chemin relatif");
        return {};
    }

    // Started without a shell, so a path can never become a command; reaped in the background.
    Result<void> run_opener(std::string const& target)
    {
        auto program = find_program_on_path("xdg-open");
        if (!program)
            return make_error("cannot start xdg-open: introuvable dans les dossiers absolus du PATH");
        std::vector<std::string> argv { program->string(), target };
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_t pid;
        if (int rc = ::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ); rc != 0)
            return make_error(fmt::format("cannot start xdg-open: {}", std::strerror(rc)));
        std::thread([pid] {
            int status;
            ::waitpid(pid, &status, 0);
        }).detach();
        return {};
    }

    Result<fs::path> folder_of(std::string const& path)
    {
        auto folder = fs::path(path).lexically_normal();
        if (folder.has_filename())
            folder = folder.parent_path();
        else
            folder = folder.parent_path().parent_path();
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            return make_error("Not allowed to reveal path " + path + " : dossier introuvable");
        return folder;
    }

} // namespace

bool has_runnable_extension(std::string_view name)
{
    auto slash = name.rfind('/');
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return false;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view known : k_runnable)
        if (ext == known)
            return true;
    return false;
}

Result<OpenWay> open_way(std::string const& path)
{
    TRY(refuse_unsafe_text(path));
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return OpenWay::reveal;
    if (S_ISDIR(st.st_mode))
        return OpenWay::open;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) || has_runnable_extension(path))
        return OpenWay::reveal;
    // A link's own name counts as well as its target's.
    std::error_code ec;
    auto target = fs::canonical(path, ec);
    if (!ec && has_runnable_extension(target.string()))
        return OpenWay::reveal;
    return OpenWay::open;
}

Result<OpenWay> open_path_safely(std::string const& path)
{
    auto way = TRY(open_way(path));
    if (way == OpenWay::reveal)
        TRY(reveal_path(path));
    else
        TRY(run_opener(fs::path(path).lexically_normal().string()));
    return way;
}

Result<void> reveal_path(std::string const& path)
{
    TRY(refuse_unsafe_text(path));
    return run_opener(TRY(folder_of(path)).string());
}

} // namespace zv::services
