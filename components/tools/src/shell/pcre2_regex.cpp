#include <tools/shell/pcre2_regex.hpp>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <core/shared_library.hpp>
#include <spdlog/spdlog.h>

#include <mutex>
#include <type_traits>

namespace zv::tools {

namespace {

    struct Pcre2 {
        decltype(&pcre2_compile_8) compile;
        decltype(&pcre2_code_free_8) code_free;
        decltype(&pcre2_match_data_create_from_pattern_8) match_data_create_from_pattern;
        decltype(&pcre2_match_data_free_8) match_data_free;
        decltype(&pcre2_match_8) match;
        decltype(&pcre2_get_ovector_pointer_8) get_ovector_pointer;
        decltype(&pcre2_get_ovector_count_8) get_ovector_count;
    };

    std::string& library_name()
    {
        static std::string name = "libpcre2-8.so.0";
        return name;
    }

    Pcre2 const* load()
    {
        auto handle = open_shared_library(library_name().c_str());
        if (!handle) {
            spdlog::error("[worktree_write_guard] libpcre2: {}", handle.error().message);
            return nullptr;
        }
        static Pcre2 p;
        SymbolBinder bind(*handle);
        bind(p.compile, "pcre2_compile_8");
        bind(p.code_free, "pcre2_code_free_8");
        bind(p.match_data_create_from_pattern, "pcre2_match_data_create_from_pattern_8");
        bind(p.match_data_free, "pcre2_match_data_free_8");
        bind(p.match, "pcre2_match_8");
        bind(p.get_ovector_pointer, "pcre2_get_ovector_pointer_8");
        bind(p.get_ovector_count, "pcre2_get_ovector_count_8");
        if (bind.first_missing()) {
            spdlog::error("[worktree_write_guard] libpcre2 lacks what the guard needs");
            return nullptr;
        }
        return &p;
    }

    Pcre2 const* library()
    {
        static std::once_flag once;
        static Pcre2 const* loaded = nullptr;
        std::call_once(once, [] { loaded = load(); });
        return loaded;
    }

} // namespace

bool pcre2_available() { return library() != nullptr; }

std::optional<std::string_view> RegexMatch::group(size_t i, std::string_view subject) const
{
    if (i >= groups.size() || !groups[i])
        return std::nullopt;
    return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

Result<Regex> Regex::compile(std::string_view pattern)
{
    auto const* p = library();
    if (!p)
        return make_error(k_pcre2_unavailable);
    // (*LF): "." and "$" treat only a line feed as the end of a line, whatever the build default.
    std::string text = "(*LF)" + std::string(pattern);
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto* compiled = p->compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (!compiled)
        return make_error("expression régulière invalide : " + std::string(pattern));
    Regex r;
    r.m_code = std::shared_ptr<void>(compiled, [p](void* c) { p->code_free(static_cast<pcre2_code_8*>(c)); });
    return r;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t start) const
{
    auto const* p = library();
    if (!p || !m_code || start > subject.size())
        return std::nullopt;
    auto* code = static_cast<pcre2_code_8*>(m_code.get());
    std::unique_ptr<pcre2_match_data_8, decltype(p->match_data_free)> data(
        p->match_data_create_from_pattern(code, nullptr), p->match_data_free);
    if (!data)
        return std::nullopt;
    int rc = p->match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data.get(), nullptr);
    if (rc <= 0)
        return std::nullopt;
    auto const* ov = p->get_ovector_pointer(data.get());
    uint32_t pairs = p->get_ovector_count(data.get());
    RegexMatch m;
    for (uint32_t i = 0; i < pairs; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            m.groups.emplace_back();
        else
            m.groups.emplace_back(std::pair<size_t, size_t> { ov[2 * i], ov[2 * i + 1] });
    }
    return m;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const
{
    std::vector<RegexMatch> out;
    size_t at = 0;
    while (auto m = find(subject, at)) {
        size_t next = m->end();
        if (next == m->start()) {
            if (next >= subject.size())
                break;
            // Past the whole character, never inside it.
            ++next;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                ++next;
        }
        out.push_back(std::move(*m));
        at = next;
    }
    return out;
}

std::string regex_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace testing {
    void use_pcre2_library_name(std::string name) { library_name() = std::move(name); }
}

} // namespace zv::tools
