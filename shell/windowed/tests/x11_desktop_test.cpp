// The X11 layer against the real server of the test display, with openbox as window manager,
// xdotool as the user's keyboard and xev as the application in front.
#include <gtest/gtest.h>
#include <x11/x11_desktop.hpp>
#include "x_clients.hpp"

// After gtest: Xlib's macros (None, Bool) would rename gtest's own types.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zv::test_x;

struct Presses {
    std::mutex mutex;
    std::vector<zv::os_ui::KeyState> seen;
    zv::os_ui::ShortcutHandler handler()
    {
        return [this](zv::os_ui::KeyState state) {
            std::lock_guard lock(mutex);
            seen.push_back(state);
        };
    }
    std::vector<zv::os_ui::KeyState> snapshot()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

class X11Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY"))
            s_wm = std::make_unique<WindowManager>();
    }
    static void TearDownTestSuite() { s_wm.reset(); }
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        auto opened = zv::x11::Desktop::open();
        ASSERT_TRUE(opened) << opened.error().message;
        desktop = std::move(*opened);
    }
    static inline std::unique_ptr<WindowManager> s_wm;
    std::unique_ptr<zv::x11::Desktop> desktop;
};

TEST(X11Accelerator, ParsesThePageSyntax)
{
    struct Case {
        char const* text;
        unsigned long keysym;
        unsigned int modifiers;
    };
    for (auto c : std::vector<Case> {
             { "Control+J", XK_j, ControlMask },
             { "CommandOrControl+Alt+K", XK_k, ControlMask | Mod1Mask },
             { "CommandOrControl+Alt+Shift+Space", XK_space, ControlMask | Mod1Mask | ShiftMask },
             { "Alt+F12", XK_F12, Mod1Mask },
             { "Control++", XK_plus, ControlMask },
             { "K", XK_k, 0 },
             // The page names keys by their physical code.
             { "CommandOrControl+Shift+Slash", XK_slash, ControlMask | ShiftMask },
             { "CommandOrControl+ArrowUp", XK_Up, ControlMask },
             { "CommandOrControl+7", XK_7, ControlMask },
         }) {
        auto parsed = zv::x11::parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    }
    for (char const* bad : { "", "Control+", "Hyper+J", "Control+NoSuchKey", "F25" })
        EXPECT_FALSE(zv::x11::parse_accelerator(bad)) << bad;
}

TEST_F(X11Desktop, HeldShortcutGivesOnePressAndOneRelease)
{
    Presses presses;
    ASSERT_TRUE(desktop->register_shortcut("Control+J", presses.handler()));
    // A repeat of the held key, then the release with Control already up.
    ASSERT_EQ(run("xdotool keydown ctrl+j && sleep 0.3 && xdotool keydown j && sleep 0.2 && xdotool keyup ctrl && xdotool keyup j"), 0);
    ASSERT_TRUE(eventually([&] { return presses.snapshot().size() >= 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(presses.snapshot(), (std::vector { zv::os_ui::KeyState::Pressed, zv::os_ui::KeyState::Released }));

    // With Caps Lock on the grab still fires; once unregistered it does not.
    ASSERT_EQ(run("xdotool key Caps_Lock && xdotool key ctrl+j && xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(eventually([&] { return presses.snapshot().size() == 4; }));
    ASSERT_TRUE(desktop->unregister_shortcut("Control+J"));
    ASSERT_EQ(run("xdotool key ctrl+j"), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(presses.snapshot().size(), 4u);
    EXPECT_FALSE(desktop->unregister_shortcut("Control+J"));
}

TEST_F(X11Desktop, CombinationHeldByAnotherClientIsRefused)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    Presses presses;
    auto refused = desktop->register_shortcut("CommandOrControl+Alt+K", presses.handler());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("another X client"), std::string::npos) << refused.error().message;
    XCloseDisplay(other);
    // Once the other client is gone the combination is free.
    EXPECT_TRUE(desktop->register_shortcut("CommandOrControl+Alt+K", presses.handler()));
    EXPECT_TRUE(desktop->unregister_shortcut("CommandOrControl+Alt+K"));
}

TEST_F(X11Desktop, ForegroundActivationAndTypingReachAnotherClient)
{
    auto dir = std::filesystem::temp_directory_path() / ("zv-x11-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Removed however the test ends: a failed ASSERT returns early.
    struct RemovedAtEnd {
        std::filesystem::path dir;
        ~RemovedAtEnd()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } removed { dir };
    std::string log = (dir / "xev.log").string();
    Child xev;
    spawn(xev, { "xev", "-event", "keyboard", "-name", "zv-xev-target" }, log);
    zv::os_ui::NativeWindow xev_window = 0;
    ASSERT_TRUE(eventually([&] { return (xev_window = window_named("zv-xev-target")) != 0; }));
    desktop->restore_and_activate(xev_window);
    // The window in front, its process from _NET_WM_PID. A window found before the window
    // manager took it in (a busy machine) is asked again each second.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] {
        auto fg = desktop->foreground();
        if (fg.pid && *fg.pid == static_cast<std::uint32_t>(xev.pid))
            return true;
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
            desktop->restore_and_activate(xev_window);
            asked = std::chrono::steady_clock::now();
        }
        return false;
    })) << "xev never came to the front";
    auto target = desktop->foreground();
    EXPECT_TRUE(desktop->window_exists(target.window));
    EXPECT_NE(target.root, 0u);
    EXPECT_FALSE(desktop->window_exists(0));

    // A second window takes the front; activation gives it back, even from iconified.
    Child other;
    spawn(other, { "xev", "-event", "keyboard", "-name", "zv-xev-other" }, (dir / "other.log").string());
    zv::os_ui::NativeWindow other_window = 0;
    ASSERT_TRUE(eventually([&] { return (other_window = window_named("zv-xev-other")) != 0; }));
    desktop->restore_and_activate(other_window);
    ASSERT_TRUE(eventually([&] { auto fg = desktop->foreground(); return fg.pid && *fg.pid == static_cast<std::uint32_t>(other.pid); }));
    run("xdotool windowminimize " + std::to_string(target.window));
    std::this_thread::sleep_for(200ms);
    desktop->restore_and_activate(target.window);
    ASSERT_TRUE(eventually([&] { return desktop->foreground().window == target.window; }));

    auto logged = [&](char const* text) { return eventually([&] { return read_all(log).find(text) != std::string::npos; }); };
    ASSERT_TRUE(desktop->type({ zv::os_ui::Keystroke::Kind::Paste }));
    ASSERT_TRUE(desktop->type({ zv::os_ui::Keystroke::Kind::Enter }));
    // xev follows map changes only once it has handled a first key.
    for (char const* text : { "Control_L", "keysym 0x76, v", "Return" })
        EXPECT_TRUE(logged(text)) << text << "\n" << read_all(log);
    // A client that handles its keys late, as under load, still reads the character.
    kill(xev.pid, SIGSTOP);
    ASSERT_TRUE(desktop->type({ zv::os_ui::Keystroke::Kind::Character, U'é' }));
    std::this_thread::sleep_for(700ms);
    kill(xev.pid, SIGCONT);
    ASSERT_TRUE(desktop->type({ zv::os_ui::Keystroke::Kind::Character, U'😀' }));
    for (char const* text : { "keysym 0xe9, eacute", "keysym 0x101f600" })
        EXPECT_TRUE(logged(text)) << text << "\n" << read_all(log);
    // The spare keycodes are empty again soon after: the user's keyboard map is as it was.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(eventually([&] {
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
        return XKeysymToKeycode(display, 0x101f600) == 0 && XKeysymToKeycode(display, XK_eacute) == 0;
    }));
    XCloseDisplay(display);
}

} // namespace
