#include <shell/assets.hpp>

#include <algorithm>
#include <brotli/decode.h>
#include <core/random.hpp>
#include <core/utf8.hpp>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace zv::shell {

Assets::Assets(std::span<AssetEntry const> entries, std::span<std::string_view const> script_hashes,
    std::span<PageHashes const> pages)
    : m_entries(entries)
    , m_script_hashes(script_hashes)
    , m_pages(pages)
{
}

AssetEntry const* Assets::find(std::string_view path) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
        [](AssetEntry const& e, std::string_view p) { return e.path < p; });
    if (it == m_entries.end() || it->path != path)
        return nullptr;
    return &*it;
}

bool Assets::contains(std::string_view path) const
{
    return find(path) != nullptr;
}

std::optional<std::string> Assets::get(std::string_view path) const
{
    auto const* entry = find(path);
    if (!entry)
        return std::nullopt;
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t avail_in = entry->size;
    uint8_t const* next_in = entry->data;
    uint8_t buf[65536];
    BrotliDecoderResult result;
    do {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::vector<std::string_view> Assets::page_hashes(std::string_view html_path) const
{
    std::vector<std::string_view> out(m_script_hashes.begin(), m_script_hashes.end());
    auto it = std::lower_bound(m_pages.begin(), m_pages.end(), html_path,
        [](PageHashes const& p, std::string_view path) { return p.path < path; });
    if (it != m_pages.end() && it->path == html_path)
        out.insert(out.end(), it->hashes.begin(), it->hashes.end());
    return out;
}

std::string percent_decode_lossy(std::string_view text)
{
    std::string raw;
    raw.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        raw += text[i];
    }
    return utf8_lossy(raw);
}

namespace {

std::string random_nonce()
{
    uint64_t value = 0;
    if (!fill_random(&value, sizeof value))
        std::abort();
    return std::to_string(value);
}

// Replaces every placeholder by a fresh nonce, collecting the nonces in order.
std::vector<std::string> replace_nonces(std::string& page, std::string_view placeholder)
{
    std::vector<std::string> nonces;
    size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        auto nonce = random_nonce();
        page.replace(pos, placeholder.size(), nonce);
        pos += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

std::string content_type_for(std::string_view path)
{
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".json"))
        return "application/json";
    if (ends(".png"))
        return "image/png";
    if (ends(".wasm"))
        return "application/wasm";
    if (ends(".woff2"))
        return "font/woff2";
    if (ends(".ico"))
        return "image/vnd.microsoft.icon";
    if (ends(".wav"))
        return "audio/wav";
    return "application/octet-stream";
}

void add_sources(std::vector<std::string>& sources, std::vector<std::string> const& nonces,
    std::vector<std::string_view> const& hashes)
{
    if (nonces.empty() && hashes.empty())
        return;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.insert(sources.begin(), "'self'");
    for (auto const& n : nonces)
        sources.push_back(fmt::format("'nonce-{}'", n));
    for (auto h : hashes)
        sources.emplace_back(h);
}

} // namespace

std::string build_page_csp(CspDirectives const& configured, std::vector<std::string> const& script_nonces,
    std::vector<std::string> const& style_nonces, std::vector<std::string_view> const& hashes)
{
    std::string out;
    for (auto const& [name, configured_sources] : configured) {
        auto sources = configured_sources;
        if (name == "script-src")
            add_sources(sources, script_nonces, hashes);
        else if (name == "style-src")
            add_sources(sources, style_nonces, {});
        if (!out.empty())
            out += "; ";
        out += name;
        for (auto const& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

namespace {

    std::mutex g_routes_mutex;
    std::map<std::string, LocalFileRoute, std::less<>> g_routes;

    std::optional<LocalFileRoute> local_file_route(std::string_view path)
    {
        std::lock_guard lock(g_routes_mutex);
        auto it = g_routes.find(path);
        if (it == g_routes.end())
            return std::nullopt;
        return it->second;
    }

} // namespace

void set_local_file_route(std::string path, LocalFileRoute route)
{
    std::lock_guard lock(g_routes_mutex);
    g_routes[std::move(path)] = std::move(route);
}

Result<AssetResponse> serve_asset(Assets const& assets, SecurityConfig const& security, std::string_view request_path)
{
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    // Exact paths only, compared before any decoding: no other spelling reaches the route.
    if (auto route = local_file_route(path))
        return (*route)();
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string name = percent_decode_lossy(path);
    if (name.starts_with('/'))
        name.erase(0, 1);
    if (name.empty())
        name = "index.html";

    std::string found;
    for (auto const& candidate : { "/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html") }) {
        if (assets.contains(candidate)) {
            found = candidate;
            break;
        }
    }
    if (found.empty())
        return make_error("asset not found: " + name);
    auto bytes = assets.get(found);
    if (!bytes)
        return make_error("asset not found: " + name);

    AssetResponse response { found, std::move(*bytes), content_type_for(found), std::nullopt };
    if (found.ends_with(".html")) {
        std::string page = utf8_lossy(response.bytes);
        std::vector<std::string> script_nonces, style_nonces;
        if (!security.dangerous_disable_asset_csp_modification) {
            script_nonces = replace_nonces(page, k_script_nonce_placeholder);
            style_nonces = replace_nonces(page, k_style_nonce_placeholder);
        }
        auto hashes = security.dangerous_disable_asset_csp_modification ? std::vector<std::string_view> {} : assets.page_hashes(found);
        response.csp = build_page_csp(security.csp, script_nonces, style_nonces, hashes);
        response.bytes = std::move(page);
    }
    return response;
}

} // namespace zv::shell
