#pragma once
// The compiled-in application context the shell is built from.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::shell {

class Assets;
struct Capabilities;

struct WindowConfig {
    std::string label;
    bool create { true };
    std::string url { "index.html" };
    bool drag_drop_enabled { true };
    bool center { false };
    std::optional<double> x, y;
    double width { 800 }, height { 600 };
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable { true }, maximizable { true }, minimizable { true }, closable { true };
    std::string title;
    bool fullscreen { false };
    bool focus { true };
    bool focusable { true };
    bool transparent { false };
    bool maximized { false };
    bool visible { true };
    bool decorations { true };
    bool always_on_bottom { false }, always_on_top { false }, visible_on_all_workspaces { false };
    bool content_protected { false };
    bool skip_taskbar { false };
    bool shadow { true };
    bool incognito { false };
    bool zoom_hotkeys_enabled { false };
    bool browser_extensions_enabled { false };
    bool use_https_scheme { false };
    bool allow_link_preview { true };
};

// Directives in their order, each with its sources in order.
using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct SecurityConfig {
    CspDirectives csp;
    bool freeze_prototype { false };
    bool dangerous_disable_asset_csp_modification { false };
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct SemVer {
    uint64_t major { 0 }, minor { 0 }, patch { 0 };
};

struct AppConfig {
    std::string product_name;
    SemVer version;
    std::string version_text;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bin;
    UpdaterConfig updater;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Context {
    AppConfig config;
    PackageInfo package;
    std::vector<uint8_t> default_icon_rgba; // 32 x 32 RGBA
    std::shared_ptr<Assets const> assets;
    std::shared_ptr<Capabilities const> capabilities;
};

} // namespace zv::shell
