// The main window's fit into the work area, the source window's geometry and the chat windows
// opened from it, on windows that only have their configuration.
#include <os_ui/desktop.hpp>
#include <os_ui/window_geometry.hpp>
#include <os_ui/window_mgmt.hpp>

#include <shell/testing/test_host.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace zv;
using namespace zv::os_ui;

namespace {

// What the fake display knows of each window, by label.
struct FakeDisplay {
    // Guards the maps below when the operations and a test touch them from different threads.
    std::mutex mutex;
    // A window without an entry has a frame that cannot be read, which is how a test provokes that
    // error.
    std::map<std::string, Rect> frames;
    std::map<std::string, bool> focus;
    // Addresses that reached the scheme handler, in order of arrival.
    std::vector<std::string> opened;
    Rect work { 0, 0, 1920, 1040 };
};

FakeDisplay& display()
{
    static FakeDisplay d;
    return d;
}

// The entries match the members of WindowOps by position, so their order must follow its
// declaration. The table has static storage, so the pointer given to set_window_ops stays valid
// after a test ends.
WindowOps const k_fake_ops {
    [](shell::Window&) -> std::optional<Rect> { return display().work; },
    [](shell::Window& w) -> Result<Rect> {
        std::lock_guard lock(display().mutex);
        auto it = display().frames.find(w.label());
        if (it == display().frames.end())
            return make_error("no frame");
        return it->second;
    },
    [](shell::Window& w) -> Result<bool> {
        std::lock_guard lock(display().mutex);
        // Indexing adds a missing label as false, so a window is unfocused until a test says
        // otherwise.
        return display().focus[w.label()];
    },
    [](shell::Window& w, int width, int height) -> Result<void> {
        std::lock_guard lock(display().mutex);
        // A missing frame is created with zeros. Size and position are set by separate calls, and
        // this one leaves x and y alone.
        auto& f = display().frames[w.label()];
        f.width = width, f.height = height;
        return {};
    },
    [](shell::Window& w, int x, int y) -> Result<void> {
        std::lock_guard lock(display().mutex);
        auto& f = display().frames[w.label()];
        f.x = x, f.y = y;
        return {};
    },
    [](std::span<std::uint8_t const>) -> std::optional<RgbaImage> { return std::nullopt; },
    [](shell::Window&, RgbaImage const&) -> Result<void> { return {}; },
    [](std::string const& uri) -> Result<void> {
        // Recorded before failing, so a test can see both that the handler was reached and that
        // its error comes back to the caller.
        display().opened.push_back(uri);
        return make_error("no handler");
    },
};

std::unique_ptr<shell::App> app_with_main()
{
    shell::Context context;
    context.config.identifier = "com.kelvra.zentrova-desktop.geometry-test";
    shell::WindowConfig main;
    main.label = "main";
    context.config.windows.push_back(main);
    ::setenv("XDG_DATA_HOME", testing::TempDir().c_str(), 1);
    auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>(true));
    EXPECT_TRUE(built) << built.error().message;
    auto app = std::move(*built);
    // Creates "main" from its configuration only if building the app has not already done so,
    // which avoids a second window under the same label.
    if (!app->window("main")) {
        EXPECT_TRUE(app->create_window(app->config().windows[0]));
    }
    // The counter starts at 2, so the first chat window becomes "conv-2". Without this state
    // open_new_chat_window returns an error.
    app->manage(std::make_shared<WindowMgrState>(2));
    return app;
}

class WindowGeometry : public testing::Test {
protected:
    void SetUp() override
    {
        // The fake display is shared by the tests in this process, so its state is reset before
        // each one; frames left over would make "main" readable where a test expects it not to be.
        set_window_ops(&k_fake_ops);
        std::lock_guard lock(display().mutex);
        display().frames.clear();
        display().focus.clear();
        display().opened.clear();
        display().work = { 0, 0, 1920, 1040 };
    }
};

} // namespace

TEST_F(WindowGeometry, FitPlans)
{
    struct Case {
        char const* name;
        Rect work;
        std::pair<int, int> size;
        std::optional<std::pair<int, int>> position;
        std::optional<FitPlan> plan;
    };
    // A plan holds an optional new size and a position; no plan means the window stays as it is.
    // Centring 1200 x 800 in 1920 x 1040 gives (1920 - 1200) / 2 = 360 and (1040 - 800) / 2 = 120.
    // On the second monitor the work area's origin is added: 1920 + (1280 - 1000) / 2 = 2060, and
    // (1024 - 700) / 2 = 162. In the case without a position, 800 x 600 at (10, 20) fits inside
    // 1000 x 700, so nothing moves.
    std::vector<Case> cases {
        { "larger than the work area: shrunk and put at its origin", { 0, 0, 1920, 1040 }, { 2500, 1400 }, std::pair { 100, 100 },
            FitPlan { std::pair { 1920, 1040 }, { 0, 0 } } },
        { "fully visible: untouched", { 0, 0, 1920, 1040 }, { 1200, 800 }, std::pair { 100, 50 }, std::nullopt },
        { "exactly the work area: untouched", { 0, 0, 1920, 1040 }, { 1920, 1040 }, std::pair { 0, 0 }, std::nullopt },
        { "partly off-screen: centred at its size", { 0, 0, 1920, 1040 }, { 1200, 800 }, std::pair { 1500, -40 },
            FitPlan { std::nullopt, { 360, 120 } } },
        { "off to the left", { 0, 0, 1920, 1040 }, { 1200, 800 }, std::pair { -2000, 10 }, FitPlan { std::nullopt, { 360, 120 } } },
        { "second monitor to the right, inside it", { 1920, 0, 1280, 1024 }, { 1000, 700 }, std::pair { 2000, 100 }, std::nullopt },
        { "second monitor, window on the first", { 1920, 0, 1280, 1024 }, { 1000, 700 }, std::pair { 100, 100 },
            FitPlan { std::nullopt, { 2060, 162 } } },
        { "position unknown: the work area's origin stands in", { 10, 20, 1000, 700 }, { 800, 600 }, std::nullopt, std::nullopt },
        { "degenerate work area keeps a 1 x 1 window", { 0, 0, 0, 0 }, { 800, 600 }, std::pair { 0, 0 },
            FitPlan { std::pair { 1, 1 }, { 0, 0 } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(plan_main_window_fit(c.work, c.size, c.position), c.plan) << c.name;
}

TEST_F(WindowGeometry, FitMovesAndSizesTheMainWindowThroughTheDisplay)
{
    auto app = app_with_main();
    // Too wide, but not too high, for the 1920 x 1040 work area.
    display().frames["main"] = { 300, 900, 2400, 700 };
    fit_main_window_to_work_area(*app->window("main"));
    // The axes are fitted separately: the width shrinks from 2400 to 1920, the height stays 700.
    // The window is then centred at its new size, so x = 0 and y = (1040 - 700) / 2 = 170.
    EXPECT_EQ(display().frames["main"], (Rect { 0, 170, 1920, 700 }));
    // Already inside: a second fit changes nothing.
    display().frames["main"] = { 5, 5, 900, 600 };
    fit_main_window_to_work_area(*app->window("main"));
    EXPECT_EQ(display().frames["main"], (Rect { 5, 5, 900, 600 }));
}

TEST_F(WindowGeometry, SourceIsTheFocusedWindowElseMainElseTheFallback)
{
    auto app = app_with_main();
    // The window exists but has no frame yet, so its geometry cannot be read and the fallback is
    // used.
    EXPECT_EQ(source_window_geometry(*app), k_fallback_geometry) << "main's frame cannot be read";
    display().frames["main"] = { 100, 50, 1000, 700 };
    // No window has the focus here, so "main" is the source.
    EXPECT_EQ(source_window_geometry(*app), (Geometry { 100, 50, 1000, 700 }));
    ASSERT_TRUE(app->create_window(shell::WindowConfig { .label = "conv-9" }));
    display().frames["conv-9"] = { 400, 300, 1600, 900 };
    // The focused window wins over "main", although both frames can now be read.
    display().focus["conv-9"] = true;
    EXPECT_EQ(source_window_geometry(*app), (Geometry { 400, 300, 1600, 900 }));
}

TEST_F(WindowGeometry, NewChatWindowPlacement)
{
    // The new window is moved 22 right and down from its source and is at least 1200 x 800, so
    // 1000 x 700 grows to that minimum. The larger source on the next line keeps its own size.
    EXPECT_EQ(new_chat_window_geometry({ 100, 50, 1000, 700 }), (Geometry { 122, 72, 1200, 800 }));
    EXPECT_EQ(new_chat_window_geometry({ 100, 50, 1600, 900 }), (Geometry { 122, 72, 1600, 900 }));
    EXPECT_EQ(new_chat_window_geometry(k_fallback_geometry), (Geometry { 102, 102, 1200, 800 }));
}

TEST_F(WindowGeometry, ChatWindowsAreNumberedFromTwoAndPlacedFromTheSource)
{
    auto app = app_with_main();
    display().frames["main"] = { 100, 50, 1000, 700 };
    // With the focus on "main", its frame is the source for the placement checked below.
    display().focus["main"] = true;
    auto first = open_new_chat_window(*app);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "conv-2");
    auto window = app->window("conv-2");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title().value(), "Zentrova Desktop — 2");
    EXPECT_EQ(window->config().url, "index.html");
    // 100 + 22, and 50 + 22 for y. The size is the 1200 x 800 minimum, as the source is smaller.
    EXPECT_EQ(window->config().x, 122);
    EXPECT_EQ(window->config().y, 72);
    EXPECT_EQ(window->config().width, 1200);
    EXPECT_EQ(window->config().height, 800);
    // The counter moves on by one for the next window, whatever the first one's placement.
    EXPECT_EQ(open_new_chat_window(*app).value(), "conv-3");
}

TEST_F(WindowGeometry, FocusAndListOfWindows)
{
    auto app = app_with_main();
    auto unknown = focus_chat_window(*app, "conv-77");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no webview window with label 'conv-77'");
    // Focusing goes by label alone, so the main window is accepted as well as chat windows.
    EXPECT_TRUE(focus_chat_window(*app, "main"));

    display().focus["main"] = true;
    auto listed = list_chat_windows(*app);
    ASSERT_TRUE(listed);
    // "main" is listed too: the list takes in all the app's window labels, not just those starting
    // with "conv-".
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].label, "main");
    EXPECT_TRUE((*listed)[0].focused);
}

TEST_F(WindowGeometry, SettingsAddressesKeepToTheirTwoSchemes)
{
    // Near misses as well as foreign schemes: other letter case, a leading space and the empty
    // string are refused, and the error quotes the address as given.
    for (char const* refused : { "https://example.com", "MS-SETTINGS:privacy-microphone", "Ms-settings:x", "file:///etc/passwd",
             "x-apple.SystemPreferences:x", " ms-settings:privacy", "" }) {
        auto answer = open_os_settings_url(refused);
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error().message, std::string("open_os_settings_url: scheme non autorisé (") + refused + ")");
    }
    // The refused addresses were stopped before the handler, which would have recorded them.
    EXPECT_TRUE(display().opened.empty());
    // An accepted address goes to the scheme's handler, whose failure is the answer.
    auto mic = open_os_settings_url("ms-settings:privacy-microphone");
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error().message, "no handler");
    EXPECT_FALSE(open_os_settings_url("x-apple.systempreferences:com.apple.preference.security"));
    // Both accepted addresses arrived unchanged and in order, even though the handler reported
    // failure for each.
    EXPECT_EQ(display().opened, (std::vector<std::string> { "ms-settings:privacy-microphone", "x-apple.systempreferences:com.apple.preference.security" }));
}
