// The family of the system font stack: asked of fontconfig once, handed to our pages before their
// first style as `--zv-system-font`, quoted so that a font name (outside input) stays one inert
// CSS string. Under a display (xvfb-run) with the real WebKitGTK.
#include <shell/app.hpp>
#include <shell/assets.hpp>
#include <shell/system_font.hpp>
#include <shell/windowed_host.hpp>

#include "../../tests/packed_assets.hpp"
#include "windowed_test_support.hpp"

#include <core/utf8.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <webkit2/webkit2.h>

using namespace zv::shell;
using nlohmann::json;
namespace fs = std::filesystem;

using zv::test_windowed::command_output;

namespace {




// What fontconfig itself answers, asked here without the host's code.
std::string fontconfig_family(char const* family)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<FcChar8 const*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    std::string name;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* text = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &text) == FcResultMatch)
            name = reinterpret_cast<char const*>(text);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return name;
}

// The text of a CSS string token as the page serialises it (either quote, the three escape forms
// of CSS Syntax §4.3.7); nullopt for anything that is not exactly one string token.
std::optional<std::string> css_string_value(std::string text)
{
    auto trim = [](std::string& s) {
        s.erase(0, s.find_first_not_of(" \t\n"));
        s.erase(s.find_last_not_of(" \t\n") + 1);
    };
    trim(text);
    if (text.size() < 2 || (text.front() != '"' && text.front() != '\''))
        return std::nullopt;
    char quote = text.front();
    std::string out;
    size_t i = 1;
    auto append_escaped = [&](uint32_t cp) {
        bool scalar = cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        zv::append_utf8(out, scalar ? cp : 0xFFFD);
    };
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == quote)
            break;
        if (c == '\n')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        if (text[i] == '\n')
            continue;
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
            size_t start = i;
            while (i < text.size() && i - start < 6 && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
            append_escaped(static_cast<uint32_t>(std::stoul(text.substr(start, i - start), nullptr, 16)));
            if (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
                ++i;
            --i;
            continue;
        }
        out += text[i];
    }
    if (i != text.size() - 1)
        return std::nullopt;
    return out;
}


std::string read_text(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a page reads of the property and of the stacks that name it.
constexpr char const* k_probe = R"((function () {
  var root = document.documentElement, cs = getComputedStyle(root);
  var raw = cs.getPropertyValue('--zv-system-font');
  var span = document.createElement('span');
  span.style.fontFamily = raw;
  return JSON.stringify({ raw: raw, rootFont: cs.fontFamily, background: cs.backgroundColor,
    pwned: cs.getPropertyValue('--zv-pwned'), asFamily: span.style.fontFamily,
    sheets: document.styleSheets.length });
})())";

// Our page: the real base.css and the same probe, its answer posted to the command "report".
std::vector<std::pair<std::string, std::string>> our_page_files()
{
    char const* source = std::getenv("ZV_SOURCE_DIR");
    std::string base = read_text(fs::path(source ? source : ".") / "web/src/styles/base.css");
    return {
        { "/app.js", std::string("(() => { const out = JSON.parse(") + k_probe + R"();
  out.bodyFont = getComputedStyle(document.body).fontFamily;
  out.early = window.earlyFont;
  fetch('/__ipc/report', { method: 'POST', headers: { 'X-Zv-Key': window.__ZV_IPC__.key, 'Content-Type': 'application/json' },
    body: JSON.stringify(out) });
})();)" },
        { "/base.css", base },
        // Run before the page's own style sheet is even named: the property is already there.
        { "/early.js", "window.earlyFont = getComputedStyle(document.documentElement).getPropertyValue('--zv-system-font');" },
        { "/index.html", R"(<!doctype html><html><head><meta charset="utf-8"><script src="/early.js"></script><link rel="stylesheet" href="/base.css">
<script src="/app.js" defer></script></head><body><p>Zentrova</p></body></html>)" },
    };
}

// A bare web view whose content manager holds only the system-font style of `family` (for the
// pages `allow` lists), loading `html` at `base_uri`; answers the probe.
json probe_bare_view(std::string const& family, char const* const* allow, char const* base_uri,
    char const* html = "<!doctype html><html><body><p>x</p></body></html>")
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bool added = add_system_font_style(content, family, allow);
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    struct State {
        GMainLoop* loop;
        json answer;
        WebKitWebView* view;
    } state { g_main_loop_new(nullptr, FALSE), json(), view };
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        webkit_web_view_evaluate_javascript(v, k_probe, -1, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                auto& s = *static_cast<State*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    s.answer = json::parse(text, nullptr, false);
                    g_free(text);
                    g_object_unref(value);
                } else {
                    s.answer = json { { "error", error ? error->message : "?" } };
                    if (error)
                        g_error_free(error);
                }
                g_main_loop_quit(s.loop);
            },
            data);
    }), &state);
    guint guard = g_timeout_add_seconds(60, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE; }, state.loop);
    webkit_web_view_load_html(view, html, base_uri);
    g_main_loop_run(state.loop);
    if (state.answer.is_null())
        state.answer = json { { "error", "timed out" } };
    else
        g_source_remove(guard);
    g_main_loop_unref(state.loop);
    gtk_widget_destroy(window);
    state.answer["added"] = added;
    return state.answer;
}

} // namespace

TEST(SystemFont, CssStringLiteralQuotesAndEscapes)
{
    EXPECT_EQ(css_string_literal("DejaVu Sans"), "\"DejaVu Sans\"");
    EXPECT_EQ(css_string_literal("Noto Sans CJK JP"), "\"Noto Sans CJK JP\"");
    EXPECT_EQ(css_string_literal("Font-Awesome_5.1"), "\"Font-Awesome_5.1\"");
    // Every quote, backslash and other ASCII sign is a hexadecimal escape closed by a space.
    EXPECT_EQ(css_string_literal("a\"b\\c'd"), "\"a\\22 b\\5c c\\27 d\"");
    EXPECT_EQ(css_string_literal("x;}{</style>*/"), "\"x\\3b \\7d \\7b \\3c \\2f style\\3e \\2a \\2f \"");
    EXPECT_EQ(css_string_literal("a\nb\r\x01"), "\"a\\a b\\d \\1 \"");
    // The space closing an escape is the escape's own: a space after it stays.
    EXPECT_EQ(css_string_literal("\" a"), "\"\\22  a\"");
    // Letters outside ASCII stay as they are; NUL and bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(css_string_literal("Sans 日本 é"), "\"Sans 日本 é\"");
    EXPECT_EQ(css_string_literal(std::string_view("a\0b", 3)), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(css_string_literal("\xff\xc3(\xed\xa0\x80\xc0\xaf"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\\28 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(css_string_literal("\xe2\x80\xa8"), "\"\\2028 \"");
    EXPECT_EQ(css_string_literal(""), "\"\"");
    // Our decoder reads every one of them back.
    for (std::string name : { "DejaVu Sans", "a\"b\\c'd", "x;}{</style>*/", "a\nb\r\x01", "\" a", "Sans 日本 é" })
        EXPECT_EQ(css_string_value(css_string_literal(name)), name) << name;
    EXPECT_EQ(system_font_style_sheet("DejaVu Sans"), ":root{--zv-system-font:\"DejaVu Sans\"}");
}

TEST(SystemFont, AskedOfFontconfigOnceAndTheSameAsFcMatch)
{
    auto family = resolved_system_font();
    ASSERT_TRUE(family);
    EXPECT_EQ(*family, fontconfig_family("system-ui,sans-serif"));
    std::string fc_match = command_output("fc-match -f '%{family[0]}' 'system-ui,sans-serif'");
    if (!fc_match.empty()) {
        EXPECT_EQ(*family, fc_match);
    }
    EXPECT_EQ(resolved_system_font(), family);
}

TEST(SystemFont, OurPageSeesTheResolvedFamilyBeforeItsFirstStyle)
{
    NEED_DISPLAY();
    fs::path home = fs::temp_directory_path() / ("zv-system-font-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    zv::test_shell::PackedAssetTable page(our_page_files());
    json report;
    bool timed_out = false;
    {
        Context context;
        context.config.identifier = "com.kelvra.zentrova-desktop.system-font-test";
        WindowConfig main;
        main.label = "main";
        main.title = "Zentrova Desktop";
        main.width = 480;
        main.height = 320;
        context.config.windows.push_back(main);
        context.config.security.csp = { { "default-src", { "'self'" } }, { "style-src", { "'self'", "'unsafe-inline'" } } };
        context.assets = std::make_shared<Assets>(page.entries, std::span<std::string_view const> {}, std::span<PageHashes const> {});
        auto windowed = std::make_unique<WindowedHost>();
        WindowedHost* host = windowed.get();
        AppBuilder builder;
        builder.invoke_handler([&](Invoke&& call) {
            if (call.command != "report")
                return false;
            report = json::parse(call.body.bytes, nullptr, false);
            host->quit();
            return call.reply.resolve("null");
        });
        auto built = builder.build(std::move(context), std::move(windowed));
        ASSERT_TRUE(built) << built.error().message;
        auto app = std::move(*built);
        guint guard = g_timeout_add_seconds(90, [](gpointer data) -> gboolean {
            *static_cast<std::pair<bool*, WindowedHost*>*>(data)->first = true;
            static_cast<std::pair<bool*, WindowedHost*>*>(data)->second->quit();
            return G_SOURCE_REMOVE; }, new std::pair<bool*, WindowedHost*>(&timed_out, host));
        host->run_loop(*app);
        if (!timed_out)
            g_source_remove(guard);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    ASSERT_FALSE(timed_out);
    ASSERT_TRUE(report.is_object()) << report;

    std::string fc_match = command_output("fc-match -f '%{family[0]}' sans-serif");
    std::string expected = fontconfig_family("system-ui,sans-serif");
    ASSERT_FALSE(expected.empty());
    if (!fc_match.empty()) {
        EXPECT_EQ(expected, fc_match);
    }
    auto seen = css_string_value(report["raw"].get<std::string>());
    ASSERT_TRUE(seen) << report;
    EXPECT_EQ(*seen, expected) << report;
    EXPECT_EQ(report["early"], report["raw"]);
    // base.css's stack resolves to that family first, the generic names after it.
    std::string root_font = report["rootFont"];
    EXPECT_TRUE(root_font.starts_with(css_string_literal(expected)) || root_font.starts_with("\"" + expected + "\"")
        || root_font.starts_with(expected + ","))
        << root_font;
    EXPECT_NE(root_font.find("sans-serif"), std::string::npos) << root_font;
    EXPECT_EQ(report["bodyFont"], report["rootFont"]);
}

TEST(SystemFont, AHostileFamilyNameStaysOneInertString)
{
    NEED_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    char const* const all[] = { "http://*/*", nullptr };
    std::vector<std::string> names = {
        "Evil\"; background: rgb(255, 0, 0); --zv-pwned: 1; } :root { background: rgb(255, 0, 0); --zv-pwned: 1 } x { \"",
        "back\\slash\\\" } :root { --zv-pwned: 2 }\\",
        "It's' } :root { --zv-pwned: 3 } '",
        "line\n} :root { --zv-pwned: 4 }\r\f",
        "*/ </style><script>document.title='pwned'</script> /*",
        "Noto Sans CJK 日本語 \\61",
    };
    for (auto const& name : names) {
        auto answer = probe_bare_view(name, all, "http://localhost/page.html");
        ASSERT_FALSE(answer.contains("error")) << answer;
        EXPECT_TRUE(answer["added"]);
        EXPECT_EQ(css_string_value(answer["raw"].get<std::string>()), name) << answer;
        EXPECT_EQ(answer["pwned"], "") << answer;
        EXPECT_EQ(answer["background"], "rgba(0, 0, 0, 0)") << answer;
        // One string: a valid font family of its own.
        EXPECT_EQ(css_string_value(answer["asFamily"].get<std::string>()), name) << answer;
    }
    // NUL and bytes that are not UTF-8 arrive as U+FFFD.
    auto odd = probe_bare_view(std::string("a\0b\xff", 4), all, "http://localhost/page.html");
    EXPECT_EQ(css_string_value(odd["raw"].get<std::string>()), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD") << odd;
    // No family, no style sheet.
    auto none = probe_bare_view("", all, "http://localhost/page.html");
    EXPECT_FALSE(none["added"]);
    EXPECT_EQ(none["raw"], "");
}

TEST(SystemFont, OnlyThePagesTheAllowListNames)
{
    NEED_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    char const* const ours[] = { "http://localhost/*", nullptr };
    auto inside = probe_bare_view("DejaVu Sans", ours, "http://localhost/page.html");
    EXPECT_EQ(css_string_value(inside["raw"].get<std::string>()), "DejaVu Sans") << inside;
    auto outside = probe_bare_view("DejaVu Sans", ours, "http://example.invalid/page.html");
    EXPECT_EQ(outside["raw"], "") << outside;
}
