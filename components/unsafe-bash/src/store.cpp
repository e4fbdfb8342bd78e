#include <unsafe_bash/store.hpp>

#include <core/paths.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace zv::unsafe_bash {

namespace {

    std::mutex g_identity_mutex;
    std::string g_label = "unknown";
    std::string g_slot_display = "unknown";

    std::pair<std::string, std::string> identity()
    {
        std::lock_guard lock(g_identity_mutex);
        return { g_label, g_slot_display };
    }

    Result<void> write_file(std::filesystem::path const& path, bool value)
    {
        std::string_view text = value ? "true" : "false";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        int err = errno;
        if (fd >= 0)
            ok = (::close(fd) == 0) && ok;
        if (!ok)
            return make_error(fmt::format("write {}: {} (os error {})", path.string(), std::strerror(err), err));
        return {};
    }

    std::string trim(std::string const& s)
    {
        auto b = s.find_first_not_of(" \t\r\n\f\v");
        if (b == std::string::npos)
            return {};
        auto e = s.find_last_not_of(" \t\r\n\f\v");
        return s.substr(b, e - b + 1);
    }

} // namespace

void set_app_identity(std::string label, std::string slot_display)
{
    std::lock_guard lock(g_identity_mutex);
    g_label = std::move(label);
    g_slot_display = std::move(slot_display);
}

Result<std::filesystem::path> switch_dir()
{
    auto home = TRY(home_dir());
    auto dir = home / ".kelvra";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return make_error(fmt::format("mkdir {}: {} (os error {})", dir.string(), ec.message(), ec.value()));
    return dir;
}

Result<std::filesystem::path> switch_path(std::string_view name, std::string_view label)
{
    auto dir = TRY(switch_dir());
    std::string file(name);
    if (label == "bridge")
        file += ".bridge";
    else if (label == "dev" || label == "slot")
        file += ".dev";
    return dir / file;
}

std::optional<std::filesystem::path> slot_switch_path(std::string_view name, std::string_view slot_display)
{
    if (!slot_display.starts_with("slot-"))
        return std::nullopt;
    auto dir = switch_dir();
    if (!dir)
        return std::nullopt;
    return *dir / fmt::format("{}.{}", name, slot_display);
}

std::optional<bool> read_switch_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return trim(text) == "true";
}

bool read_switch(std::string_view name, std::string_view label)
{
    auto path = switch_path(name, label);
    if (!path)
        return false;
    if (auto value = read_switch_file(*path))
        return *value;
    if (label == "bridge" || label == "slot" || label == "dev") {
        auto public_path = switch_path(name, "public");
        bool value = public_path ? read_switch_file(*public_path).value_or(false) : false;
        (void)write_file(*path, value);
        return value;
    }
    return false;
}

Result<void> write_switch(std::string_view name, std::string_view label, bool value)
{
    auto path = TRY(switch_path(name, label));
    return write_file(path, value);
}

bool read_slot_switch(std::string_view name, std::string_view label, std::string_view slot_display)
{
    auto slot_path = slot_switch_path(name, slot_display);
    if (!slot_path)
        return read_switch(name, label);
    if (auto value = read_switch_file(*slot_path))
        return *value;
    bool value = read_switch(name, label);
    if (auto written = write_file(*slot_path, value); !written)
        spdlog::warn("[unsafe-bash] copie initiale {}.{} échouée : {}", name, slot_display, written.error().message);
    return value;
}

Result<void> write_slot_switch(std::string_view name, std::string_view label, std::string_view slot_display, bool value)
{
    if (auto slot_path = slot_switch_path(name, slot_display)) {
        TRY(switch_dir());
        return write_file(*slot_path, value);
    }
    return write_switch(name, label, value);
}

bool is_unsafe_bash_enabled()
{
    char const* pilot = std::getenv("KELVRA_TCR_PILOT");
    if (pilot && std::string_view(pilot) == "1")
        return true;
    auto [label, slot] = identity();
    return read_slot_switch(k_unsafe_bash, label, slot);
}

bool is_claude_cli_enabled() { return read_switch(k_claude_cli, identity().first); }

bool is_git_remote_enabled() { return read_switch(k_git_remote, identity().first); }

Result<void> set_unsafe_bash_enabled(bool enabled)
{
    auto [label, slot] = identity();
    return write_slot_switch(k_unsafe_bash, label, slot, enabled);
}

Result<void> set_claude_cli_enabled(bool enabled) { return write_switch(k_claude_cli, identity().first, enabled); }

Result<void> set_git_remote_enabled(bool enabled) { return write_switch(k_git_remote, identity().first, enabled); }

} // namespace zv::unsafe_bash
