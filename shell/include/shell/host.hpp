#pragma once
// What a host (headless HTTP, windowed GTK) provides to the shell core.
#include <core/error.hpp>
#include <shell/config.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::shell {

class App;
class Window;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A file or folder picker; `save` asks for one new path.
struct FileDialog {
    bool save { false };
    bool directory { false };
    bool multiple { false };
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
};

struct MessageDialog {
    std::string title;
    std::string message;
    // "info", "warning" or "error".
    std::string kind;
    std::string ok_label;
    // Empty: the dialog has one button.
    std::string cancel_label;
};

class Host {
public:
    virtual ~Host() = default;

    // Prepares the host once the application exists (servers, web contexts).
    virtual Result<void> start(App& app) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(App& app, WindowConfig const& config) = 0;
    // Delivers one event to the window of `label`, or to every window when none. Fails when no
    // page of that label can receive it.
    virtual Result<void> deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) = 0;
    virtual void post_main(std::function<void()> task) = 0;
    // Runs the event loop on the calling thread until quit().
    virtual void run_loop(App& app) = 0;
    virtual void quit() = 0;

    // Desktop services whose form depends on the display. The defaults serve a host without
    // one: dialogs answer as cancelled and the clipboard text stays in the process.
    // `done` gets the chosen paths, none when cancelled.
    virtual void pick_files(std::string const& window_label, FileDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done);
    // `done` gets whether the user pressed the ok button.
    virtual void show_message(std::string const& window_label, MessageDialog dialog, std::function<void(bool)> done);
    virtual void write_clipboard(std::string text);
    virtual void read_clipboard(std::function<void(std::optional<std::string>)> done);

private:
    std::mutex m_clipboard_mutex;
    std::optional<std::string> m_clipboard;
};

} // namespace zv::shell
