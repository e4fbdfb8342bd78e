#include <shell/system_font.hpp>

#include <core/log.hpp>
#include <core/paths.hpp>
#include <core/utf8.hpp>

#include <chrono>
#include <future>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

namespace zv::shell {

namespace {

constexpr char const* k_target = "zentrova_desktop_lib::system_font";

struct Answer {
    std::optional<std::string> family;
    bool initialised { false };
    double ms { 0 };
};

// Runs on a thread of its own: no logging here (the process's log may not be set up yet).
Answer query_fontconfig()
{
    set_current_thread_name(k_query_thread);
    auto started = std::chrono::steady_clock::now();
    Answer answer;
    answer.initialised = FcInit();
    if (answer.initialised) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>("system-ui"));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>("sans-serif"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name && *name)
                answer.family = reinterpret_cast<char const*>(name);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    answer.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return answer;
}

// fontconfig's first call reads its configuration and caches (tens of ms): asked on a thread
// when the host starts, so that GTK's start runs meanwhile and the first web view finds the
// answer ready instead of waiting for it on the main thread.
std::shared_future<Answer> const& pending_answer()
{
    static std::shared_future<Answer> const answer = std::async(std::launch::async, query_fontconfig).share();
    return answer;
}

bool kept_as_is(char32_t cp)
{
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == ' ' || cp == '-'
        || cp == '_' || cp == '.';
}

} // namespace

void start_system_font_query()
{
    (void)pending_answer();
}

std::optional<std::string> resolved_system_font()
{
    static std::optional<std::string> const family = [] {
        auto waited_from = std::chrono::steady_clock::now();
        Answer const& answer = pending_answer().get();
        auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - waited_from).count();
        auto log = zv::logger_for(k_target);
        if (!answer.initialised)
            log->warn("[system_font] fontconfig ne s'initialise pas");
        else if (!answer.family)
            log->warn("[system_font] aucune police pour system-ui, sans-serif");
        else
            log->info("[system_font] system-ui, sans-serif → {} (fontconfig {:.1f} ms, attendu {:.1f} ms)", *answer.family, answer.ms, waited);
        return answer.family;
    }();
    return family;
}

std::string css_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        char32_t cp = decode_utf8_or_replacement(text, at);
        if (cp == 0)
            cp = 0xFFFD; // CSS reads NUL as U+FFFD; saying so keeps the text valid UTF-8 for WebKit.
        if (kept_as_is(cp))
            out += static_cast<char>(cp);
        else if (cp < 0x80 || cp == 0x2028 || cp == 0x2029)
            // Quotes, backslashes, line ends and every other ASCII sign: a hexadecimal escape, its
            // closing space part of the escape.
            out += fmt::format("\\{:x} ", static_cast<uint32_t>(cp));
        else
            append_utf8(out, cp);
    }
    out += '"';
    return out;
}

std::string system_font_style_sheet(std::string_view family)
{
    return fmt::format(":root{{{}:{}}}", k_system_font_property, css_string_literal(family));
}

bool add_system_font_style(WebKitUserContentManager* content, std::string_view family, char const* const* allow)
{
    if (family.empty())
        return false;
    auto sheet = system_font_style_sheet(family);
    // User level: below every declaration of the page, which names the property without setting it.
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
    return true;
}

} // namespace zv::shell
