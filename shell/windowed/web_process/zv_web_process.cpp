// Loaded by WebKit into each web process of our web views: tells each page's view who its
// process is, so the application finds that very process under /proc. Inside WebKit's sandbox
// the process may have a pid namespace of its own, so it names the namespace, its pid there and
// its start time (clock ticks since boot, the same in every namespace).
#include <webkit2/webkit-web-extension.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr char const* k_message = "zv-web-process";

std::string pid_namespace()
{
    char target[128] {};
    auto n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

guint64 start_ticks()
{
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After the name: fields 3 to 21, then the start time (22).
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field))
            return 0;
    guint64 start = 0;
    fields >> start;
    return start;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    GVariant* identity = g_variant_new("(sut)", pid_namespace().c_str(), static_cast<guint32>(::getpid()), start_ticks());
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(k_message, identity), nullptr, nullptr, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
