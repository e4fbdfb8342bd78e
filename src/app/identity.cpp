#include <app/identity.hpp>

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

namespace zv::app {

namespace {

// A cell written once; readers see either nothing or the final value.
template<typename T>
class OnceCell {
public:
    bool set(T value)
    {
        bool set_now = false;
        std::call_once(m_once, [&] {
            m_value = std::move(value);
            m_ready.store(true, std::memory_order_release);
            set_now = true;
        });
        return set_now;
    }
    T const* get() const { return m_ready.load(std::memory_order_acquire) ? &m_value : nullptr; }

private:
    std::once_flag m_once;
    std::atomic<bool> m_ready { false };
    T m_value {};
};

OnceCell<std::string> g_version;
OnceCell<std::string> g_git_sha;
OnceCell<AppSlot> g_identity;

std::string const k_unknown = "unknown";

std::string_view trim(std::string_view s)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<std::filesystem::path> current_exe()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return p;
}

} // namespace

void set_app_version(std::string_view version)
{
    g_version.set(std::string(version));
}

void set_runtime_git_sha(std::string_view sha)
{
    g_git_sha.set(std::string(sha));
}

std::string resolve_runtime_git_sha(std::string_view build_commit)
{
    if (build_commit != "dev")
        return std::string(build_commit);
    char const* env = std::getenv("KELVRA_RUNTIME_GIT_SHA");
    auto value = trim(env ? env : "");
    return value.empty() ? k_unknown : std::string(value);
}

std::optional<uint32_t> parse_slot_suffix(std::string_view identifier)
{
    auto pos = identifier.rfind(".slot-");
    if (pos == std::string_view::npos)
        return std::nullopt;
    auto rest = identifier.substr(pos + 6);
    if (rest.empty() || rest == "+" || rest == "-")
        return std::nullopt;
    if (rest.front() == '+')
        rest.remove_prefix(1);
    uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

AppSlot parse_app_slot(std::string_view identifier, std::optional<std::filesystem::path> const& exe_path)
{
    if (auto slot = parse_slot_suffix(identifier))
        return { "slot", slot };
    if (exe_path) {
        for (auto const& part : *exe_path) {
            auto text = part.native();
            if (text == "/" || text == "." || text == ".." || text.empty())
                continue;
            if (text == "Zentrova Bridge.app")
                return { "bridge", 30 };
        }
    }
    if (identifier.size() > 6 && identifier.ends_with(".bridge"))
        return { "bridge", 30 };
    if (identifier.size() >= 4 && identifier.ends_with(".dev"))
        return { "dev", std::nullopt };
    return { "public", std::nullopt };
}

void export_bridge_env(std::string_view identifier)
{
    auto parsed = parse_app_slot(identifier, current_exe());
    bool bridge = parsed.label == "bridge";
    g_identity.set(std::move(parsed));
    if (bridge && ::setenv("KE_BRIDGE", "1", 1) != 0) {
        fmt::print(stderr, "[boot] cannot set KE_BRIDGE\n");
        std::abort();
    }
}

std::string const& app_version()
{
    auto const* v = g_version.get();
    return v ? *v : k_unknown;
}

std::string const& runtime_git_sha()
{
    auto const* v = g_git_sha.get();
    return v ? *v : k_unknown;
}

std::string const& app_label()
{
    auto const* v = g_identity.get();
    return v ? v->label : k_unknown;
}

std::optional<uint32_t> app_slot_number()
{
    auto const* v = g_identity.get();
    return v ? v->slot : std::nullopt;
}

std::string app_slot_display()
{
    auto const* v = g_identity.get();
    if (!v)
        return k_unknown;
    if (v->label == "slot" && v->slot)
        return fmt::format("slot-{}", *v->slot);
    return v->label;
}

std::string app_version_tag()
{
    auto const* v = g_version.get();
    if (!v || *v == k_unknown)
        return k_unknown;
    auto const* id = g_identity.get();
    if (id && id->label != "public")
        return *v + "-dev";
    return *v;
}

std::string_view flavor_from_env(char const* value)
{
    return value && std::string_view(value) == "developer" ? "developer" : "public";
}

std::string_view app_flavor()
{
    // Read once: the page asks many times and the environment does not change under a process.
    static std::string_view const flavor = flavor_from_env(std::getenv("ZENTROVA_FLAVOR"));
    return flavor;
}

std::string runtime_app_identity_json()
{
    // Both values are plain ASCII: version tags and commit hashes carry nothing to escape,
    // but an environment-provided commit may, so escape defensively.
    auto quote = [](std::string const& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\', out += c;
            else if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            else
                out += c;
        }
        return out + "\"";
    };
    // A numbered slot also gives its number: the page passes it to the repair scripts it starts.
    // The process id marks the files the page writes for this run (the task list's mirror).
    auto const slot = app_slot_number();
    return fmt::format("{{\"version\":{},\"git_sha\":{},\"flavor\":{}{},\"pid\":{}}}", quote("zvd_" + app_version_tag()),
        quote(runtime_git_sha()), quote(std::string(app_flavor())), slot ? fmt::format(",\"slot\":{}", *slot) : std::string(),
        ::getpid());
}

// No part of the system records when a web-content process started.
nlohmann::json build_webcontent_ages_json(std::vector<std::pair<std::string, uint32_t>> const& processes)
{
    auto list = nlohmann::json::array();
    for (auto const& [who, pid] : processes)
        list.push_back({ { "who", who }, { "pid", pid }, { "age_ms", nullptr } });
    return list;
}

nlohmann::json runtime_identity_record(std::vector<std::pair<std::string, uint32_t>> const& processes)
{
    return { { "webcontent_ages", build_webcontent_ages_json(processes) }, { "ax_trusted", nullptr }, { "autres_instances", nlohmann::json::array() } };
}

std::vector<std::optional<std::string>> stringify_json_fields(std::vector<std::string> const& keys, nlohmann::json const& object)
{
    std::vector<std::optional<std::string>> out;
    out.reserve(keys.size());
    for (auto const& key : keys) {
        auto it = object.is_object() ? object.find(key) : object.end();
        out.push_back(it != object.end() ? std::optional(it->dump()) : std::nullopt);
    }
    return out;
}

} // namespace zv::app
