#include <config/context.hpp>

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <shell/assets.hpp>
#include <shell/capabilities.hpp>

namespace zv::config {

namespace {

using nlohmann::json;

// Fills the host roles ({makerApi}, …) into a configured text.
std::string fill_hosts(std::string text, json const& hosts)
{
    for (auto const& [role, value] : hosts.items()) {
        std::string key = "{" + role + "}";
        for (size_t pos; (pos = text.find(key)) != std::string::npos;)
            text.replace(pos, key.size(), value.get<std::string>());
    }
    return text;
}

// The same in every text of a parsed configuration.
void fill_hosts_in(json& value, json const& hosts)
{
    if (value.is_string())
        value = fill_hosts(value.get<std::string>(), hosts);
    else if (value.is_structured())
        for (auto& item : value)
            fill_hosts_in(item, hosts);
}

// MAJOR.MINOR.PATCH in decimal digits. By hand: a std::regex would build a locale at every start.
Result<shell::SemVer> parse_version(std::string const& text)
{
    uint64_t parts[3] {};
    char const* at = text.data();
    char const* end = text.data() + text.size();
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0 && (at == end || *at++ != '.'))
            return make_error("invalid version `" + text + "`");
        if (at == end || *at < '0' || *at > '9')
            return make_error("invalid version `" + text + "`");
        auto [next, ec] = std::from_chars(at, end, parts[i]);
        if (ec != std::errc {})
            return make_error("invalid version `" + text + "`");
        at = next;
    }
    if (at != end)
        return make_error("invalid version `" + text + "`");
    return shell::SemVer { parts[0], parts[1], parts[2] };
}

template<typename T>
void opt(json const& j, char const* key, T& out)
{
    if (auto it = j.find(key); it != j.end() && !it->is_null())
        out = it->get<T>();
}

template<typename T>
void opt(json const& j, char const* key, std::optional<T>& out)
{
    if (auto it = j.find(key); it != j.end() && !it->is_null())
        out = it->get<T>();
}

shell::WindowConfig window_from(json const& j)
{
    shell::WindowConfig w;
    opt(j, "label", w.label);
    opt(j, "create", w.create);
    opt(j, "url", w.url);
    opt(j, "dragDropEnabled", w.drag_drop_enabled);
    opt(j, "center", w.center);
    opt(j, "x", w.x);
    opt(j, "y", w.y);
    opt(j, "width", w.width);
    opt(j, "height", w.height);
    opt(j, "minWidth", w.min_width);
    opt(j, "minHeight", w.min_height);
    opt(j, "maxWidth", w.max_width);
    opt(j, "maxHeight", w.max_height);
    opt(j, "resizable", w.resizable);
    opt(j, "maximizable", w.maximizable);
    opt(j, "minimizable", w.minimizable);
    opt(j, "closable", w.closable);
    opt(j, "title", w.title);
    opt(j, "fullscreen", w.fullscreen);
    opt(j, "focus", w.focus);
    opt(j, "focusable", w.focusable);
    opt(j, "transparent", w.transparent);
    opt(j, "maximized", w.maximized);
    opt(j, "visible", w.visible);
    opt(j, "decorations", w.decorations);
    opt(j, "alwaysOnBottom", w.always_on_bottom);
    opt(j, "alwaysOnTop", w.always_on_top);
    opt(j, "visibleOnAllWorkspaces", w.visible_on_all_workspaces);
    opt(j, "contentProtected", w.content_protected);
    opt(j, "skipTaskbar", w.skip_taskbar);
    opt(j, "shadow", w.shadow);
    opt(j, "incognito", w.incognito);
    opt(j, "zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
    opt(j, "browserExtensionsEnabled", w.browser_extensions_enabled);
    opt(j, "useHttpsScheme", w.use_https_scheme);
    opt(j, "allowLinkPreview", w.allow_link_preview);
    return w;
}

// The 32 x 32 RGBA window icon: the product's blue disc on transparency.
std::vector<uint8_t> default_icon()
{
    std::vector<uint8_t> px(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            int dx = x - 16, dy = y - 16;
            if (dx * dx + dy * dy > 15 * 15)
                continue;
            auto* p = &px[static_cast<size_t>((y * 32 + x) * 4)];
            p[0] = 0x2b, p[1] = 0x6c, p[2] = 0xdf, p[3] = 0xff;
        }
    }
    return px;
}

} // namespace

std::string websocket_origin(std::string_view http_origin)
{
    if (http_origin.starts_with("https://"))
        return "wss://" + std::string(http_origin.substr(8));
    if (http_origin.starts_with("http://"))
        return "ws://" + std::string(http_origin.substr(7));
    return std::string(http_origin);
}

namespace {

// A build against the local stand-ins lets its tests move the update storage and sign with a
// key of their own.
std::string update_storage_base()
{
    std::string base(release_base());
    if (char const* v = std::getenv("ZENTROVA_TEST_UPDATE_STORAGE"); login_test_seams() && v && *v)
        base = v;
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

} // namespace

std::string update_endpoint(std::string_view template_text)
{
    std::string out(template_text);
    auto replace = [&](std::string_view key, std::string_view value) {
        for (size_t pos; (pos = out.find(key)) != std::string::npos;)
            out.replace(pos, key.size(), value);
    };
    replace("{{target}}", "linux");
#if defined(__x86_64__)
    replace("{{arch}}", "x86_64");
#elif defined(__aarch64__)
    replace("{{arch}}", "aarch64");
#else
    replace("{{arch}}", "unknown");
#endif
    return out;
}

Result<shell::Context> build_context()
{
    json root;
    try {
        root = json::parse(app_config_json());
        json hosts = root.at("hosts");
        hosts["makerApiOrigin"] = std::string(maker_api_base());
        hosts["makerApiWsOrigin"] = websocket_origin(maker_api_base());
        hosts["updateStorage"] = update_storage_base();
        fill_hosts_in(root, hosts);
        root["hosts"] = hosts;
    } catch (std::exception const& e) {
        return make_error(std::string("generated context failed during its creation: ") + e.what());
    }
    shell::Context ctx;
    try {
        auto& c = ctx.config;
        c.product_name = root.at("productName").get<std::string>();
        c.version_text = root.at("version").get<std::string>();
        c.version = TRY(parse_version(c.version_text));
        c.identifier = std::string(build_identifier());
        c.dev_url = root.at("build").at("devUrl").get<std::string>();
        c.frontend_dist = root.at("build").at("frontendDist").get<std::string>();
        for (auto const& w : root.at("app").at("windows"))
            c.windows.push_back(window_from(w));
        auto const& security = root.at("app").at("security");
        for (auto const& d : security.at("csp"))
            c.security.csp.emplace_back(d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>());
        c.security.freeze_prototype = security.at("freezePrototype").get<bool>();
        c.security.dangerous_disable_asset_csp_modification = security.at("dangerousDisableAssetCspModification").get<bool>();
        c.bundle_icons = root.at("bundle").at("icon").get<std::vector<std::string>>();
        c.external_bin = root.at("bundle").at("externalBin").get<std::vector<std::string>>();
        auto const& updater = root.at("plugins").at("updater");
        for (auto const& endpoint : updater.at("endpoints"))
            c.updater.endpoints.push_back(update_endpoint(endpoint.get<std::string>()));
        c.updater.pubkey = updater.at("pubkey").get<std::string>();
        if (!release_pubkey().empty())
            c.updater.pubkey = std::string(release_pubkey());
        if (char const* v = std::getenv("ZENTROVA_TEST_UPDATE_PUBKEY"); login_test_seams() && v && *v)
            c.updater.pubkey = v;
        ctx.package.name = root.at("package").at("name").get<std::string>();
        ctx.package.version = c.version_text;
        ctx.package.authors = root.at("package").at("authors").get<std::string>();
        ctx.package.description = root.at("package").at("description").get<std::string>();
        ctx.package.crate_name = ctx.package.name;
    } catch (std::exception const& e) {
        return make_error(std::string("generated context failed during its creation: ") + e.what());
    }
    std::map<std::string, std::string> hosts;
    for (auto const& [role, value] : root.at("hosts").items())
        hosts[role] = value.get<std::string>();
    ctx.capabilities = shell::Capabilities::parse_at_first_check(std::string(capabilities_json()), std::move(hosts));
    ctx.default_icon_rgba = default_icon();
    ctx.assets = shell::embedded_assets();
    return ctx;
}

} // namespace zv::config
