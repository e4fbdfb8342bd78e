#include <os_ui/welcome_copy.hpp>

#include <core/beneath.hpp>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <fs_permissions/deny_list.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zv::os_ui {

namespace fs = std::filesystem;

namespace {

    constexpr size_t k_max_picked = 64;
    constexpr size_t k_max_made = 200;

    std::mutex g_picked_mutex;
    std::vector<ChosenFolder> g_picked;

    bool valid_dir_name(std::string const& name)
    {
        return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos
            && name.find("..") == std::string::npos;
    }

    Error failed(int err) { return Error { std::string("copie échouée : ") + std::strerror(err) }; }
    Error refused(std::string const& why) { return Error { "copie échouée : " + why }; }

    fs::path normal(fs::path const& path)
    {
        auto out = path.lexically_normal();
        return out.has_filename() || out == out.root_path() ? out : out.parent_path();
    }

    std::optional<fs::path> real_path_of(int fd)
    {
        std::error_code ec;
        auto real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (ec)
            return std::nullopt;
        return real;
    }

    // ---- which folders earlier copies made ----

    // A folder by its identity, its birth time included: a folder made later in its place may
    // get its inode number again, never its birth time.
    struct Made {
        uint64_t dev { 0 };
        uint64_t ino { 0 };
        int64_t born_s { 0 };
        uint32_t born_ns { 0 };
    };

    std::expected<Made, int> identity_of(int fd)
    {
        struct statx st;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0)
            return std::unexpected(errno);
        Made made { ::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0, 0 };
        if (st.stx_mask & STATX_BTIME) {
            made.born_s = st.stx_btime.tv_sec;
            made.born_ns = st.stx_btime.tv_nsec;
        }
        return made;
    }

    nlohmann::json read_made(fs::path const& record)
    {
        auto text = zv::fs::read_file(record);
        if (!text)
            return nlohmann::json::array();
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("copies") || !parsed["copies"].is_array())
            return nlohmann::json::array();
        return parsed["copies"];
    }

    bool made_before(fs::path const& record, Made const& folder)
    {
        for (auto const& entry : read_made(record))
            if (entry.is_object() && entry.value("dev", uint64_t(0)) == folder.dev
                && entry.value("ino", uint64_t(0)) == folder.ino && entry.value("born_s", int64_t(0)) == folder.born_s
                && entry.value("born_ns", uint32_t(0)) == folder.born_ns)
                return true;
        return false;
    }

    Result<void> note_made(fs::path const& record, Made const& folder, fs::path const& path)
    {
        auto copies = read_made(record);
        copies.push_back({ { "dev", folder.dev }, { "ino", folder.ino }, { "born_s", folder.born_s },
            { "born_ns", folder.born_ns }, { "path", path.string() } });
        while (copies.size() > k_max_made)
            copies.erase(copies.begin());
        auto text = nlohmann::json { { "copies", copies } }.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (auto folder = zv::fs::create_dirs(record.parent_path(), 0700); !folder)
            return std::unexpected(refused(folder.error().message));
        if (auto written = zv::fs::atomic_write(record, text, 0600); !written)
            return std::unexpected(refused(written.error().message));
        return {};
    }

    // ---- the destination ----

    ChosenFolder const* chosen_entry(WelcomeCopyPlaces const& places, fs::path const& text)
    {
        // The latest choice of a name is the one that holds.
        for (auto it = places.chosen.rbegin(); it != places.chosen.rend(); ++it)
            if (it->text == text)
                return &*it;
        return nullptr;
    }

    // The chosen parent held open, its missing folders made beneath the deepest one there is;
    // refused when its place is no longer the one chosen (a link swapped meanwhile).
    Result<zv::fs::UniqueFd> open_chosen_parent(ChosenFolder const& chosen)
    {
        fs::path existing = chosen.text;
        fs::path rest;
        zv::fs::UniqueFd held;
        while (true) {
            held = zv::fs::UniqueFd(::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (held)
                break;
            if (errno != ENOENT || existing == existing.root_path())
                return std::unexpected(failed(errno));
            rest = rest.empty() ? existing.filename() : existing.filename() / rest;
            existing = existing.parent_path();
        }
        auto parent = zv::fs::open_dir_beneath(held.get(), rest, true, 0755);
        if (!parent)
            return std::unexpected(failed(parent.error()));
        auto real = real_path_of(parent->get());
        if (!real || *real != chosen.real)
            return std::unexpected(refused("le dossier choisi a changé depuis qu'il a été choisi : " + chosen.text.string()));
        return std::move(*parent);
    }

    // `<parent>/<name>` for the copy: made now, or an earlier copy's folder; anything else that
    // stands there (the user's own folder, a link, a file) is refused.
    Result<zv::fs::UniqueFd> open_destination(
        int parent, std::string const& name, fs::path const& dest, fs::path const& made_record)
    {
        bool const fresh = ::mkdirat(parent, name.c_str(), 0755) == 0;
        if (!fresh && errno != EEXIST)
            return std::unexpected(failed(errno));
        auto exists_already = [&] { return refused(dest.string() + " existe déjà et n'est pas une copie du projet d'accueil"); };
        auto folder = zv::fs::open_beneath(parent, name, O_RDONLY | O_DIRECTORY);
        if (!folder)
            return std::unexpected(fresh ? failed(folder.error()) : exists_already());
        auto made = identity_of(folder->get());
        if (!made)
            return std::unexpected(failed(made.error()));
        if (fresh) {
            // A folder left unrecorded could never be copied into again: it goes.
            if (auto noted = note_made(made_record, *made, dest); !noted) {
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
                return std::unexpected(noted.error());
            }
        } else if (!made_before(made_record, *made))
            return std::unexpected(exists_already());
        return std::move(*folder);
    }

    // ---- the copy, folder by folder, each held open ----

    std::expected<void, int> copy_entry(int from, int to, std::string const& name, struct stat const& st);

    std::expected<void, int> copy_dir_recursive(int from, int to)
    {
        int listing = ::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return std::unexpected(errno);
        DIR* dir = ::fdopendir(listing);
        if (!dir) {
            int err = errno;
            ::close(listing);
            return std::unexpected(err);
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
        while (true) {
            errno = 0;
            auto* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    return std::unexpected(errno);
                return {};
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(errno);
            if (auto copied = copy_entry(from, to, name, st); !copied)
                return copied;
        }
    }

    std::expected<void, int> copy_entry(int from, int to, std::string const& name, struct stat const& st)
    {
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(to, name.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(errno);
            auto into = zv::fs::open_beneath(to, name, O_RDONLY | O_DIRECTORY);
            if (!into)
                return std::unexpected(into.error());
            zv::fs::UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!source)
                return std::unexpected(errno);
            return copy_dir_recursive(source.get(), into->get());
        }
        // Whatever stands at the name and is not a folder gives way: a link there is replaced,
        // never written through.
        struct stat there;
        if (::fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode)
            && ::unlinkat(to, name.c_str(), 0) != 0)
            return std::unexpected(errno);
        if (S_ISLNK(st.st_mode)) {
            std::string target(PATH_MAX, '\0');
            auto n = ::readlinkat(from, name.c_str(), target.data(), target.size());
            if (n < 0)
                return std::unexpected(errno);
            target.resize(static_cast<size_t>(n));
            if (::symlinkat(target.c_str(), to, name.c_str()) != 0)
                return std::unexpected(errno);
            return {};
        }
        if (!S_ISREG(st.st_mode))
            return std::unexpected(ENOTSUP);
        zv::fs::UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in)
            return std::unexpected(errno);
        zv::fs::UniqueFd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return std::unexpected(errno);
        if (auto copied = zv::fs::copy_contents(in.get(), out.get()); !copied)
            return std::unexpected(copied.error());
        if (::fchmod(out.get(), st.st_mode & 07777) != 0)
            return std::unexpected(errno);
        return {};
    }

    // The welcome project's folder, itself no link.
    Result<zv::fs::UniqueFd> open_source(fs::path const& source)
    {
        auto missing = [&] { return make_error("projet d'accueil introuvable : " + source.string()); };
        auto parent = zv::fs::open_dir_fixed_links(source.parent_path());
        if (!parent)
            return missing();
        zv::fs::UniqueFd folder(
            ::openat(parent->get(), source.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            return missing();
        return folder;
    }

} // namespace

void note_picked_folder(fs::path const& folder)
{
    if (!folder.is_absolute())
        return;
    auto chosen = chosen_now(folder);
    std::lock_guard lock(g_picked_mutex);
    g_picked.push_back(std::move(chosen));
    if (g_picked.size() > k_max_picked)
        g_picked.erase(g_picked.begin());
}

std::vector<ChosenFolder> picked_folders()
{
    std::lock_guard lock(g_picked_mutex);
    return g_picked;
}

ChosenFolder chosen_now(fs::path const& folder)
{
    auto text = normal(folder);
    std::error_code ec;
    auto real = fs::weakly_canonical(text, ec);
    return { text, ec ? text : normal(real) };
}

Result<std::string> welcome_save_copy(std::string const& dir_name, std::string const& dest_parent, WelcomeCopyPlaces const& places)
{
    if (!valid_dir_name(dir_name))
        return make_error("nom de dossier invalide : "
            + nlohmann::json(dir_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    auto home = TRY(home_dir());
    auto source_path = home / ".kelvra" / "welcome-project" / dir_name;
    auto source = TRY(open_source(source_path));
    auto dest = fs::path(dest_parent) / dir_name;
    auto const* chosen = chosen_entry(places, normal(fs::path(dest_parent)));
    if (!chosen || !chosen->text.is_absolute())
        return std::unexpected(refused("dossier de destination non choisi par l'utilisateur : " + dest_parent));
    for (auto const& place : { chosen->text, chosen->real, chosen->text / dir_name, chosen->real / dir_name })
        if (fs_permissions::classify_sensitive_path(place))
            return std::unexpected(refused("emplacement protégé : " + place.string()));
    auto parent = TRY(open_chosen_parent(*chosen));
    auto to = TRY(open_destination(parent.get(), dir_name, dest, places.made_record));
    if (auto copied = copy_dir_recursive(source.get(), to.get()); !copied)
        return std::unexpected(failed(copied.error()));
    return dest.string();
}

} // namespace zv::os_ui
