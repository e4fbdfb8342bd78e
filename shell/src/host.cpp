#include <shell/host.hpp>

namespace zv::shell {

void Host::pick_files(std::string const&, FileDialog, std::function<void(std::optional<std::vector<std::string>>)> done)
{
    done(std::nullopt);
}

void Host::show_message(std::string const&, MessageDialog, std::function<void(bool)> done)
{
    done(false);
}

void Host::write_clipboard(std::string text)
{
    std::lock_guard lock(m_clipboard_mutex);
    m_clipboard = std::move(text);
}

void Host::read_clipboard(std::function<void(std::optional<std::string>)> done)
{
    std::optional<std::string> text;
    {
        std::lock_guard lock(m_clipboard_mutex);
        text = m_clipboard;
    }
    done(std::move(text));
}

} // namespace zv::shell
