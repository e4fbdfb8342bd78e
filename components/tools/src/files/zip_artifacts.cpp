#include <tools/files/zip_artifacts.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/evaluate.hpp>
#include <fs_permissions/path_text.hpp>
#include <sys/stat.h>
#include <unistd.h>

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

    std::expected<std::string, std::string> read_source(fs::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(std::string(std::strerror(errno)));
        std::string data;
        char buf[65536];
        while (true) {
            auto n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int err = errno;
                ::close(fd);
                return std::unexpected(std::string(std::strerror(err)));
            }
            if (n == 0)
                break;
            data.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return data;
    }

    // Creates the archive without ever replacing what is there, a planted link included.
    std::expected<void, std::string> write_new_file(fs::path const& path, std::string_view bytes, bool& existed)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            existed = errno == EEXIST;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int err = errno;
                ::close(fd);
                return std::unexpected(std::string(std::strerror(err)));
            }
            done += static_cast<size_t>(n);
        }
        if (::close(fd) != 0)
            return std::unexpected(std::string(std::strerror(errno)));
        return {};
    }

} // namespace

uint32_t zip_crc32(std::string_view data)
{
    static auto const table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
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

std::expected<std::string, std::string> build_stored_zip(std::vector<ZipSourceEntry>& entries)
{
    std::string out;
    auto now = static_cast<int64_t>(::time(nullptr));
    auto when = [&](ZipSourceEntry const& e) { return e.mtime > 0 ? e.mtime : now; };
    for (auto& e : entries) {
        if (out.size() > k_u32_max)
            return std::unexpected(std::string("Archive ZIP trop volumineuse"));
        e.local_header_offset = static_cast<uint32_t>(out.size());
        if (e.data.size() > k_u32_max)
            return std::unexpected(std::string("Fichier source trop volumineux"));
        if (e.name.size() > 0xFFFF)
            return std::unexpected(std::string("Nom de fichier ZIP trop long"));
        auto dos = dos_time(when(e));
        put32(out, 0x04034b50);
        put16(out, k_version_needed);
        put16(out, k_flag_utf8_names);
        put16(out, 0);
        put16(out, dos.time);
        put16(out, dos.date);
        put32(out, e.crc32);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
    }
    if (out.size() > k_u32_max)
        return std::unexpected(std::string("Archive ZIP trop volumineuse"));
    auto directory_start = static_cast<uint32_t>(out.size());
    for (auto const& e : entries) {
        auto dos = dos_time(when(e));
        put32(out, 0x02014b50);
        put16(out, k_made_by_unix);
        put16(out, k_version_needed);
        put16(out, k_flag_utf8_names);
        put16(out, 0);
        put16(out, dos.time);
        put16(out, dos.date);
        put32(out, e.crc32);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        // Unix file type and permission bits in the high half.
        put32(out, (static_cast<uint32_t>(S_IFREG) | (e.mode & 0777)) << 16);
        put32(out, e.local_header_offset);
        out += e.name;
    }
    if (entries.size() > 0xFFFF)
        return std::unexpected(std::string("Trop de fichiers pour ZIP"));
    auto directory_size = static_cast<uint32_t>(out.size() - directory_start);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, directory_size);
    put32(out, directory_start);
    put16(out, 0);
    return out;
}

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
    auto destination = fs_permissions::canonicalize_lenient(fs::path(target_as_sent));
    if (!destination)
        return std::unexpected(std::string("Destination ZIP introuvable"));
    if (!fs_permissions::path_starts_with(*destination, *root))
        return std::unexpected(std::string("Destination ZIP hors du projet ouvert"));
    if (is_denied(*destination))
        return std::unexpected(std::string("Destination ZIP refusée par la deny-list"));

    std::vector<ZipSourceEntry> entries;
    for (auto const& source : source_paths) {
        auto canonical = fs_permissions::canonicalize_strict(fs::path(source));
        if (!canonical)
            return std::unexpected("Source introuvable : " + source);
        std::error_code ec;
        if (!fs::is_regular_file(*canonical, ec) || !fs_permissions::path_starts_with(*canonical, *root))
            return std::unexpected("Source hors projet : " + source);
        if (is_denied(*canonical))
            return std::unexpected("Source ZIP refusée par la deny-list : " + source);
        auto data = read_source(*canonical);
        if (!data)
            return std::unexpected("Lecture source impossible : " + data.error());
        auto name = zip_entry_name(*canonical, *root);
        if (!name)
            return std::unexpected(name.error());
        auto crc = zip_crc32(*data);
        struct stat source_st { };
        bool known = ::stat(canonical->c_str(), &source_st) == 0;
        entries.push_back(
            { std::move(*name), std::move(*data), crc, 0, known ? static_cast<int64_t>(source_st.st_mtime) : 0,
                known ? static_cast<uint32_t>(source_st.st_mode & 0777) : 0644u });
    }
    auto archive = build_stored_zip(entries);
    if (!archive)
        return std::unexpected(archive.error());

    auto parent = destination->parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return std::unexpected("Création dossier ZIP impossible : " + ec.message());
    }
    bool existed = false;
    auto written = write_new_file(*destination, *archive, existed);
    if (!written) {
        if (existed)
            return std::unexpected("Archive déjà existante : " + target_as_sent);
        return std::unexpected("Écriture ZIP impossible : " + written.error());
    }
    return archive->size();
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
