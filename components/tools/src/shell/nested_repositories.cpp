/*
 * Finds repositories that a command created or redirected among a project's submodules and renames
 * them to where git does not look. watch records the state before the command: gitlinks, HEAD and
 * stash of each tree, and the ids of the repositories already there. refuse_new compares the trees
 * with that record afterwards, moves aside what is new, puts changed index entries back and
 * returns one block for each thing it refused. The record carries over from one refuse_new to the
 * next. Index readings are cached per index file behind a mutex.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/claude_cli.hpp>
#include <tools/shell/git_remote.hpp>
#include <tools/shell/nested_repositories.hpp>

#include <core/beneath.hpp>
#include <core/fs.hpp>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    using Fd = zv::fs::UniqueFd;
    using Id = std::pair<dev_t, ino_t>;

    // Submodules of submodules are followed this deep.
    constexpr int k_depth = 4;
    // Created inside the common dir; what is moved there is renamed, not deleted.
    constexpr char const* k_refused_folder = "sandbox-refused";

    // Reads without a range check, so the caller makes sure four bytes follow `at`. The uint8_t
    // casts keep bytes from 0x80 up from turning negative.
    uint32_t be32(std::string_view b, size_t at)
    {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16)
            | (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    }

    uint16_t be16(std::string_view b, size_t at) { return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1])); }

    std::string hex(std::string_view bytes)
    {
        std::string out;
        for (unsigned char c : bytes)
            out += fmt::format("{:02x}", c);
        return out;
    }

    // Text of blanks alone gives an empty string, which callers treat as no name.
    std::string trimmed(std::string_view text)
    {
        auto first = text.find_first_not_of(" \t\r\n");
        auto last = text.find_last_not_of(" \t\r\n");
        return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    }

    // 32 when the repository's configuration names SHA-256 objects, else 20.
    size_t hash_bytes_of(fs::path const& common_dir)
    {
        auto text = zv::fs::read_file(common_dir / "config");
        if (!text)
            return 20;
        std::string lower = *text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // A text search, whatever the section: "objectformat" has 12 letters, so the value is
        // looked for from `at + 12`, and a match not followed by `=` is passed over.
        for (size_t at = lower.find("objectformat"); at != std::string::npos; at = lower.find("objectformat", at + 1)) {
            auto value = lower.find_first_not_of(" \t", at + 12);
            if (value == std::string::npos || lower[value] != '=')
                continue;
            value = lower.find_first_not_of(" \t\"", value + 1);
            if (value != std::string::npos && lower.compare(value, 6, "sha256") == 0)
                return 32;
        }
        return 20;
    }

    // Size and mtime alone could match after a rewrite. The inode changes when git renames a new
    // index into place, and ctime moves on even when a program sets mtime back.
    struct Stamp {
        dev_t dev;
        ino_t ino;
        off_t size;
        long mtime_s, mtime_ns, ctime_s, ctime_ns;
        bool operator==(Stamp const&) const = default;
    };

    Stamp stamp_of(struct stat const& st)
    {
        return { st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec };
    }

    // The NUL-ended fields of git's -z output.
    std::vector<std::string_view> nul_fields(std::string_view text)
    {
        // "a\0b\0" gives "a" and "b", and a last field without its NUL is kept. The views point
        // into `text`, which must outlive them.
        std::vector<std::string_view> out;
        for (size_t at = 0; at < text.size();) {
            auto end = std::min(text.find('\0', at), text.size());
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    // An unchanged index is not read again: most commands write none.
    std::mutex g_cache_mutex;
    // Keyed by the path of the index, with one reading each; a changed stamp replaces it.
    std::map<std::string, std::pair<Stamp, std::vector<Gitlink>>> g_cache;

    // A split index, or one this reader cannot make out: git itself lists it.
    std::vector<Gitlink> listed_by_git(GitView const& view)
    {
        // No git, or a failed listing, gives an empty list, which callers cannot tell from an
        // index without gitlinks.
        auto git = find_program(view.work_tree, "git");
        if (!git)
            return {};
        auto listing = run_git_capture(*git, view, view.work_tree, { "ls-files", "--stage", "-z" });
        std::vector<Gitlink> out;
        if (!listing)
            return out;
        // "<mode> <object> <stage>\t<path>", each NUL-ended.
        for (auto line : nul_fields(*listing)) {
            // "160000 " takes seven characters, so the object starts at 7 and ends at the next
            // blank; the path is all that follows the tab.
            auto tab = line.find('\t');
            auto space = line.find(' ', 7);
            if (!line.starts_with("160000 ") || tab == std::string_view::npos || space == std::string_view::npos)
                continue;
            out.push_back({ std::string(line.substr(tab + 1)), std::string(line.substr(7, space - 7)) });
        }
        return out;
    }

    std::vector<Gitlink> index_gitlinks(GitView const& view)
    {
        auto index = view.git_dir / "index";
        struct stat st { };
        if (::stat(index.c_str(), &st) != 0)
            return {};
        // Taken before the index is read: if it is replaced meanwhile, the result is stored under
        // the old stamp and the next call reads again.
        auto stamp = stamp_of(st);
        {
            std::lock_guard lock(g_cache_mutex);
            if (auto it = g_cache.find(index.string()); it != g_cache.end() && it->second.first == stamp)
                return it->second.second;
        }
        // The lock is not held here, since reading may start a git process. Two callers may read
        // the same index, and the later one's result stays.
        auto read = read_index_gitlinks(index, hash_bytes_of(view.common_dir));
        auto links = read ? std::move(*read) : listed_by_git(view);
        std::lock_guard lock(g_cache_mutex);
        g_cache[index.string()] = { stamp, links };
        return links;
    }

    // Where `folder` lies in the view's work tree, "." for its top; none outside it.
    std::optional<std::string> prefix_in(GitView const& view, fs::path const& folder)
    {
        // Works on the text of the paths: in /r, folder /r/a/b gives "a/b", /r gives "." and /s
        // gives "../s", which is turned down. The pinned work tree is canonical, so `folder` has
        // to be as well.
        auto prefix = folder.lexically_relative(view.work_tree).generic_string();
        if (prefix.empty() || prefix.starts_with(".."))
            return std::nullopt;
        return prefix;
    }

    bool beneath_prefix(std::string const& path, std::string const& prefix)
    {
        // The added slash keeps "lib" from matching "libs/x".
        return prefix == "." || path.starts_with(prefix + "/");
    }

    // Those of the gitlinks beneath `folder`, which the command may write.
    std::vector<Gitlink> gitlinks_beneath(GitView const& view, fs::path const& folder)
    {
        auto prefix = prefix_in(view, folder);
        if (!prefix)
            return {};
        auto links = index_gitlinks(view);
        std::erase_if(links, [&](Gitlink const& l) { return !beneath_prefix(l.path, *prefix); });
        return links;
    }

    // Device and inode identify a folder whatever path or link leads to it, so known repositories
    // are compared by them. Anything but a folder has no id.
    std::optional<Id> id_of(fs::path const& path)
    {
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        return Id { st.st_dev, st.st_ino };
    }

    // The repository git enters for a submodule folder, as git finds it: the folder reached
    // without a link (git enters none through one), then its `.git` folder, the folder a `.git`
    // link leads to, or the folder a `.git` file names.
    struct Populated {
        // Kept open so that a later move acts on the very folder examined here, even if its path
        // has come to lead elsewhere.
        Fd folder;
        fs::path repository;
        Id id;
    };

    std::optional<Populated> populated(fs::path const& work_tree, std::string const& path)
    {
        auto root = zv::fs::open_dir_nofollow(work_tree, false);
        if (!root)
            return std::nullopt;
        auto folder = zv::fs::open_dir_beneath(root->get(), path, false);
        struct stat st { };
        // AT_SYMLINK_NOFOLLOW shows what `.git` itself is; file, folder and link are handled
        // differently below.
        if (!folder || ::fstatat(folder->get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        fs::path repository = work_tree / path / ".git";
        if (S_ISREG(st.st_mode)) {
            Fd file(::openat(folder->get(), ".git", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            char buf[4096];
            // A failed open or read leaves `text` empty, and the prefix test then rejects it.
            ssize_t n = file ? ::read(file.get(), buf, sizeof buf) : -1;
            std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
            if (!text.starts_with("gitdir:"))
                return std::nullopt;
            // The prefix has seven characters. With no line end, npos less 7 is still larger than
            // the text, so the rest is taken.
            auto named = trimmed(text.substr(7, text.find_first_of("\r\n") - 7));
            if (named.empty())
                return std::nullopt;
            // A relative name counts from the submodule folder: for x in /r, "../.git/modules/x"
            // becomes /r/.git/modules/x once made canonical.
            repository = fs::path(named).is_relative() ? work_tree / path / named : fs::path(named);
        } else if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return std::nullopt;
        }
        std::error_code ec;
        auto real = fs::canonical(repository, ec);
        auto id = ec ? std::nullopt : id_of(real);
        if (!id)
            return std::nullopt;
        return Populated { std::move(*folder), real, *id };
    }

    // The folder a repository's `commondir` sends git to for its configuration and hooks; none
    // when it has none (the repository is its own).
    std::optional<fs::path> common_of(fs::path const& repository)
    {
        // lstat lets a `commondir` that is a dangling link count as one.
        struct stat st { };
        if (::lstat((repository / "commondir").c_str(), &st) != 0)
            return std::nullopt;
        auto text = zv::fs::read_file(repository / "commondir");
        // Only the first line is used, as named_folder does for the same file.
        auto named = text ? trimmed(text->substr(0, text->find('\n'))) : std::string();
        std::error_code ec;
        auto real = named.empty() ? fs::path() : fs::canonical(repository / named, ec);
        // One that names nothing readable sends git nowhere known: judged as unknown.
        return ec || named.empty() ? repository / "commondir" : real;
    }

    // Only HEAD is looked at, and it has to be a regular file: a link by that name does not make
    // the folder a repository.
    bool is_git_dir(fs::path const& dir)
    {
        struct stat st { };
        return ::lstat((dir / "HEAD").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // The repositories `.git/modules` holds, under names that may hold slashes.
    void module_repositories(fs::path const& folder, std::vector<fs::path>& out, int depth)
    {
        std::error_code ec;
        // With modules/lib/a, lib has no HEAD and is searched further, lib/a is a repository and
        // is kept, and lib/a/modules is searched for its own submodules.
        for (auto const& entry : fs::directory_iterator(folder, ec)) {
            struct stat st { };
            // lstat leaves links out, so the walk cannot loop or leave the folder through one.
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (is_git_dir(entry.path())) {
                out.push_back(entry.path());
                module_repositories(entry.path() / "modules", out, depth + 1);
            } else if (depth < 6) {
                module_repositories(entry.path(), out, depth + 1);
            }
        }
    }

    std::vector<fs::path> module_repositories(fs::path const& common_dir)
    {
        std::vector<fs::path> out;
        module_repositories(common_dir / "modules", out, 0);
        return out;
    }

    // The lengths are those of SHA-1 and SHA-256 names in hexadecimal; upper-case digits are not
    // accepted.
    bool is_object_name(std::string_view text)
    {
        return (text.size() == 40 || text.size() == 64)
            && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    }

    // The commit a ref names, read from the repository's files (a loose ref, else packed-refs);
    // none for an unborn branch or a ref that names nothing.
    std::optional<std::string> ref_object(GitView const& view, std::string const& name, int depth = 0)
    {
        // Symbolic refs may name one another in a circle; the limit ends that with no result.
        if (depth > 4)
            return std::nullopt;
        // Linked worktrees have a HEAD each, while branches and refs/stash lie in the common dir
        // they share.
        auto place = name == "HEAD" ? view.git_dir : view.common_dir;
        if (auto text = zv::fs::read_file(place / name)) {
            auto value = trimmed(*text);
            if (value.starts_with("ref: "))
                return ref_object(view, value.substr(5), depth + 1);
            // A loose ref that holds no object name ends the search; packed-refs is read only when
            // there is no loose file, as it may hold an older value.
            return is_object_name(value) ? std::optional(value) : std::nullopt;
        }
        auto packed = zv::fs::read_file(view.common_dir / "packed-refs");
        if (!packed)
            return std::nullopt;
        for (size_t at = 0; at < packed->size();) {
            auto end = std::min(packed->find('\n', at), packed->size());
            std::string_view line(packed->data() + at, end - at);
            at = end + 1;
            // The header's first word is "#" and peeled lines starting with "^" hold no blank, so
            // neither passes for a ref.
            auto space = line.find(' ');
            if (space != std::string_view::npos && trimmed(line.substr(space + 1)) == name
                && is_object_name(line.substr(0, space)))
                return std::string(line.substr(0, space));
        }
        return std::nullopt;
    }

    // The gitlinks `commit` holds that `base` (none: the empty tree) did not hold as they are.
    std::vector<std::string> gitlinks_added(
        GitView const& view, std::optional<std::string> const& base, std::string const& commit)
    {
        auto git = find_program(view.work_tree, "git");
        if (!git)
            return {};
        // The name of the empty tree depends on the hash in use. Comparing with it when there is
        // no base makes every gitlink of `commit` count as added.
        std::string empty_tree = hash_bytes_of(view.common_dir) == 32
            ? "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321"
            : "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
        // --no-renames keeps each record to one path; a rename would carry two and upset the
        // pairing below.
        auto listing = run_git_capture(
            *git, view, view.work_tree, { "diff-tree", "-r", "-z", "--no-renames", base.value_or(empty_tree), commit });
        std::vector<std::string> out;
        if (!listing)
            return out;
        // Records ":<old mode> <new mode> <old> <new> <status>", then the path, each NUL-ended.
        auto fields = nul_fields(*listing);
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            if (!fields[i].starts_with(':'))
                continue;
            // The colon, six digits of old mode and a blank fill positions 0 to 7, so the new mode
            // starts at 8: ":100644 160000 " passes.
            if (fields[i].size() > 15 && fields[i].substr(8, 7) == "160000 ")
                out.emplace_back(fields[i + 1]);
            // Together with the loop's own step this passes over the path, which may itself begin
            // with a colon.
            ++i;
        }
        return out;
    }

    // "lib/a" becomes "lib-a", a single file name. Two paths can give the same label; the number
    // added in move_aside keeps them apart.
    std::string label_of(std::string path)
    {
        std::replace(path.begin(), path.end(), '/', '-');
        return path;
    }

    // Moves `name` in `folder` into the repository's refused folder, under a name of its own;
    // beside itself when the two lie on different file systems. The new path, or none.
    std::optional<fs::path> move_aside(int folder, std::string const& name, GitView const& view, std::string const& label)
    {
        if (auto common = zv::fs::open_dir_nofollow(view.common_dir, false)) {
            (void)::mkdirat(common->get(), k_refused_folder, 0700);
            // The mkdirat above may fail because the folder exists, so this open is what decides.
            // O_NOFOLLOW refuses a link put in its place.
            Fd refused(::openat(common->get(), k_refused_folder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            for (int n = 1; refused && n < 1000; ++n) {
                auto target = fmt::format("{}-{}", n, label);
                // RENAME_NOREPLACE never overwrites: if 1-lib-a is taken, EEXIST leads on to
                // 2-lib-a. Any other error, such as a different file system, leaves the loop for
                // the second way below.
                if (::syscall(SYS_renameat2, folder, name.c_str(), refused.get(), target.c_str(), RENAME_NOREPLACE) == 0)
                    return view.common_dir / k_refused_folder / target;
                if (errno != EEXIST)
                    break;
            }
        }
        std::error_code ec;
        // The folder is known here by its descriptor alone; /proc gives the path that the returned
        // name needs.
        auto here = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), ec);
        for (int n = 1; !ec && n < 1000; ++n) {
            // `.git` becomes `.git-sandbox-refused`, then `.git-sandbox-refused-2` if that is
            // taken.
            auto target = name + (n == 1 ? std::string("-sandbox-refused") : fmt::format("-sandbox-refused-{}", n));
            if (::syscall(SYS_renameat2, folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0)
                return here / target;
            if (errno != EEXIST)
                break;
        }
        return std::nullopt;
    }

    // The index entries of refused gitlinks written back as they were before the command (none
    // when there was none). The error text when git could not do it.
    std::optional<std::string> put_back(
        GitView const& view, std::vector<Gitlink> const& removed, std::vector<Gitlink> const& restored)
    {
        if (removed.empty() && restored.empty())
            return std::nullopt;
        auto git = find_program(view.work_tree, "git");
        if (!git)
            return "git introuvable";
        if (!removed.empty()) {
            // --force-remove drops an entry even while its folder is still in the work tree. If it
            // fails, the entries to restore are left untouched.
            std::vector<std::string> args { "update-index", "--force-remove", "--" };
            for (auto const& link : removed)
                args.push_back(link.path);
            if (auto done = run_git_capture(*git, view, view.work_tree, args); !done)
                return done.error().message;
        }
        if (!restored.empty()) {
            std::vector<std::string> args { "update-index" };
            // Each entry is "160000,<object>,<path>". The path is still in the index with another
            // commit, so no --add is needed.
            for (auto const& link : restored)
                args.insert(args.end(), { "--cacheinfo", "160000," + link.object + "," + link.path });
            if (auto done = run_git_capture(*git, view, view.work_tree, args); !done)
                return done.error().message;
        }
        return std::nullopt;
    }

} // namespace

// Walks the index in one pass: a 12-byte header, the entries, then extensions, with a closing
// checksum that is skipped and not verified. `hash_bytes` must match the repository, since the
// place of every field after the object depends on it.
Result<std::vector<Gitlink>> read_index_gitlinks(fs::path const& index, size_t hash_bytes)
{
    auto bytes = TRY(zv::fs::read_file(index));
    std::string_view b = bytes;
    auto malformed = [&] { return make_error("index illisible : " + index.string()); };
    // The size test comes first so that `end` below cannot wrap around.
    if (b.size() < 12 + hash_bytes || b.substr(0, 4) != "DIRC")
        return malformed();
    uint32_t version = be32(b, 4);
    uint32_t count = be32(b, 8);
    if (version < 2 || version > 4)
        return malformed();
    size_t end = b.size() - hash_bytes;
    size_t at = 12;
    std::string previous;
    std::vector<Gitlink> out;
    for (uint32_t i = 0; i < count; ++i) {
        // 40 bytes of file data, the object and two bytes of flags: 62 with a 20-byte object.
        size_t fixed = 40 + hash_bytes + 2;
        if (at + fixed > end)
            return malformed();
        // The mode follows two 8-byte times, the device and the inode, hence offset 24. The range
        // was checked just above.
        uint32_t mode = be32(b, at + 24);
        auto object = b.substr(at + 40, hash_bytes);
        uint16_t flags = be16(b, at + 40 + hash_bytes);
        // This bit announces two more bytes of flags, which exist from version 3 on.
        if (flags & 0x4000) {
            if (version < 3)
                return malformed();
            fixed += 2;
        }
        size_t name_at = at + fixed;
        std::string name;
        if (version == 4) {
            // The name is the previous one less a number of its last bytes, then a suffix.
            if (name_at >= end)
                return malformed();
            // Seven bits a byte, high bit set when more follow, with one added before each shift:
            // byte 05 gives 5, bytes 81 00 give (1 + 1) << 7 = 256.
            uint64_t strip = uint8_t(b[name_at]) & 127;
            while (uint8_t(b[name_at++]) & 128) {
                // Checked before each further byte: the read stays inside the entries, and the cap
                // keeps the shift from overflowing.
                if (name_at >= end || strip > (1u << 20))
                    return malformed();
                strip = ((strip + 1) << 7) | (uint8_t(b[name_at]) & 127);
            }
            auto nul = b.find('\0', name_at);
            if (nul == std::string_view::npos || nul >= end || strip > previous.size())
                return malformed();
            // With "lib/a.c" before it, a strip of 3 and the suffix "b.c" give "lib/b.c". The
            // check above keeps the strip within the previous name.
            name = previous.substr(0, previous.size() - strip) + std::string(b.substr(name_at, nul - name_at));
            at = nul + 1;
        } else {
            auto nul = b.find('\0', name_at);
            if (nul == std::string_view::npos || nul >= end)
                return malformed();
            name = b.substr(name_at, nul - name_at);
            // Entries before version 4 are padded with one to eight NULs to a multiple of 8: 62 +
            // 9 gives 72, 62 + 10 gives 80. Running past the end is caught by the next entry's
            // check.
            at += (fixed + name.size() + 8) & ~size_t(7);
        }
        // The mask keeps the file type; 0160000 is the type of a gitlink.
        if ((mode & 0170000) == 0160000)
            out.push_back({ name, hex(object) });
        previous = std::move(name);
    }
    // A split index keeps most entries in a shared file this reader does not follow.
    while (at + 8 <= end) {
        // An error here makes index_gitlinks turn to git itself, which does read the shared file.
        if (b.substr(at, 4) == "link")
            return make_error("index partagé : " + index.string());
        // An extension is a four-letter name, a four-byte length and that many bytes.
        at += 8 + be32(b, at + 4);
    }
    return out;
}

// Has to run before the command, since whatever it finds counts as known from then on.
NestedRepositories NestedRepositories::watch(std::vector<fs::path> const& trees)
{
    NestedRepositories out;
    out.m_roots = trees;
    std::vector<std::pair<fs::path, int>> pending;
    // `pending` is used as a stack, so pushing in reverse makes the trees come out in the order
    // given.
    for (auto it = trees.rbegin(); it != trees.rend(); ++it)
        pending.emplace_back(*it, 0);
    auto meet = [&](fs::path const& repository) {
        // Every repository met is known, but only those inside the watched trees are listed in
        // m_repositories.
        if (auto id = id_of(repository))
            out.m_known.insert(*id);
        if (out.writable(repository))
            out.m_repositories.push_back(repository);
    };
    // Depth first, so that a submodule's own tree comes after the tree naming it.
    while (!pending.empty()) {
        auto [folder, depth] = pending.back();
        pending.pop_back();
        auto view = pin_git_view(folder);
        // A folder whose repository cannot be pinned gets no Tree, so refuse_new does not look at
        // it either.
        if (!view)
            continue;
        meet(view->git_dir);
        meet(view->common_dir);
        // Also records the folder a `commondir` names already, so that a redirection older than
        // the command is not refused later.
        auto know = [&](fs::path const& repository) {
            for (auto const& folder : { std::optional(repository), common_of(repository) })
                if (auto id = folder ? id_of(*folder) : std::nullopt)
                    out.m_known.insert(*id);
        };
        // Takes in submodule repositories with no gitlink in the current index, such as those of
        // another branch.
        for (auto const& module : module_repositories(view->common_dir))
            know(module);
        Tree tree { folder, *view, gitlinks_beneath(*view, folder), ref_object(*view, "HEAD"),
            ref_object(*view, "refs/stash"), {}, {}, {} };
        for (auto it = tree.gitlinks.rbegin(); it != tree.gitlinks.rend(); ++it) {
            auto found = populated(view->work_tree, it->path);
            if (!found)
                continue;
            meet(found->repository);
            know(found->repository);
            // Trees at depths 0 to 4 are examined; the submodules of one at depth 4 are recorded
            // without being entered.
            if (depth < k_depth)
                pending.emplace_back(view->work_tree / it->path, depth + 1);
        }
        out.m_trees.push_back(std::move(tree));
    }
    // The same folder is often met twice, for instance as git dir and common dir of one view;
    // unique drops only neighbours, hence the sort.
    std::sort(out.m_repositories.begin(), out.m_repositories.end());
    out.m_repositories.erase(std::unique(out.m_repositories.begin(), out.m_repositories.end()), out.m_repositories.end());
    return out;
}

// A known repository whose `commondir` now sends git to a folder none of the known repositories
// are: the file is moved out of git's way, so that git reads the repository's own sealed settings.
void NestedRepositories::refuse_redirection(
    fs::path const& repository, GitView const& view, fs::path const& project, std::vector<SandboxBlock>& blocks) const
{
    // common_of gives the `commondir` path itself when its target cannot be resolved. That is
    // normally a file and has no id, so it is refused like an unknown folder.
    auto common = common_of(repository);
    auto id = common ? id_of(*common) : std::nullopt;
    if (!common || (id && m_known.contains(*id)))
        return;
    auto folder = zv::fs::open_dir_nofollow(repository, false);
    auto moved = folder ? move_aside(folder->get(), "commondir", view,
                              "commondir-" + label_of(repository.lexically_relative(view.common_dir).generic_string()))
                        : std::nullopt;
    // Reported even when the move failed; the text then says that the file is still in place.
    blocks.push_back({ SandboxBlockKind::filesystem_write,
        "fichier protégé du dépôt : " + path_in_answer(repository / "commondir", project),
        "ajouté par la commande, git hors sandbox y prendrait la configuration d'un autre dépôt : "
            + (moved ? "déplacé dans " + path_in_answer(*moved, project) : std::string("non déplacé")) });
}

bool NestedRepositories::writable(fs::path const& path) const
{
    return std::any_of(m_roots.begin(), m_roots.end(), [&](auto const& root) { return is_within_folder(path, root); });
}

// May run again after each command: what a tree has judged or marked as committed is kept between
// calls.
std::vector<SandboxBlock> NestedRepositories::refuse_new(fs::path const& project)
{
    std::vector<SandboxBlock> blocks;
    // Several trees can share one common dir; its modules are then gone through once per call.
    std::set<std::string> modules_seen;
    for (auto& tree : m_trees) {
        // Pinned afresh, as the command may have changed what `.git` leads to since watch.
        auto view = pin_git_view(tree.folder);
        auto prefix = view ? prefix_in(*view, tree.folder) : std::nullopt;
        if (!prefix)
            continue;
        std::set<std::string> refused;
        // The repository at a gitlink, when it is none of those there were: moved out of git's way.
        auto refuse = [&](std::string const& path) -> std::optional<size_t> {
            // A path already refused in this call is passed over, so a gitlink that is both in the
            // index and in a commit is reported once.
            auto found = refused.contains(path) ? std::nullopt : populated(view->work_tree, path);
            if (!found)
                return std::nullopt;
            if (m_known.contains(found->id)) {
                refuse_redirection(found->repository, *view, project, blocks);
                return std::nullopt;
            }
            refused.insert(path);
            // Moves the submodule's `.git` entry. If that is a file naming a new repository under
            // modules, the repository itself is dealt with at the end of the loop.
            auto moved = move_aside(found->folder.get(), ".git", *view, label_of(path));
            blocks.push_back({ SandboxBlockKind::filesystem_write,
                "fichier protégé du dépôt : " + path_in_answer(view->work_tree / path / ".git", project),
                "dépôt créé par la commande sous un sous-module, dont git hors sandbox lirait la configuration : "
                    + (moved ? "déplacé dans " + path_in_answer(*moved, project) : std::string("non déplacé")) });
            // An index and not a pointer, because `blocks` keeps growing and may move its
            // elements.
            return blocks.size() - 1;
        };

        std::map<std::string, std::string> before;
        for (auto const& link : tree.gitlinks)
            before[link.path] = link.object;
        std::vector<Gitlink> removed, restored;
        std::vector<size_t> unsettled;
        for (auto const& link : gitlinks_beneath(*view, tree.folder)) {
            auto block = refuse(link.path);
            auto old = before.find(link.path);
            // The entry is put back only where a new repository was refused and the entry is new
            // or names another commit. A gitlink changed over a known repository stays as the
            // command left it.
            if (!block || (old != before.end() && old->second == link.object))
                continue;
            if (old == before.end())
                removed.push_back(link);
            else
                restored.push_back({ link.path, old->second });
            unsettled.push_back(*block);
        }
        auto failed = put_back(*view, removed, restored);
        // Added after put_back, since the text depends on its outcome, which is shared by all the
        // entries of this tree.
        for (auto i : unsettled)
            blocks[i].detail += failed ? ", entrée d'index non remise (" + *failed + ")" : ", entrée d'index remise comme avant";

        // A commit the command made, or a stash, brings its gitlinks back into the index with one
        // restore, reset or stash pop.
        auto add = [&](std::vector<std::string> const& paths) {
            for (auto const& path : paths)
                if (beneath_prefix(path, *prefix))
                    tree.committed.insert(path);
        };
        // judged_head keeps one commit from being compared again at every later call; its paths
        // are already in tree.committed.
        if (auto head = ref_object(*view, "HEAD"); head && head != tree.head && head != tree.judged_head) {
            add(gitlinks_added(*view, tree.head, *head));
            tree.judged_head = head;
        }
        if (auto stash = ref_object(*view, "refs/stash"); stash && stash != tree.stash && stash != tree.judged_stash) {
            add(gitlinks_added(*view, tree.head, *stash));
            // A stash commit holds the state of the work tree, and its second parent that of the
            // index; a gitlink may be in either.
            add(gitlinks_added(*view, tree.head, *stash + "^2"));
            tree.judged_stash = stash;
        }
        // Goes over the paths of earlier calls too, so a repository made at one of them by a later
        // command is refused as well.
        for (auto const& path : tree.committed)
            (void)refuse(path);

        // Only where the command could have made one: the user's own git may add one elsewhere meanwhile.
        if (!writable(view->common_dir) || !modules_seen.insert(view->common_dir.string()).second)
            continue;
        // The list is complete before anything is moved. A repository inside one just moved is no
        // longer at its path, so it has no id and is passed over.
        for (auto const& module : module_repositories(view->common_dir)) {
            auto id = id_of(module);
            if (id && m_known.contains(*id))
                refuse_redirection(module, *view, project, blocks);
            if (!id || m_known.contains(*id))
                continue;
            // modules/lib/a gets the label "modules-lib-a", which keeps it apart from the `.git`
            // moved out of the submodule's own folder.
            auto label = "modules-" + label_of(module.lexically_relative(view->common_dir / "modules").generic_string());
            // A rename needs the folder that holds the entry, so the parent is opened and the
            // module is named by its last component.
            auto parent = zv::fs::open_dir_nofollow(module.parent_path(), false);
            auto moved = parent ? move_aside(parent->get(), module.filename().string(), *view, label) : std::nullopt;
            blocks.push_back({ SandboxBlockKind::filesystem_write,
                "fichier protégé du dépôt : " + path_in_answer(module, project),
                "dépôt de sous-module créé par la commande, dont git hors sandbox lirait la configuration : "
                    + (moved ? "déplacé dans " + path_in_answer(*moved, project) : std::string("non déplacé")) });
        }
    }
    return blocks;
}

} // namespace zv::tools
