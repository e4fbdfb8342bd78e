/*
 * Registers global shortcuts, looks up and activates windows, and injects keystrokes over one X
 * connection. Public calls take the mutex in Impl and use trapped() to turn asynchronous X errors
 * into return values; an event thread shares the connection and the mutex. That thread turns key
 * events into handler calls, made once the mutex is released, and empties keycodes borrowed for
 * typed characters. A pipe wakes it when a call may have pulled events into Xlib's queue. The
 * error handler is installed before the thread starts, and the destructor joins the thread before
 * it closes the connection.
 */
#include "x11_desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::x11 {

namespace {

// Errors of our own connection are recorded here (under the session's lock); errors of any other
// connection go on to the handler that was there before.
std::atomic<Display*> s_display { nullptr };
// Belongs to the trapped() call in progress; when one step raises several errors, the last code is
// kept.
int s_last_error = 0;
XErrorHandler s_previous_handler = nullptr;

// Returning at all is what keeps the program running: Xlib's default handler prints the error and
// exits. Windows of other clients can vanish between two requests, so an error such as BadWindow
// is an ordinary answer here.
int on_x_error(Display* display, XErrorEvent* error)
{
    if (display == s_display.load()) {
        s_last_error = error->error_code;
        return 0;
    }
    return s_previous_handler ? s_previous_handler(display, error) : 0;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // std::tolower is undefined for a negative char, which a UTF-8 byte can be, hence the unsigned
    // parameter.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Key names of the page's accelerators that X names otherwise.
unsigned long named_keysym(std::string_view key)
{
    static const std::map<std::string, unsigned long> names {
        { "space", XK_space }, { "enter", XK_Return }, { "return", XK_Return }, { "tab", XK_Tab },
        { "escape", XK_Escape }, { "esc", XK_Escape }, { "backspace", XK_BackSpace }, { "delete", XK_Delete },
        { "insert", XK_Insert }, { "home", XK_Home }, { "end", XK_End }, { "pageup", XK_Page_Up },
        { "pagedown", XK_Page_Down }, { "up", XK_Up }, { "down", XK_Down }, { "left", XK_Left },
        { "right", XK_Right }, { "arrowup", XK_Up }, { "arrowdown", XK_Down }, { "arrowleft", XK_Left },
        { "arrowright", XK_Right }, { "plus", XK_plus }, { "minus", XK_minus }, { "comma", XK_comma },
        { "period", XK_period }, { "slash", XK_slash }, { "backquote", XK_grave }, { "semicolon", XK_semicolon },
        { "quote", XK_apostrophe }, { "bracketleft", XK_bracketleft }, { "bracketright", XK_bracketright },
        { "backslash", XK_backslash }, { "equal", XK_equal },
    };
    auto it = names.find(lower(key));
    return it == names.end() ? NoSymbol : it->second;
}

} // namespace

// Splits at the plus signs: the last part is the key, those before it are modifiers.
// "Ctrl+Shift+F5" gives ControlMask | ShiftMask and XK_F5. The X server is not asked, so a key
// absent from the keyboard is found only at registration.
Result<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator accel;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The bound includes text.size() so that a trailing plus leaves an empty last part: "Ctrl+"
    // splits into "Ctrl" and "", refused below for having no key.
    while (start <= text.size()) {
        // In "Control++" the first round cuts at 7 and sets start to 8; the second finds the plus
        // at 8, the last character, and takes it as the key.
        size_t plus = text.find('+', start);
        // "Control++" names the plus key.
        if (plus == start && plus + 1 == text.size()) {
            parts.push_back(text.substr(start, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (text.empty() || parts.empty())
        return make_error("empty accelerator");
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto name = lower(parts[i]);
        if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" || name == "ctrl")
            accel.modifiers |= ControlMask;
        else if (name == "alt" || name == "option" || name == "altgr")
            accel.modifiers |= Mod1Mask;
        else if (name == "shift")
            accel.modifiers |= ShiftMask;
        else if (name == "super" || name == "meta" || name == "command" || name == "cmd")
            accel.modifiers |= Mod4Mask;
        else
            return make_error(fmt::format("unknown modifier `{}` in `{}`", parts[i], text));
    }
    std::string_view key = parts.back();
    if (key.empty())
        return make_error(fmt::format("no key in `{}`", text));
    // ASCII letters and digits have keysyms equal to their codes. The letter is lowered because
    // Shift travels in the modifiers: "Ctrl+A" and "Ctrl+a" mean the same grab.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        accel.keysym = static_cast<unsigned long>(std::tolower(static_cast<unsigned char>(key[0])));
    else if (key.size() == 1 && key[0] == '+')
        accel.keysym = XK_plus;
    else if (auto named = named_keysym(key); named != NoSymbol)
        accel.keysym = named;
    else if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3 && key.size() > 1
        && std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // One or two digits reach stoi, so it cannot throw. Function keysyms are consecutive: F13
        // gives XK_F1 + 12, while F0 and F25 are refused.
        int n = std::stoi(std::string(key.substr(1)));
        if (n < 1 || n > 24)
            return make_error(fmt::format("unknown key `{}` in `{}`", key, text));
        accel.keysym = XK_F1 + static_cast<unsigned long>(n - 1);
    } else {
        return make_error(fmt::format("unknown key `{}` in `{}`", key, text));
    }
    return accel;
}

// Has no destructor of its own, so open() closes the display by hand when a later step fails, and
// ~Desktop does it afterwards. The mutex covers the display, grabs, held, spares and s_last_error.
struct Desktop::Impl {
    Display* display { nullptr };
    Window root { 0 };
    // Modifier bit Num Lock sits on in this server's map, 0 when there is none.
    unsigned int numlock { 0 };
    // Read end, then write end; a byte written here ends the event thread's poll.
    int wake[2] { -1, -1 };
    std::mutex mutex;
    struct Grab {
        int keycode;
        unsigned int modifiers;
        std::shared_ptr<os_ui::ShortcutHandler> handler;
    };
    // Keyed by the accelerator as the caller spelled it, so unregistering needs the same spelling.
    std::map<std::string, Grab> grabs;
    // Keys down now, with the handler their press went to: repeats are dropped, and the release
    // goes to the same handler whatever the modifiers are by then.
    std::map<int, std::shared_ptr<os_ui::ShortcutHandler>> held;
    // Atomic because the event thread tests it without the mutex.
    std::atomic<bool> stopping { false };
    std::thread events;
    // Spare keycodes mapped for a typed character, emptied once the grace has passed: a client
    // reads the map only when it handles the key, which under load can be long after the event.
    struct Spare {
        int keycode;
        KeySym sym;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Spare> spares;
    Atom net_active { 0 }, net_wm_pid { 0 }, wm_state { 0 };
    int xres_event { 0 }, xres_error { 0 };
    bool has_xres { false };

    // X compares a grab's modifiers exactly, so a lock key left on would hide the shortcut. With
    // numlock at 16 the variants are 0, 2, 16 and 18; grabbing and ungrabbing must use the same
    // set.
    std::vector<unsigned int> lock_variants() const
    {
        std::vector<unsigned int> out { 0, LockMask };
        if (numlock)
            out.insert(out.end(), { numlock, numlock | LockMask });
        return out;
    }

    // Runs `step` and answers the X error it raised, 0 when none (call under the lock).
    template<typename F>
    int trapped(F&& step)
    {
        // This sync brings in errors of earlier requests, which the reset then discards. The
        // second one waits until the server has handled the step, so its errors have arrived
        // before the code is read.
        XSync(display, False);
        s_last_error = 0;
        step();
        XSync(display, False);
        // XSync may have queued events the poll of the event thread will not see.
        [[maybe_unused]] auto n = write(wake[1], "x", 1);
        return s_last_error;
    }

    // Empties the spare keycodes whose grace has passed, every one when `all` (call under the lock).
    void clear_spares(bool all)
    {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(spares, [&](Spare const& spare) {
            if (!all && spare.until > now)
                return false;
            KeySym none[2] { NoSymbol, NoSymbol };
            // The keyboard map belongs to the server and outlives this connection, so an entry not
            // emptied here would stay.
            trapped([&] { XChangeKeyboardMapping(display, spare.keycode, 2, none, 1); });
            return true;
        });
    }

    // Reads the first 32-bit item of a property; nullopt when it is missing, has another type, or
    // the window is gone.
    std::optional<unsigned long> window_property(Window window, Atom property, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int error = trapped([&] {
            XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data);
        });
        std::optional<unsigned long> value;
        // Xlib hands over format 32 items as an array of long, 8 bytes wide on 64-bit Linux, hence
        // the cast to unsigned long rather than to a 32-bit type.
        if (!error && data && count >= 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    // Climbs to the ancestor directly under the root. When the window manager reparents, that is
    // its frame: for root, frame, client, the client answers the frame. The root itself, 0, or a
    // window that vanishes during the climb answers 0.
    Window top_level(Window window)
    {
        Window current = window;
        while (current && current != root) {
            Window root_out = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            int error = 0;
            Status ok = 0;
            error = trapped([&] { ok = XQueryTree(display, current, &root_out, &parent, &children, &count); });
            if (children)
                XFree(children);
            if (error || !ok)
                return 0;
            if (parent == root)
                return current;
            current = parent;
        }
        return current == root ? 0 : current;
    }

    // Prefers _NET_WM_PID, which a client sets on its own window, and asks the server through XRes
    // only when that is absent.
    std::optional<std::uint32_t> pid_of(Window window)
    {
        if (auto pid = window_property(window, net_wm_pid, XA_CARDINAL))
            return static_cast<std::uint32_t>(*pid);
        if (!has_xres)
            return std::nullopt;
        XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue* values = nullptr;
        std::optional<std::uint32_t> pid;
        int error = trapped([&] { XResQueryClientIds(display, 1, &spec, &count, &values); });
        if (!error) {
            for (long i = 0; i < count; ++i) {
                pid_t found = XResGetClientPid(&values[i]);
                if (found > 0)
                    pid = static_cast<std::uint32_t>(found);
            }
        }
        if (values)
            XResClientIdsDestroy(count, values);
        return pid;
    }

    // Collects calls under the mutex, makes them without it, then sleeps. A handler can therefore
    // call register_shortcut or type() without deadlock, but it runs on this thread and delays
    // later shortcuts while it lasts.
    void run_events()
    {
        pollfd fds[2] { { ConnectionNumber(display), POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        while (!stopping) {
            // The shared pointers keep a handler alive if its shortcut is unregistered between the
            // unlock and the call, so a last call can still come after unregister_shortcut
            // returns.
            std::vector<std::pair<std::shared_ptr<os_ui::ShortcutHandler>, os_ui::KeyState>> calls;
            {
                std::lock_guard lock(mutex);
                while (XPending(display)) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == KeyPress) {
                        int keycode = static_cast<int>(event.xkey.keycode);
                        // With detectable auto-repeat a held key sends further presses with no
                        // release between them; they stop here.
                        if (held.contains(keycode))
                            continue;
                        // Caps Lock and Num Lock bits are dropped, so the state equals the parsed
                        // modifiers whichever lock variant of the grab fired.
                        unsigned int mods = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
                        for (auto& [name, grab] : grabs) {
                            if (grab.keycode == keycode && grab.modifiers == mods) {
                                held[keycode] = grab.handler;
                                calls.emplace_back(grab.handler, os_ui::KeyState::Pressed);
                                break;
                            }
                        }
                    } else if (event.type == KeyRelease) {
                        auto it = held.find(static_cast<int>(event.xkey.keycode));
                        if (it == held.end())
                            continue;
                        calls.emplace_back(it->second, os_ui::KeyState::Released);
                        held.erase(it);
                    } else if (event.type == MappingNotify) {
                        // Refreshes Xlib's cached map, which XKeysymToKeycode reads. Our own
                        // changes for typed characters raise this event too.
                        XRefreshKeyboardMapping(&event.xmapping);
                    }
                }
                if (!spares.empty())
                    clear_spares(false);
            }
            for (auto& [handler, state] : calls)
                (*handler)(state);
            // The timeout bounds how late an expired spare is emptied, since no event marks the
            // end of its grace.
            poll(fds, 2, 250);
            if (fds[1].revents & POLLIN) {
                char drain[16];
                [[maybe_unused]] auto n = read(wake[0], drain, sizeof drain);
            }
        }
    }
};

Result<std::unique_ptr<Desktop>> Desktop::open(char const* display_name)
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display_name);
    if (!impl->display)
        return make_error("cannot open the X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->display, &event, &error, &major, &minor)) {
        XCloseDisplay(impl->display);
        return make_error("the X server has no XTest extension");
    }
    // XRes is optional, as pid_of can do without it; XTest above is required, since type() sends
    // its keys through it.
    impl->has_xres = XResQueryExtension(impl->display, &impl->xres_event, &impl->xres_error);
    impl->root = DefaultRootWindow(impl->display);
    impl->net_active = XInternAtom(impl->display, "_NET_ACTIVE_WINDOW", False);
    impl->net_wm_pid = XInternAtom(impl->display, "_NET_WM_PID", False);
    impl->wm_state = XInternAtom(impl->display, "WM_STATE", False);
    Bool supported = False;
    // By default a held key repeats as release and press pairs, which the held map would take for
    // new strokes.
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    if (XModifierKeymap* map = XGetModifierMapping(impl->display)) {
        // The map holds max_keypermod slots for each of 8 modifiers; a match at modifier 4 gives 1
        // << 4, or 16. Unused slots contain keycode 0, so the loop must not run when no key gives
        // Num Lock.
        KeyCode numlock = XKeysymToKeycode(impl->display, XK_Num_Lock);
        for (int mod = 0; mod < 8 && numlock; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == numlock)
                    impl->numlock = 1u << mod;
        XFreeModifiermap(map);
    }
    if (pipe(impl->wake) != 0) {
        XCloseDisplay(impl->display);
        return make_error("cannot create the X event thread's pipe");
    }
    s_display = impl->display;
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    // On a second open() the handler returned is our own; storing it would make on_x_error call
    // itself without end for a foreign display.
    if (previous != on_x_error)
        s_previous_handler = previous;
    // The Impl keeps its heap address when the unique_ptr moves into Desktop, so this pointer
    // holds until the destructor has joined the thread.
    Impl* raw = impl.get();
    impl->events = std::thread([raw] { raw->run_events(); });
    return std::unique_ptr<Desktop>(new Desktop(std::move(impl)));
}

Desktop::Desktop(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// The join comes first, so that clear_spares can run without the lock. It needs the display, the
// pipe and s_display, which are therefore given up after it. Closing the connection releases the
// key grabs. Must not run inside a shortcut handler: the event thread would be joining itself.
Desktop::~Desktop()
{
    m_impl->stopping = true;
    [[maybe_unused]] auto n = write(m_impl->wake[1], "x", 1);
    m_impl->events.join();
    m_impl->clear_spares(true);
    s_display = nullptr;
    XCloseDisplay(m_impl->display);
    close(m_impl->wake[0]);
    close(m_impl->wake[1]);
}

Result<void> Desktop::register_shortcut(std::string const& accelerator, os_ui::ShortcutHandler handler)
{
    auto accel = TRY(parse_accelerator(accelerator));
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.grabs.contains(accelerator))
        return make_error(fmt::format("`{}` is already registered", accelerator));
    // 0 means the current layout lacks the key, and must not reach XGrabKey, where 0 stands for
    // AnyKey.
    int keycode = XKeysymToKeycode(d.display, accel.keysym);
    if (keycode == 0)
        return make_error(fmt::format("no key of this keyboard gives `{}`", accelerator));
    int error = d.trapped([&] {
        for (unsigned int variant : d.lock_variants())
            XGrabKey(d.display, keycode, accel.modifiers | variant, d.root, False, GrabModeAsync, GrabModeAsync);
    });
    if (error) {
        // Some variants may have been granted before another was refused, so the whole set is
        // released; ungrabbing one we do not hold does no harm.
        d.trapped([&] {
            for (unsigned int variant : d.lock_variants())
                XUngrabKey(d.display, keycode, accel.modifiers | variant, d.root);
        });
        if (error == BadAccess)
            return make_error(fmt::format("`{}` is already grabbed by another X client", accelerator));
        return make_error(fmt::format("the X server refused `{}` (error {})", accelerator, error));
    }
    d.grabs.emplace(accelerator, Impl::Grab { keycode, accel.modifiers, std::make_shared<os_ui::ShortcutHandler>(std::move(handler)) });
    [[maybe_unused]] auto n = write(d.wake[1], "x", 1);
    return {};
}

// A key down at this moment stays in held, so its release still goes to the handler.
Result<void> Desktop::unregister_shortcut(std::string const& accelerator)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    auto it = d.grabs.find(accelerator);
    if (it == d.grabs.end())
        return make_error(fmt::format("`{}` is not registered", accelerator));
    d.trapped([&] {
        for (unsigned int variant : d.lock_variants())
            XUngrabKey(d.display, it->second.keycode, it->second.modifiers | variant, d.root);
    });
    d.grabs.erase(it);
    return {};
}

// With no active window the result keeps its defaults, and the pid can be missing even for a real
// window.
os_ui::Foreground Desktop::foreground()
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    os_ui::Foreground out;
    Window active = 0;
    if (auto value = d.window_property(d.root, d.net_active, XA_WINDOW))
        active = static_cast<Window>(*value);
    if (!active) {
        // A window manager without EWMH: the input focus.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d.display, &focus, &revert);
        // PointerRoot and None are focus modes, not windows.
        if (focus != PointerRoot && focus != None)
            active = focus;
    }
    if (!active)
        return out;
    out.window = active;
    out.root = d.top_level(active);
    out.pid = d.pid_of(active);
    return out;
}

bool Desktop::window_exists(os_ui::NativeWindow window)
{
    if (!window)
        return false;
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    XWindowAttributes attributes;
    Status ok = 0;
    // A stale id raises BadWindow, which is trapped and answers false.
    int error = d.trapped([&] { ok = XGetWindowAttributes(d.display, static_cast<Window>(window), &attributes); });
    return !error && ok;
}

void Desktop::restore_and_activate(os_ui::NativeWindow window)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    Window target = static_cast<Window>(window);
    // WM_STATE is both the name and the type of this property; its first item is the state.
    auto state = d.window_property(target, d.wm_state, d.wm_state);
    if (state && *state == IconicState)
        d.trapped([&] { XMapWindow(d.display, target); });
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = d.net_active;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2; // a pager's request: window managers honour it
    message.xclient.data.l[1] = CurrentTime;
    // Sent to the root with these masks, the message reaches the window manager, which decides
    // what to do with it; returning from here does not mean the window is active.
    d.trapped([&] {
        XSendEvent(d.display, d.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    });
}

void Desktop::lower(os_ui::NativeWindow window)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    // The frame is what has siblings under the root; lowering a reparented client would only
    // restack it inside its frame.
    Window frame = d.top_level(static_cast<Window>(window));
    if (frame)
        d.trapped([&] { XLowerWindow(d.display, frame); });
}

std::optional<std::pair<int, int>> Desktop::outer_position(os_ui::NativeWindow window)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    Window frame = d.top_level(static_cast<Window>(window));
    if (!frame)
        return std::nullopt;
    XWindowAttributes attributes;
    Status ok = 0;
    int error = d.trapped([&] { ok = XGetWindowAttributes(d.display, frame, &attributes); });
    if (error || !ok)
        return std::nullopt;
    // X gives coordinates relative to the parent, which for the frame is the root.
    return std::pair { attributes.x, attributes.y };
}

os_ui::NativeWindow Desktop::top_level_of(os_ui::NativeWindow window)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    return d.top_level(static_cast<Window>(window));
}

// Builds a list of keycodes with down or up, then plays it through XTest. A character travels on a
// borrowed keycode even if the layout has a key for it, so no modifiers need working out.
Result<void> Desktop::type(os_ui::Keystroke keystroke)
{
    constexpr char const* k_refused = "frappe synthétique refusée par le système (SendInput incomplet).";
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    std::vector<std::pair<int, bool>> batch;
    int spare = 0;
    auto keycode = [&](KeySym sym) { return static_cast<int>(XKeysymToKeycode(d.display, sym)); };
    switch (keystroke.kind) {
    case os_ui::Keystroke::Kind::Paste:
        batch = { { keycode(XK_Control_L), true }, { keycode(XK_v), true }, { keycode(XK_v), false }, { keycode(XK_Control_L), false } };
        break;
    case os_ui::Keystroke::Kind::Enter:
        batch = { { keycode(XK_Return), true }, { keycode(XK_Return), false } };
        break;
    case os_ui::Keystroke::Kind::Character: {
        char32_t c = keystroke.character;
        // Latin-1 keysyms equal the code point, so é is 0xe9; others add 0x01000000, so € is
        // 0x010020ac.
        KeySym sym = ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) ? static_cast<KeySym>(c) : (0x01000000 | static_cast<KeySym>(c));
        // A keycode the current map leaves empty carries the character for a short while; one
        // still carrying it from an earlier press is used again.
        auto kept = std::ranges::find(d.spares, sym, &Impl::Spare::sym);
        if (kept != d.spares.end()) {
            spare = kept->keycode;
        } else {
            int min_code = 0, max_code = 0, per_code = 0;
            XDisplayKeycodes(d.display, &min_code, &max_code);
            KeySym* map = XGetKeyboardMapping(d.display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
            if (!map)
                return make_error(k_refused);
            for (int code = max_code; code >= min_code && !spare; --code) {
                // Keycodes own rows of per_code keysyms: with min_code 8 and per_code 7, keycode
                // 10 starts at index 14. A spare still carrying a character is not empty in the
                // server's map, so it is passed over.
                bool empty = true;
                for (int i = 0; i < per_code; ++i)
                    empty = empty && map[(code - min_code) * per_code + i] == NoSymbol;
                if (empty)
                    spare = code;
            }
            XFree(map);
            // Every empty keycode in use: the oldest is taken back.
            if (!spare && !d.spares.empty()) {
                spare = d.spares.front().keycode;
                d.spares.erase(d.spares.begin());
            }
            if (!spare)
                return make_error(k_refused);
            // The same symbol in the plain and shifted columns gives the character even while the
            // user holds Shift.
            KeySym syms[2] { sym, sym };
            if (d.trapped([&] { XChangeKeyboardMapping(d.display, spare, 2, syms, 1); }))
                return make_error(k_refused);
            d.spares.push_back({ spare, sym, {} });
            // push_back can move the storage, so the iterator is taken again before the deadline
            // is set through it.
            kept = d.spares.end() - 1;
        }
        // Reuse restarts the two seconds as well, so a character typed repeatedly keeps its
        // keycode.
        kept->until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        batch = { { spare, true }, { spare, false } };
        break;
    }
    }
    bool sent = true;
    // The old value of sent is tested last, so one failure does not stop the later events: if v
    // has no keycode, the release of Control still goes out.
    for (auto [code, down] : batch)
        sent = code != 0 && XTestFakeKeyEvent(d.display, static_cast<unsigned int>(code), down ? True : False, CurrentTime) && sent;
    XSync(d.display, False);
    if (!sent)
        return make_error(k_refused);
    return {};
}

} // namespace zv::x11
