// The assistant's real pages in a real private window: clicks on its links go through the
// navigation rule, and one loaded confirmation page gives one "confirm".
#include <recovery/recovery_pages.hpp>
#include <recovery/tests/harness.hpp>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <shell/app.hpp>
#include <shell/windowed_host.hpp>

using namespace zv::recovery;
namespace fs = std::filesystem;

namespace {

// The selector matches the href attribute exactly as the page writes it; with no match
// `querySelector` gives null and the script throws.
std::string click(char const* href)
{
    return std::string("document.querySelector('a[href=\"") + href + "\"]').click();";
}

} // namespace

TEST(RecoveryWindow, ClicksOnThePagesSendOneConfirmation)
{
    if (!testing_harness::have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    auto home = fs::temp_directory_path() / ("zv-recovery-window-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    RecoveryFlags flags;
    std::vector<std::string> lines;
    std::vector<std::string> finished;
    // Filled in further down. The callbacks capture these pointers by reference, so both must be
    // set before the loop delivers an event.
    zv::shell::App* app = nullptr;
    zv::shell::WindowedHost* host = nullptr;
    RecoveryActions actions {
        [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        },
        [&] { lines.emplace_back("<exit>"); host->quit(); },
        [&] { lines.emplace_back("<failure>"); },
    };
    zv::shell::PrivateWebView view;
    view.scheme = "recovery";
    view.serve = [](std::string const& path) {
        auto page = serve_recovery_page(path);
        return zv::shell::SchemePage { page.status, std::move(page.body), std::move(page.headers) };
    };
    view.data_dir = home / "webview";
    view.allow_navigation = [&](std::string const& uri) { return guard_recovery_navigation(uri, flags, actions); };
    view.on_load = [&](zv::shell::PageLoadEvent event, std::string const& uri) {
        bool done = event == zv::shell::PageLoadEvent::Finished;
        // Readiness is updated before any click is made, otherwise the first confirm would be
        // refused.
        track_confirmation_page(done, uri, flags);
        if (!done)
            return;
        finished.push_back(uri);
        auto window = app->window(k_window_label);
        if (uri == "recovery://localhost/") {
            window->eval(click("recovery://localhost/confirmation"));
        } else if (uri == "recovery://localhost/confirmation") {
            // Two quick clicks, then leave.
            window->eval(click("https://recovery.invalid/confirm") + click("https://recovery.invalid/confirm")
                + click("https://recovery.invalid/wait"));
        }
    };
    auto windowed = std::make_unique<zv::shell::WindowedHost>();
    // The raw pointer is taken before `build` receives ownership of the host.
    host = windowed.get();
    host->prepare_private_window(std::string(k_window_label), std::move(view));
    zv::shell::Context context;
    context.config.identifier = "com.kelvra.zentrova-desktop.recovery-window-test";
    zv::shell::AppBuilder builder;
    auto built = builder.build(std::move(context), std::move(windowed));
    ASSERT_TRUE(built) << built.error().message;
    app = built->get();
    zv::shell::WindowConfig config;
    config.label = std::string(k_window_label);
    config.url = std::string(k_start_address);
    config.title = std::string(k_window_title);
    config.width = 650;
    config.height = 490;
    ASSERT_TRUE(app->create_window(config));
    bool timed_out = false;
    // Ends a hung run after 90 seconds. GLib takes a plain function pointer, so the lambda cannot
    // capture and gets both pointers through `data`.
    g_timeout_add_seconds(90, [](gpointer data) -> gboolean {
        *static_cast<std::pair<bool*, zv::shell::WindowedHost*>*>(data)->first = true;
        static_cast<std::pair<bool*, zv::shell::WindowedHost*>*>(data)->second->quit();
        return G_SOURCE_REMOVE; }, new std::pair<bool*, zv::shell::WindowedHost*>(&timed_out, host));
    // Returns after a quit, either from the exit action or from the timeout, so `timed_out` is
    // checked first.
    host->run_loop(*app);
    ASSERT_FALSE(timed_out);
    // The `recovery.invalid` links do not appear here: the guard refuses them, so no page load
    // finishes for them.
    EXPECT_EQ(finished, (std::vector<std::string> { "recovery://localhost/", "recovery://localhost/confirmation" }));
    EXPECT_EQ(lines, (std::vector<std::string> { "confirm", "cancel", "<exit>" }));
    // The app is destroyed before its home folder is removed, since the web view's data lives in
    // there.
    built->reset();
    std::error_code ec;
    fs::remove_all(home, ec);
}
