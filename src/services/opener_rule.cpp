#include <services/opener_rule.hpp>

#include <core/beneath.hpp>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <fs_permissions/deny_list.hpp>
#include <tools/shell/confined_runs.hpp>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

    // While a confined command of an overlapping project runs, the opener waits this long for it
    // to end before it shows a folder; and it keeps the project held until the opener program has
    // taken its argument, at most this long.
    constexpr auto k_hold_wait = std::chrono::seconds(5);
    constexpr auto k_hold_after_start = std::chrono::seconds(10);

    using Hold = std::unique_ptr<tools::RepositoryHold>;

    // Started without a shell, so a path can never become a command; reaped in the background.
    // The hold, when there is one, lasts until the opener program has ended (bounded).
    Result<void> run_opener(std::string const& target, Hold hold)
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
        std::thread([pid, hold = std::move(hold)]() mutable {
            int status;
            auto until = std::chrono::steady_clock::now() + k_hold_after_start;
            while (hold && std::chrono::steady_clock::now() < until) {
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            hold.reset();
            ::waitpid(pid, &status, 0);
        }).detach();
        return {};
    }

    fs::path parent_folder(std::string const& path)
    {
        auto folder = fs::path(path).lexically_normal();
        if (folder.has_filename())
            return folder.parent_path();
        return folder.parent_path().parent_path();
    }

    Result<fs::path> folder_of(std::string const& path)
    {
        auto folder = parent_folder(path);
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            return make_error("Not allowed to reveal path " + path + " : dossier introuvable");
        return folder;
    }

    // What the path names now, links followed as the desktop would follow them, judged by the
    // object itself: its type, its run bits, and the extensions of both its names. `object` is
    // where it lies, without any link.
    struct Judged {
        zv::fs::UniqueFd fd; // none when nothing is there
        struct stat st { };
        fs::path object;
        bool runnable { false };
    };

    Result<Judged> judge(std::string const& path, char const* verb)
    {
        auto refused = [&](char const* why) { return make_error(fmt::format("Not allowed to {} path {} : {}", verb, path, why)); };
        if (fs_permissions::classify_sensitive_path(fs::path(path).lexically_normal()))
            return refused("chemin protégé");
        Judged j;
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return j;
        j.fd = zv::fs::UniqueFd(fd);
        std::error_code ec;
        j.object = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (ec || ::fstat(fd, &j.st) != 0)
            return refused("objet illisible");
        if (fs_permissions::classify_sensitive_path(j.object))
            return refused("chemin protégé");
        // A link's own name counts as well as its target's.
        j.runnable = !S_ISDIR(j.st.st_mode)
            && (!S_ISREG(j.st.st_mode) || (j.st.st_mode & 0111) || has_runnable_extension(path)
                || has_runnable_extension(j.object.string()));
        return j;
    }

    // The place handed on for a judged path: the object itself when it is opened, else the
    // folder holding it (the path's own folder when nothing is there), all without a link.
    Result<fs::path> place_of(Judged const& j, std::string const& path, bool open)
    {
        if (j.fd && open)
            return j.object;
        if (j.fd)
            return j.object.parent_path();
        auto folder = TRY(folder_of(path));
        std::error_code ec;
        auto canonical = fs::canonical(folder, ec);
        if (ec)
            return make_error("Not allowed to reveal path " + path + " : dossier introuvable");
        return canonical;
    }

    // Copies left by an earlier run of the app (one that ended before removing them) go after this long.
    constexpr auto k_leftover_age = std::chrono::hours(1);

    // The private copies handed on and not yet removed, each with the place it was judged at.
    // One thread, made while copies are waiting and ended when none is left, removes each once
    // no confined command of an overlapping project runs.
    class PendingCopies {
    public:
        void add(fs::path folder, fs::path place, std::chrono::steady_clock::time_point not_before)
        {
            std::lock_guard lock(m_mutex);
            m_copies.push_back({ std::move(folder), std::move(place), not_before });
            if (!m_reaping) {
                m_reaping = true;
                std::thread([this] { reap(); }).detach();
            }
        }
        bool pending(fs::path const& folder)
        {
            std::lock_guard lock(m_mutex);
            for (auto const& c : m_copies)
                if (c.folder == folder)
                    return true;
            return false;
        }

    private:
        struct Copy {
            fs::path folder;
            fs::path place;
            std::chrono::steady_clock::time_point not_before;
        };

        void reap()
        {
            set_current_thread_name("opener-copies");
            while (true) {
                std::vector<Copy> due;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_copies.empty()) {
                        m_reaping = false;
                        return;
                    }
                    due = m_copies;
                }
                auto const now = std::chrono::steady_clock::now();
                for (auto const& copy : due) {
                    // Taken and let go at once: it is had only while no confined command runs there.
                    if (now < copy.not_before || !tools::hold_resolved_places({ copy.place }, std::chrono::milliseconds(0)))
                        continue;
                    std::error_code ec;
                    fs::remove_all(copy.folder, ec);
                    std::lock_guard lock(m_mutex);
                    std::erase_if(m_copies, [&](Copy const& c) { return c.folder == copy.folder; });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }

        std::mutex m_mutex;
        std::vector<Copy> m_copies;
        bool m_reaping { false };
    };

    PendingCopies& pending_copies()
    {
        static PendingCopies* copies = new PendingCopies; // outlives the detached thread that reaps it
        return *copies;
    }

    std::string size_text(uint64_t bytes)
    {
        if (bytes % (1u << 20) == 0)
            return fmt::format("{} Mio", bytes >> 20);
        return fmt::format("{} octets", bytes);
    }

    Error too_large(std::string const& path, uint64_t max_bytes)
    {
        return Error { fmt::format("Not allowed to open path {} : fichier trop gros pour en faire une copie privée "
                                   "pendant qu'une commande confinée du projet tourne (plus de {}) ; réessaie quand "
                                   "elle sera finie",
            path, size_text(max_bytes)) };
    }

    void sweep_leftovers(fs::path const& folder)
    {
        std::error_code ec;
        auto const now = fs::file_time_type::clock::now();
        for (auto const& old : fs::directory_iterator(folder, ec)) {
            std::error_code age_ec;
            auto when = fs::last_write_time(old.path(), age_ec);
            if (!age_ec && now - when > k_leftover_age && !pending_copies().pending(old.path()))
                fs::remove_all(old.path(), age_ec);
        }
    }

    // A read-only copy of the judged file in a folder of the app's own, which no confined
    // command can reach, so the name handed on stays what was judged. Bounded in size; removed
    // again once the confined commands of its place have ended.
    Result<fs::path> private_copy(Judged const& file, std::string const& path, fs::path const& place, PrivateCopies const& copies)
    {
        if (static_cast<uint64_t>(file.st.st_size) > copies.max_bytes)
            return std::unexpected(too_large(path, copies.max_bytes));
        auto cannot = [&](int err) {
            return make_error(fmt::format("Not allowed to open path {} : copie impossible ({})", path, std::strerror(err)));
        };
        std::error_code ec;
        fs::create_directories(copies.folder, ec);
        ::chmod(copies.folder.c_str(), 0700);
        sweep_leftovers(copies.folder);
        std::string templ = (copies.folder / "XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            return cannot(errno);
        fs::path const folder(templ);
        // Whatever ends the copy early, nothing of it is left behind.
        struct Unfinished {
            fs::path folder;
            bool kept { false };
            ~Unfinished()
            {
                std::error_code ec;
                if (!kept)
                    fs::remove_all(folder, ec);
            }
        } unfinished { folder };
        auto target = folder / fs::path(path).filename();
        zv::fs::UniqueFd in(::open(("/proc/self/fd/" + std::to_string(file.fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            return cannot(errno);
        zv::fs::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return cannot(errno);
        // Counted as read: a file still growing is bounded all the same.
        if (auto copied = zv::fs::copy_contents(in.get(), out.get(), copies.max_bytes); !copied)
            return copied.error() == EFBIG ? std::unexpected(too_large(path, copies.max_bytes)) : cannot(copied.error());
        ::fchmod(out.get(), 0444);
        unfinished.kept = true;
        pending_copies().add(folder, place, std::chrono::steady_clock::now() + copies.handover);
        return target;
    }

    // Held: no confined command of a project overlapping `place` runs until released.
    Result<Hold> hold_place(fs::path const& place, std::chrono::milliseconds wait, std::string const& path, char const* verb)
    {
        auto hold = tools::hold_resolved_places({ place }, wait);
        if (!hold)
            return make_error(fmt::format("Not allowed to {} path {} : une commande confinée du projet tourne encore "
                                          "et pourrait changer ce dossier ; réessaie quand elle sera finie",
                verb, path));
        return std::move(*hold);
    }

    // The place, under the hold, opened without following any link: a link planted there before
    // the hold was taken is refused rather than handed on.
    Result<Judged> judge_held(fs::path const& place, std::string const& path, char const* verb)
    {
        auto fd = zv::fs::open_nofollow(place, O_PATH);
        if (!fd)
            return make_error(fmt::format("Not allowed to {} path {} : le chemin a changé ({})", verb, path,
                std::strerror(fd.error())));
        Judged j;
        j.fd = std::move(*fd);
        j.object = place;
        if (::fstat(j.fd.get(), &j.st) != 0)
            return make_error(fmt::format("Not allowed to {} path {} : objet illisible", verb, path));
        j.runnable = !S_ISDIR(j.st.st_mode)
            && (!S_ISREG(j.st.st_mode) || (j.st.st_mode & 0111) || has_runnable_extension(place.string()));
        return j;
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
    auto judged = TRY(judge(path, "open"));
    if (!judged.fd || judged.runnable)
        return OpenWay::reveal;
    return OpenWay::open;
}

Result<OpenWay> open_path_safely(std::string const& path, PrivateCopies const& copies)
{
    TRY(refuse_unsafe_text(path));
    auto judged = TRY(judge(path, "open"));
    bool open = judged.fd && !judged.runnable;
    auto place = TRY(place_of(judged, path, open));
    // Nothing of a project can change while it is held; a file judged while a confined command
    // runs there is handed on as a private copy of what was judged instead.
    auto hold = hold_place(place, std::chrono::milliseconds(0), path, "open");
    if (!hold && open && S_ISREG(judged.st.st_mode)) {
        TRY(run_opener(TRY(private_copy(judged, path, place, copies)).string(), nullptr));
        return OpenWay::open;
    }
    if (!hold)
        hold = TRY(hold_place(place, k_hold_wait, path, "open"));
    // Judged again under the hold, at the place itself and without following a link: what is
    // handed on is what was judged.
    auto now = TRY(judge_held(place, path, "open"));
    if (!open || now.runnable) {
        auto folder = open ? place.parent_path() : place;
        TRY(judge_held(folder, path, "open"));
        TRY(run_opener(folder.string(), std::move(*hold)));
        return OpenWay::reveal;
    }
    TRY(run_opener(place.string(), std::move(*hold)));
    return OpenWay::open;
}

Result<void> reveal_path(std::string const& path)
{
    TRY(refuse_unsafe_text(path));
    auto judged = TRY(judge(path, "reveal"));
    auto place = TRY(place_of(judged, path, false));
    auto hold = TRY(hold_place(place, k_hold_wait, path, "reveal"));
    auto now = TRY(judge_held(place, path, "reveal"));
    if (!S_ISDIR(now.st.st_mode))
        return make_error("Not allowed to reveal path " + path + " : dossier introuvable");
    return run_opener(place.string(), std::move(hold));
}

} // namespace zv::services
