#include <tools/shell/git_view.hpp>

#include <array>
#include <fstream>
#include <sys/stat.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    constexpr std::array k_transports = { "ext", "fd", "file", "git", "ssh", "git+ssh", "ssh+git", "http", "https",
        "ftp", "ftps" };

    bool present(fs::path const& path)
    {
        struct stat st { };
        return ::lstat(path.c_str(), &st) == 0;
    }

    // The one line of a `gitdir:` or `commondir` file, made absolute against `base`.
    Result<fs::path> named_folder(fs::path const& file, std::string_view prefix, fs::path const& base)
    {
        std::ifstream in(file);
        std::string line;
        if (!std::getline(in, line) || !line.starts_with(prefix))
            return make_error("dépôt git illisible : " + file.string());
        line.erase(0, prefix.size());
        auto first = line.find_first_not_of(" \t");
        auto last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos)
            return make_error("dépôt git illisible : " + file.string());
        fs::path named = line.substr(first, last - first + 1);
        if (named.is_relative())
            named = base / named;
        std::error_code ec;
        auto canonical = fs::canonical(named, ec);
        if (ec || !fs::is_directory(canonical, ec))
            return make_error("dépôt git illisible : " + file.string() + " nomme " + named.string());
        return canonical;
    }

    Result<void> refuse_commondir(fs::path const& git_dir)
    {
        // One naming the repository itself (the stand-in held while confined commands run) sends
        // git nowhere else.
        std::error_code ec;
        if (auto named = named_folder(git_dir / "commondir", "", git_dir); named && *named == fs::canonical(git_dir, ec))
            return {};
        if (present(git_dir / "commondir"))
            return make_error("dépôt refusé : " + (git_dir / "commondir").string()
                + " dans le dépôt principal (git y prendrait sa configuration ailleurs)");
        return {};
    }

} // namespace

Result<GitView> pin_git_view(fs::path const& folder)
{
    std::error_code ec;
    auto start = fs::canonical(folder, ec);
    if (ec)
        return make_error("dossier introuvable : " + folder.string());
    for (auto at = start;; at = at.parent_path()) {
        auto dot_git = at / ".git";
        struct stat st { };
        if (::lstat(dot_git.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return make_error("dépôt refusé : " + dot_git.string() + " est un lien");
            if (S_ISDIR(st.st_mode)) {
                TRY(refuse_commondir(dot_git));
                return GitView { at, dot_git, dot_git };
            }
            if (!S_ISREG(st.st_mode))
                return make_error("dépôt git illisible : " + dot_git.string());
            auto git_dir = TRY(named_folder(dot_git, "gitdir:", at));
            auto common = git_dir;
            if (present(git_dir / "commondir")) {
                common = TRY(named_folder(git_dir / "commondir", "", git_dir));
                TRY(refuse_commondir(common));
            }
            return GitView { at, git_dir, common };
        }
        if (at == at.parent_path())
            return make_error("pas un dépôt git : " + start.string());
    }
}

std::vector<std::pair<std::string, std::string>> git_view_env(GitView const& view, std::string_view allowed)
{
    return { { "GIT_DIR", view.git_dir.string() }, { "GIT_COMMON_DIR", view.common_dir.string() },
        { "GIT_WORK_TREE", view.work_tree.string() }, { "GIT_ALLOW_PROTOCOL", std::string(allowed) } };
}

std::vector<std::string> git_view_env_removed()
{
    return { "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE",
        "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXEC_PATH", "GIT_TEMPLATE_DIR" };
}

std::vector<std::string> git_protocol_overrides(std::string_view allowed)
{
    std::vector<std::string> out { "-c", "protocol.allow=never" };
    for (std::string_view name : k_transports)
        if (name != allowed)
            out.insert(out.end(), { "-c", "protocol." + std::string(name) + ".allow=never" });
    if (!allowed.empty())
        out.insert(out.end(), { "-c", "protocol." + std::string(allowed) + ".allow=always" });
    return out;
}

} // namespace zv::tools
