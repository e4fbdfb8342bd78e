#pragma once
// The embedded page: brotli-compressed files looked up by exact path, served with the
// per-page content security policy.
#include <core/error.hpp>
#include <shell/config.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

// The build writes these into the pages; the server replaces them by fresh nonces.
inline constexpr std::string_view k_style_nonce_placeholder = "__ZV_STYLE_NONCE__";
inline constexpr std::string_view k_script_nonce_placeholder = "__ZV_SCRIPT_NONCE__";

struct AssetEntry {
    std::string_view path; // begins with "/"
    unsigned char const* data;
    std::size_t size;
};

struct PageHashes {
    std::string_view path;
    std::span<std::string_view const> hashes;
};

class Assets {
public:
    // `entries` and `pages` sorted by path.
    Assets(std::span<AssetEntry const> entries, std::span<std::string_view const> script_hashes,
        std::span<PageHashes const> pages);

    bool contains(std::string_view path) const;
    // The decompressed bytes, or nothing when the path is not in the table.
    std::optional<std::string> get(std::string_view path) const;
    // The module hashes followed by the page's own.
    std::vector<std::string_view> page_hashes(std::string_view html_path) const;
    std::size_t size() const { return m_entries.size(); }
    std::span<AssetEntry const> entries() const { return m_entries; }

private:
    AssetEntry const* find(std::string_view path) const;

    std::span<AssetEntry const> m_entries;
    std::span<std::string_view const> m_script_hashes;
    std::span<PageHashes const> m_pages;
};

struct AssetResponse {
    std::string path;
    std::string bytes;
    std::string content_type;
    std::optional<std::string> csp;
};

// A file of the user's own served at one fixed path of the page's origin (the custom reply sound),
// answered by the function registered for that exact path; an error answers nothing.
using LocalFileRoute = std::function<Result<AssetResponse>()>;
void set_local_file_route(std::string path, LocalFileRoute route);

// Serves one request path of the page scheme (query already removed), with the fallback chain.
Result<AssetResponse> serve_asset(Assets const& assets, SecurityConfig const& security, std::string_view request_path);

// Policy text of one HTML page: `nonces` are appended to script-src / style-src as given.
std::string build_page_csp(CspDirectives const& configured, std::vector<std::string> const& script_nonces,
    std::vector<std::string> const& style_nonces, std::vector<std::string_view> const& hashes);

// Percent-decodes, replacing bytes that are not UTF-8.
std::string percent_decode_lossy(std::string_view text);

// The process-wide table compiled into the executable.
std::shared_ptr<Assets const> embedded_assets();

} // namespace zv::shell
