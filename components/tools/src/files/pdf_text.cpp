#include <tools/files/pdf_text.hpp>

#include "pdf_child_confinement.hpp"
#include "pdf_module.hpp"

#include <cerrno>
#include <core/beneath.hpp>
#include <core/paths.hpp>
#include <core/shared_library.hpp>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    // ---- the child's side: parse, then write one framed message to the pipe ----

    void put_u32(std::string& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

    bool get_u32(std::string_view in, size_t& pos, uint32_t& v)
    {
        if (pos + 4 > in.size())
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(uint8_t(in[pos + i])) << (8 * i);
        pos += 4;
        return true;
    }

    bool get_bytes(std::string_view in, size_t& pos, std::string& out)
    {
        uint32_t len;
        if (!get_u32(in, pos, len) || pos + len > in.size())
            return false;
        out.assign(in.substr(pos, len));
        pos += len;
        return true;
    }

    std::string encode(PdfJobOutcome const& o)
    {
        std::string out;
        out.push_back(o.kind == PdfJobOutcome::Kind::Extracted ? 'E'
                : o.kind == PdfJobOutcome::Kind::Failed        ? 'F'
                                                               : 'C');
        if (o.kind == PdfJobOutcome::Kind::Failed) {
            put_u32(out, static_cast<uint32_t>(o.error.size()));
            out += o.error;
        } else if (o.kind == PdfJobOutcome::Kind::Extracted) {
            put_u32(out, static_cast<uint32_t>(o.pages.pages.size()));
            for (auto const& p : o.pages.pages) {
                put_u32(out, static_cast<uint32_t>(p.size()));
                out += p;
            }
            put_u32(out, static_cast<uint32_t>(o.pages.unreadable_pages.size()));
            for (auto n : o.pages.unreadable_pages)
                put_u32(out, n);
        }
        return out;
    }

    PdfJobOutcome decode(std::string_view in)
    {
        PdfJobOutcome crashed;
        if (in.empty())
            return crashed;
        size_t pos = 1;
        PdfJobOutcome o;
        if (in[0] == 'F') {
            o.kind = PdfJobOutcome::Kind::Failed;
            return get_bytes(in, pos, o.error) ? o : crashed;
        }
        if (in[0] != 'E')
            return crashed;
        o.kind = PdfJobOutcome::Kind::Extracted;
        uint32_t n;
        if (!get_u32(in, pos, n))
            return crashed;
        o.pages.pages.resize(n);
        for (auto& p : o.pages.pages)
            if (!get_bytes(in, pos, p))
                return crashed;
        if (!get_u32(in, pos, n))
            return crashed;
        o.pages.unreadable_pages.resize(n);
        for (auto& u : o.pages.unreadable_pages)
            if (!get_u32(in, pos, u))
                return crashed;
        return pos == in.size() ? o : crashed;
    }

    // The parser module, opened once in this process before any child is forked: a child of a
    // threaded process must not take the loader's locks.
    struct PdfModule {
        ZvPdfExtract extract { nullptr };
        std::string error;
    };

    PdfModule const& pdf_module()
    {
        static PdfModule const module = [] {
            PdfModule m;
            auto path = shipped_file_path(k_pdf_module_file);
            if (!path) {
                m.error = std::string("the PDF reader is missing (") + k_pdf_module_file + ")";
                return m;
            }
            auto handle = open_shared_library(path->c_str());
            if (!handle)
                m.error = "the PDF reader could not be loaded (" + handle.error().message + ")";
            else if (!bind_symbol(*handle, m.extract, k_pdf_extract_symbol))
                m.error = "the PDF reader could not be loaded (no entry point)";
            return m;
        }();
        return module;
    }

    // Runs the module on a path or on bytes, inside the child.
    PdfJobOutcome extract_with(ZvPdfExtract extract, char const* path, char const* bytes, size_t size)
    {
        PdfJobOutcome o;
        o.kind = PdfJobOutcome::Kind::Extracted;
        ZvPdfSink sink { &o,
            [](void* c, char const* text, size_t n) { static_cast<PdfJobOutcome*>(c)->pages.pages.emplace_back(text, n); },
            [](void* c, unsigned number) {
                auto& pages = static_cast<PdfJobOutcome*>(c)->pages;
                pages.pages.emplace_back();
                pages.unreadable_pages.push_back(number);
            },
            [](void* c, char const* error) {
                auto& out = *static_cast<PdfJobOutcome*>(c);
                out.kind = PdfJobOutcome::Kind::Failed;
                out.error = error;
            } };
        extract(path, bytes, size, &sink);
        return o;
    }

    PdfJobOutcome failed_outcome(std::string error)
    {
        PdfJobOutcome o;
        o.kind = PdfJobOutcome::Kind::Failed;
        o.error = std::move(error);
        return o;
    }

    // Once, when the kernel leaves a layer of the child's confinement out.
    void warn_about_missing_layers()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            auto const layers = pdf_child_layers();
            if (!layers.landlock && !layers.seccomp)
                spdlog::warn("[pdf] noyau sans Landlock ni seccomp : le lecteur PDF tourne sans autre confinement que no_new_privs");
            else if (!layers.landlock)
                spdlog::warn("[pdf] noyau sans Landlock : le lecteur PDF tourne sous seccomp seul et n'ouvre aucun fichier "
                             "(les tables de poppler des polices asiatiques non incorporées lui manquent)");
            else if (!layers.seccomp)
                spdlog::warn("[pdf] noyau sans seccomp : le lecteur PDF tourne sous Landlock seul (ni fichier ni TCP, "
                             "mais ses autres appels système restent ouverts)");
        });
    }

    // The job's outcome, or Failed without forking when the module cannot be had. With a
    // document descriptor, the child reads the file that descriptor holds, mapped in memory.
    PdfJobOutcome run_with_module(int document, char const* bytes, size_t size)
    {
        auto const& module = pdf_module();
        if (!module.extract)
            return failed_outcome(module.error);
        warn_about_missing_layers();
        if (document < 0)
            return run_contained_pdf_job([&] { return extract_with(module.extract, nullptr, bytes, size); });
        int const held[] = { document };
        return run_contained_pdf_job(
            [&] {
                struct stat st;
                if (::fstat(document, &st) != 0)
                    return failed_outcome("the document could not be opened");
                // An empty file is no document either: the parser says so itself.
                static char const nothing = 0;
                auto length = static_cast<size_t>(st.st_size);
                void* mapped = length == 0 ? nullptr : ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, document, 0);
                if (mapped == MAP_FAILED)
                    return failed_outcome("the document could not be opened");
                return extract_with(module.extract, nullptr, mapped ? static_cast<char const*>(mapped) : &nothing, length);
            },
            held);
    }

    uint64_t count_scalars(std::string_view s)
    {
        uint64_t n = 0;
        for (char c : s)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++n;
        return n;
    }

    bool is_unicode_space(std::string_view s, size_t i, size_t& len)
    {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            len = 1;
            return true;
        }
        // Non-ASCII white space: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
        auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
        if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
            len = 2;
            return true;
        }
        if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {
            len = 3;
            return true;
        }
        if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
            len = 3;
            return true;
        }
        if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {
            len = 3;
            return true;
        }
        if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {
            len = 3;
            return true;
        }
        return false;
    }

    bool is_blank(std::string_view s)
    {
        for (size_t i = 0; i < s.size();) {
            size_t len = 0;
            if (!is_unicode_space(s, i, len))
                return false;
            i += len;
        }
        return true;
    }

} // namespace

PdfJobOutcome run_contained_pdf_job(std::function<PdfJobOutcome()> const& job, std::span<int const> held)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        PdfJobOutcome o;
        o.kind = PdfJobOutcome::Kind::Failed;
        o.error = "cannot start the parser";
        return o;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        PdfJobOutcome o;
        o.kind = PdfJobOutcome::Kind::Failed;
        o.error = "cannot start the parser";
        return o;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<int> kept { fds[1] };
        kept.insert(kept.end(), held.begin(), held.end());
        PdfJobOutcome o;
        // Confined before the parser sees a byte; a child that cannot be confined parses nothing.
        if (auto err = confine_pdf_child(kept); !err.empty()) {
            o = failed_outcome("the PDF reader could not be confined (" + err + ")");
        } else {
            try {
                o = job();
            } catch (...) {
                o = PdfJobOutcome {};
            }
        }
        bool sent = zv::fs::write_all(fds[1], encode(o)).has_value();
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string message;
    char buf[65536];
    while (true) {
        auto n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return PdfJobOutcome {};
    return decode(message);
}

std::expected<PdfTextResult, std::string> finish_pdf_outcome(PdfJobOutcome outcome)
{
    if (outcome.kind == PdfJobOutcome::Kind::Failed)
        return std::unexpected(
            "PDFX-002: extraction impossible (PDF chiffré, corrompu ou non supporté) — " + outcome.error);
    if (outcome.kind == PdfJobOutcome::Kind::Crashed)
        return std::unexpected(std::string("PDFX-002: extraction impossible (PDF malformé — panic dans le parseur)"));
    PdfTextResult r;
    for (size_t i = 0; i < outcome.pages.pages.size(); ++i) {
        if (i > 0)
            r.text += '\n';
        r.text += outcome.pages.pages[i];
    }
    if (is_blank(r.text))
        return std::unexpected(
            std::string("PDFX-003: aucun texte extractible — PDF probablement scanné (image). L'OCR / la "
                        "lecture vision native n'est pas supportée dans cette version."));
    r.chars = count_scalars(r.text);
    r.pages = std::move(outcome.pages.pages);
    r.unreadable_pages = std::move(outcome.pages.unreadable_pages);
    return r;
}

std::expected<PdfTextResult, std::string> pdf_extract_text(std::string_view path_text)
{
    std::string path(path_text);
    auto missing = [&] { return std::unexpected("PDFX-001: PDF introuvable : " + path); };
    auto secret = [&] {
        return std::unexpected("PDFX-001: PDF refusé : " + path + " — Path classé secret/sensible (deny-list non-bypassable)");
    };
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return missing();
    auto real = fs_permissions::canonicalize_strict(path).value_or(path);
    if (fs_permissions::classify_sensitive_path(path) || fs_permissions::classify_sensitive_path(real))
        return secret();
    // Opened here, once, and judged again as opened: the child reads this file, whatever
    // becomes of the path meanwhile.
    zv::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return finish_pdf_outcome(failed_outcome("the document could not be opened"));
    std::error_code ec;
    auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.get()), ec);
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return missing();
    auto home = find_home_dir();
    if (ec || fs_permissions::classify_sensitive_path(opened) || (home && fs_permissions::is_home_secret_file(st, *home)))
        return secret();
    return finish_pdf_outcome(run_with_module(file.get(), nullptr, 0));
}

std::expected<PdfTextResult, std::string> pdf_extract_text_bytes(std::string const& bytes)
{
    // An empty buffer still goes to the parser, which refuses it as no document.
    return finish_pdf_outcome(run_with_module(-1, bytes.data(), bytes.size()));
}

std::string serialize_pdf_text_result(PdfTextResult const& r)
{
    nlohmann::ordered_json j;
    j["text"] = r.text;
    j["chars"] = r.chars;
    j["pages"] = r.pages;
    j["unreadable_pages"] = r.unreadable_pages;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void preload_pdf_module() { (void)pdf_module(); }

} // namespace zv::tools
