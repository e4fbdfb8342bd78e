#include <tools/files/zip_artifacts.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <core/beneath.hpp>
#include <core/error.hpp>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/evaluate.hpp>
#include <fs_permissions/path_text.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace zv::tools {

namespace fs = std::filesystem;
using fs_permissions::FsPermissionVerdict;

namespace {

    constexpr uint64_t k_u32_max = 0xFFFFFFFFull;

    void put16(std::string& out, uint32_t v)
    {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }

    void put32(std::string& out, uint32_t v)
    {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }

    bool is_denied(fs::path const& path)
    {
        return fs_permissions::evaluate_path_access(std::nullopt, path).kind == FsPermissionVerdict::Kind::Denied;
    }

    bool has_zip_extension(std::string_view target)
    {
        auto name = fs::path(std::string(target)).filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0)
            return false; // no dot, or only a leading one (".zip")
        auto ext = name.substr(dot + 1);
        if (ext.size() != 3)
            return false;
        for (auto& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext == "zip";
    }

} // namespace

uint32_t zip_crc32(std::string_view data)
{
    return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<Bytef const*>(data.data()), static_cast<uInt>(data.size())));
}

std::expected<std::string, std::string> zip_entry_name(fs::path const& source, fs::path const& root)
{
    std::string name;
    auto s = source.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue;
        if (s == source.end() || s->native() != r->native())
            return std::unexpected(std::string("Nom de source ZIP invalide"));
        ++s;
    }
    for (; s != source.end(); ++s) {
        if (s->empty())
            continue;
        if (!name.empty())
            name += '/';
        name += fs_permissions::utf8_lossy(s->native());
    }
    for (auto& c : name)
        if (c == '\\')
            c = '/';
    if (name.empty() || name.starts_with('/'))
        return std::unexpected(std::string("Nom de source ZIP invalide"));
    size_t pos = 0;
    while (pos <= name.size()) {
        auto next = name.find('/', pos);
        if (next == std::string::npos)
            next = name.size();
        if (name.compare(pos, next - pos, "..") == 0)
            return std::unexpected(std::string("Nom de source ZIP invalide"));
        pos = next + 1;
    }
    return name;
}

namespace {

    constexpr uint16_t k_made_by_unix = (3 << 8) | 30;
    constexpr uint16_t k_version_needed = 20;
    constexpr uint16_t k_flag_utf8_names = 0x0800;

    struct DosTime {
        uint16_t time;
        uint16_t date;
    };

    // MS-DOS fields hold local time from 1980 to 2107, in two-second steps.
    DosTime dos_time(int64_t seconds)
    {
        auto t = static_cast<time_t>(seconds);
        struct tm local { };
        if (!::localtime_r(&t, &local) || local.tm_year < 80)
            return { 0, (1 << 5) | 1 };
        if (local.tm_year > 207)
            return { static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                static_cast<uint16_t>((127 << 9) | (12 << 5) | 31) };
        return { static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday) };
    }

} // namespace

namespace {

    std::string os_text(int err) { return std::strerror(err); }

    struct OpenedSource {
        fs::path canonical;
        zv::fs::UniqueFd fd;
        struct stat st { };
    };

    // A source judged as a file that had always been where it is now: canonical, under the root,
    // not denied, then opened from "/" without following a link. A link met because a folder was
    // swapped since the path was made canonical sends the source back to be judged again.
    std::expected<OpenedSource, std::string> open_source(std::string const& source, fs::path const& root)
    {
        constexpr int k_attempts = 3;
        for (int attempt = 1;; ++attempt) {
            auto canonical = fs_permissions::canonicalize_strict(fs::path(source));
            if (!canonical)
                return std::unexpected("Source introuvable : " + source);
            if (!fs_permissions::path_starts_with(*canonical, root))
                return std::unexpected("Source hors projet : " + source);
            if (is_denied(*canonical))
                return std::unexpected("Source ZIP refusée par la deny-list : " + source);
            auto fd = zv::fs::open_nofollow(*canonical, O_RDONLY | O_NONBLOCK);
            if (!fd && fd.error() == ELOOP && attempt < k_attempts)
                continue;
            if (!fd)
                return std::unexpected("Lecture source impossible : " + os_text(fd.error()));
            OpenedSource opened { std::move(*canonical), std::move(*fd) };
            if (::fstat(opened.fd.get(), &opened.st) != 0)
                return std::unexpected("Lecture source impossible : " + os_text(errno));
            if (S_ISDIR(opened.st.st_mode))
                return std::unexpected("Source ZIP est un dossier, donner les fichiers qu'il contient : " + source);
            if (!S_ISREG(opened.st.st_mode))
                return std::unexpected("Source ZIP non fichier : " + source);
            return opened;
        }
    }

    struct Member {
        std::string name;
        uint32_t crc32;
        uint32_t size;
        uint32_t offset;
        DosTime dos;
        uint32_t mode;
    };

    // Writes stored members one after the other, each streamed from its source in fixed-size
    // chunks; the local header's checksum and sizes are filled in once the member is copied.
    class StoredZipWriter {
    public:
        explicit StoredZipWriter(int fd)
            : m_fd(fd)
            , m_chunk(k_chunk, '\0')
        {
        }

        std::expected<void, std::string> add(std::string name, OpenedSource const& source, int64_t now)
        {
            if (m_offset > k_u32_max)
                return std::unexpected(std::string("Archive ZIP trop volumineuse"));
            if (static_cast<uint64_t>(source.st.st_size) > k_u32_max)
                return std::unexpected(std::string("Fichier source trop volumineux"));
            if (name.size() > 0xFFFF)
                return std::unexpected(std::string("Nom de fichier ZIP trop long"));
            Member m { std::move(name), 0, 0, static_cast<uint32_t>(m_offset),
                dos_time(source.st.st_mtime > 0 ? static_cast<int64_t>(source.st.st_mtime) : now),
                static_cast<uint32_t>(source.st.st_mode & 0777) };
            std::string header;
            put32(header, 0x04034b50);
            put16(header, k_version_needed);
            put16(header, k_flag_utf8_names);
            put16(header, 0);
            put16(header, m.dos.time);
            put16(header, m.dos.date);
            put32(header, 0); // checksum and sizes, filled in below
            put32(header, 0);
            put32(header, 0);
            put16(header, static_cast<uint32_t>(m.name.size()));
            put16(header, 0);
            header += m.name;
            TRY(put(header));
            uLong crc = ::crc32(0L, Z_NULL, 0);
            uint64_t copied = 0;
            while (true) {
                auto n = ::read(source.fd.get(), m_chunk.data(), m_chunk.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return std::unexpected("Lecture source impossible : " + os_text(errno));
                if (n == 0)
                    break;
                copied += static_cast<uint64_t>(n);
                if (copied > k_u32_max)
                    return std::unexpected(std::string("Fichier source trop volumineux"));
                crc = ::crc32(crc, reinterpret_cast<Bytef const*>(m_chunk.data()), static_cast<uInt>(n));
                TRY(put(std::string_view(m_chunk.data(), static_cast<size_t>(n))));
            }
            m.crc32 = static_cast<uint32_t>(crc);
            m.size = static_cast<uint32_t>(copied);
            std::string sums;
            put32(sums, m.crc32);
            put32(sums, m.size);
            put32(sums, m.size);
            if (::pwrite(m_fd, sums.data(), sums.size(), static_cast<off_t>(m.offset) + 14) != 12)
                return std::unexpected("Écriture ZIP impossible : " + os_text(errno));
            m_members.push_back(std::move(m));
            return {};
        }

        std::expected<uint64_t, std::string> finish()
        {
            if (m_offset > k_u32_max)
                return std::unexpected(std::string("Archive ZIP trop volumineuse"));
            auto const directory_start = static_cast<uint32_t>(m_offset);
            std::string out;
            for (auto const& m : m_members) {
                put32(out, 0x02014b50);
                put16(out, k_made_by_unix);
                put16(out, k_version_needed);
                put16(out, k_flag_utf8_names);
                put16(out, 0);
                put16(out, m.dos.time);
                put16(out, m.dos.date);
                put32(out, m.crc32);
                put32(out, m.size);
                put32(out, m.size);
                put16(out, static_cast<uint32_t>(m.name.size()));
                put16(out, 0);
                put16(out, 0);
                put16(out, 0);
                put16(out, 0);
                // Unix file type and permission bits in the high half.
                put32(out, (static_cast<uint32_t>(S_IFREG) | (m.mode & 0777)) << 16);
                put32(out, m.offset);
                out += m.name;
            }
            auto const directory_size = static_cast<uint32_t>(out.size());
            put32(out, 0x06054b50);
            put16(out, 0);
            put16(out, 0);
            put16(out, static_cast<uint32_t>(m_members.size()));
            put16(out, static_cast<uint32_t>(m_members.size()));
            put32(out, directory_size);
            put32(out, directory_start);
            put16(out, 0);
            TRY(put(out));
            return m_offset;
        }

    private:
        static constexpr size_t k_chunk = 1 << 20;

        std::expected<void, std::string> put(std::string_view bytes)
        {
            if (auto w = zv::fs::write_all(m_fd, bytes); !w)
                return std::unexpected("Écriture ZIP impossible : " + os_text(w.error()));
            m_offset += bytes.size();
            return {};
        }

        int m_fd;
        uint64_t m_offset { 0 };
        std::string m_chunk;
        std::vector<Member> m_members;
    };

    struct Destination {
        fs::path canonical;
        zv::fs::FdResult folder;
    };

    // The archive's place, judged as in the steps above, then its folder opened (and made where
    // missing) from "/" without following a link; a link met sends it back to be judged again.
    std::expected<Destination, std::string> open_destination(
        std::string const& target_as_sent, fs::path const& root, bool create)
    {
        constexpr int k_attempts = 3;
        for (int attempt = 1;; ++attempt) {
            auto destination = fs_permissions::canonicalize_lenient(fs::path(target_as_sent));
            if (!destination)
                return std::unexpected(std::string("Destination ZIP introuvable"));
            if (!fs_permissions::path_starts_with(*destination, root))
                return std::unexpected(std::string("Destination ZIP hors du projet ouvert"));
            if (is_denied(*destination))
                return std::unexpected(std::string("Destination ZIP refusée par la deny-list"));
            if (!create)
                return Destination { std::move(*destination), std::unexpected(0) };
            auto folder = zv::fs::open_dir_nofollow(destination->parent_path(), true);
            if (folder || folder.error() != ELOOP || attempt == k_attempts)
                return Destination { std::move(*destination), std::move(folder) };
        }
    }

} // namespace

std::expected<uint64_t, std::string> artifact_zip_create(
    std::string_view project_path, std::string_view target_path, std::vector<std::string> const& source_paths)
{
    if (source_paths.empty())
        return std::unexpected(std::string("files requis"));
    bool const nul = std::any_of(source_paths.begin(), source_paths.end(),
        [](std::string const& p) { return p.find('\0') != std::string::npos; });
    if (nul || project_path.find('\0') != std::string_view::npos || target_path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("Chemin refusé : caractère NUL"));
    auto root = fs_permissions::canonicalize_strict(fs::path(std::string(project_path)));
    if (!root)
        return std::unexpected(std::string("Projet ouvert introuvable"));
    if (!has_zip_extension(target_path))
        return std::unexpected(std::string("La destination doit finir par .zip"));
    std::string target_as_sent(target_path);
    struct stat st;
    if (::lstat(target_as_sent.c_str(), &st) == 0)
        return std::unexpected("Archive déjà existante : " + target_as_sent);
    TRY(open_destination(target_as_sent, *root, false));

    // Every source is judged before anything is written, and judged again as it is packed.
    for (auto const& source : source_paths) {
        auto opened = TRY(open_source(source, *root));
        TRY(zip_entry_name(opened.canonical, *root));
    }
    if (source_paths.size() > 0xFFFF)
        return std::unexpected(std::string("Trop de fichiers pour ZIP"));

    auto destination = TRY(open_destination(target_as_sent, *root, true));
    if (!destination.folder)
        return std::unexpected("Création dossier ZIP impossible : " + os_text(destination.folder.error()));
    int const folder = destination.folder->get();
    auto const name = destination.canonical.filename().string();
    // Written under a temporary name in the archive's folder, then linked under its own name,
    // which never replaces anything; a failure leaves nothing behind.
    auto tmp = zv::fs::TempFileAt::create(folder, name, 0644, false);
    if (!tmp)
        return std::unexpected("Écriture ZIP impossible : " + os_text(tmp.error()));
    StoredZipWriter writer(tmp->fd());
    auto const now = static_cast<int64_t>(::time(nullptr));
    for (auto const& source : source_paths) {
        auto opened = TRY(open_source(source, *root));
        TRY(writer.add(TRY(zip_entry_name(opened.canonical, *root)), opened, now));
    }
    auto size = TRY(writer.finish());
    if (auto done = tmp->finish(false); !done)
        return std::unexpected("Écriture ZIP impossible : " + os_text(done.error()));
    auto linked = tmp->link_as_new(name);
    if (!linked)
        return std::unexpected("Écriture ZIP impossible : " + os_text(linked.error()));
    if (!*linked)
        return std::unexpected("Archive déjà existante : " + target_as_sent);
    return size;
}

std::expected<void, std::string> artifact_path_validate(std::string_view project_path, std::string_view target_path)
{
    // Cut at a NUL, "ok.html\0.zip" would validate "ok.html".
    if (project_path.find('\0') != std::string_view::npos || target_path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("Chemin refusé : caractère NUL"));
    auto root = fs_permissions::canonicalize_strict(fs::path(std::string(project_path)));
    if (!root)
        return std::unexpected(std::string("Projet ouvert introuvable"));
    std::string target(target_path);
    auto canonical = fs_permissions::canonicalize_strict(fs::path(target));
    if (!canonical)
        return std::unexpected("Artefact introuvable : " + target);
    std::error_code ec;
    if (!fs::is_regular_file(*canonical, ec))
        return std::unexpected("Artefact non fichier : " + target);
    if (!fs_permissions::path_starts_with(*canonical, *root))
        return std::unexpected(std::string("Artefact refusé hors du projet ouvert"));
    return {};
}

} // namespace zv::tools
