// The built application under a display: its window "main" appears at its configured size and
// the real page paints into it.
#include <gtest/gtest.h>
// After gtest: the X11 headers define macros gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#include <functional>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "x_clients.hpp"

namespace fs = std::filesystem;

namespace {

constexpr auto k_patience = std::chrono::seconds(90);

// GTK names its windows in UTF-8 through _NET_WM_NAME.
std::string title_of(Display* display, Window window)
{
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

long pid_of(Display* display, Window window)
{
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
        if (count == 1)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

// The top-level window of process `pid` whose title begins with `title_prefix`.
std::optional<Window> find_window(Display* display, Window under, pid_t pid, std::string const& title_prefix)
{
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root_return, &parent_return, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (pid_of(display, children[i]) == pid && title_of(display, children[i]).starts_with(title_prefix))
            found = children[i];
        if (!found)
            found = find_window(display, children[i], pid, title_prefix);
    }
    if (children)
        XFree(children);
    return found;
}

// Distinct colours in a coarse grid over the window.
size_t colours_in(Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < height; y += 8)
        for (int x = 0; x < width; x += 8)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

bool eventually(std::function<bool()> done)
{
    auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Test executables live in <build>/tests, the application in <build>/bin.
fs::path application_binary()
{
    char const* binary_dir = std::getenv("ZV_BINARY_DIR");
    auto build = binary_dir ? fs::path(binary_dir) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return build / "bin" / "zentrova-desktop";
}

// The application started on a home of its own, quiet, never outliving the test.
pid_t launch_application(fs::path const& binary, fs::path const& home)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int quiet = ::open("/dev/null", O_WRONLY);
        int log = ::open((home / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::execl(binary.c_str(), binary.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

struct ProcStat {
    char state { 0 };
    pid_t parent { 0 };
};

// State and parent of a process; none once it is gone.
std::optional<ProcStat> proc_stat(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    ProcStat out;
    rest >> out.state >> out.parent;
    return out;
}

pid_t parent_of(pid_t pid)
{
    auto stat = proc_stat(pid);
    return stat ? stat->parent : 0;
}

// The processes descending from `root` whose command line names a WebKit helper.
std::vector<pid_t> webkit_helpers_of(pid_t root)
{
    std::vector<pid_t> out;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = std::stoi(name);
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (command.find("WebKit") == std::string::npos)
            continue;
        for (pid_t up = parent_of(pid); up > 1; up = parent_of(up))
            if (up == root) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

// Gone, or a zombie waiting for a parent that is gone too, is not alive.
bool alive(pid_t pid)
{
    auto stat = proc_stat(pid);
    return stat && stat->state != 'Z';
}

} // namespace

// The built application started under the display on a home of its own.
class ZentrovaWindow : public testing::Test {
protected:
    void SetUp() override
    {
        auto binary = application_binary();
        display = XOpenDisplay(nullptr);
        if (!display)
            GTEST_SKIP() << "no display (run under xvfb-run)";
        if (!fs::exists(binary))
            GTEST_SKIP() << "the application is not built";
        home = fs::temp_directory_path() / ("zv-zentrova-window-" + std::to_string(::getpid()));
        fs::create_directories(home);
        // Windows of other tests may vanish while we look at them: such errors are not ours.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pid = launch_application(binary, home);
        ASSERT_GT(pid, 0);
    }

    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (display)
            XCloseDisplay(display);
        std::error_code ec;
        if (!home.empty())
            fs::remove_all(home, ec);
    }

    std::optional<Window> main_window() { return find_window(display, DefaultRootWindow(display), pid, "Zentrova Desktop"); }

    Display* display { nullptr };
    fs::path home;
    pid_t pid { 0 };
};

TEST_F(ZentrovaWindow, MainWindowOpensAtItsSizeAndShowsThePage)
{
    std::optional<Window> main;
    EXPECT_TRUE(eventually([&] {
        main = main_window();
        return main.has_value();
    }));
    if (main) {
        XWindowAttributes attributes {};
        ASSERT_TRUE(eventually([&] {
            XGetWindowAttributes(display, *main, &attributes);
            return attributes.map_state == IsViewable;
        }));
        EXPECT_EQ(attributes.width, 1200);
        EXPECT_EQ(attributes.height, 800);
        XSizeHints hints {};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(display, *main, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PMinSize);
        EXPECT_EQ(hints.min_width, 800);
        EXPECT_EQ(hints.min_height, 600);
        // Not blank: the page has painted more than one colour.
        EXPECT_TRUE(eventually([&] { return colours_in(display, *main, attributes.width, attributes.height) > 1; }));
        // Its first text is timed from the window's map.
        EXPECT_TRUE(eventually([&] {
            std::ifstream log(home / "stderr.log");
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            return text.find("[shell] main: first text painted ") != std::string::npos
                && text.find(" ms after the window mapped") != std::string::npos;
        }));
    }
}

TEST_F(ZentrovaWindow, SigtermEndsTheApplicationCleanlyAndItsWebKitHelpersWithIt)
{
    // The page is up once a helper renders it into the mapped window.
    std::vector<pid_t> helpers;
    EXPECT_TRUE(eventually([&] {
        auto main = main_window();
        if (!main)
            return false;
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, *main, &attributes);
        if (attributes.map_state != IsViewable || colours_in(display, *main, attributes.width, attributes.height) <= 1)
            return false;
        helpers = webkit_helpers_of(pid);
        return !helpers.empty();
    }));

    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    EXPECT_TRUE(ended);
    if (ended) {
        // The clean shutdown's own exit, not death by the signal.
        EXPECT_TRUE(WIFEXITED(status));
        pid = 0;
    }
    EXPECT_TRUE(eventually([&] {
        for (pid_t helper : helpers)
            if (alive(helper))
                return false;
        return true;
    })) << helpers.size() << " WebKit helpers";
}

TEST_F(ZentrovaWindow, FocusShortcutBringsTheMainWindowToTheFront)
{
    zv::test_x::WindowManager wm;
    std::optional<Window> main;
    ASSERT_TRUE(eventually([&] { return (main = main_window()).has_value(); }));
    auto stderr_text = [&] {
        std::ifstream log(home / "stderr.log");
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(eventually([&] { return stderr_text().find("ready") != std::string::npos; }));
    EXPECT_EQ(stderr_text().find("[global_shortcuts] failed to register"), std::string::npos) << stderr_text();

    // Another application in front; the default shortcut from anywhere brings "main" back.
    zv::test_x::XevWindow xev("zv-focus-other", (home / "xev.log").string());
    ASSERT_NE(xev.window, 0u);
    zv::test_x::run("xdotool windowactivate --sync " + std::to_string(xev.window));
    Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    auto front = [&]() -> Window {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window out = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
            if (count == 1)
                out = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return out;
    };
    ASSERT_TRUE(eventually([&] { return front() == xev.window; }));
    ASSERT_EQ(zv::test_x::run("xdotool key ctrl+j"), 0);
    EXPECT_TRUE(eventually([&] { return front() == *main; })) << stderr_text();
}
