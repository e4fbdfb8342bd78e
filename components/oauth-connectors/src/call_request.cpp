#include <oauth_connectors/call_request.hpp>

#include <core/base64.hpp>
#include <core/json/writer.hpp>
#include <core/text.hpp>

#include <algorithm>
#include <array>

namespace zv::oauth_connectors {

namespace {

std::string_view path_part(std::string_view path)
{
    return path.substr(0, std::min(path.find('?'), path.size()));
}

Error path_refused(ConnectorRoute const& route, std::string_view path)
{
    return Error { "chemin refusé (relatif à " + route.api_base + " seulement) : " + std::string(path) };
}

bool has_control(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

// The first refused piece of a lower-cased path part cut at "/" and ":", if any.
std::optional<std::string> refused_piece(ConnectorRoute const& route, std::string_view lowered)
{
    auto refused = [&](std::string_view piece) {
        return std::find(route.refused_pieces.begin(), route.refused_pieces.end(), piece) != route.refused_pieces.end();
    };
    size_t start = 0;
    while (start <= lowered.size()) {
        size_t end = lowered.find_first_of("/:", start);
        if (end == std::string_view::npos)
            end = lowered.size();
        std::string_view piece = lowered.substr(start, end - start);
        if (refused(piece) || (!route.batch_piece.empty() && piece == route.batch_piece))
            return std::string(piece);
        constexpr std::string_view k_action_prefix = "microsoft.graph.";
        if (route.action_segments && piece.starts_with(k_action_prefix) && refused(piece.substr(k_action_prefix.size())))
            return std::string(piece.substr(k_action_prefix.size()));
        start = end + 1;
    }
    return std::nullopt;
}

bool allowed_header(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> k_allowed { "accept", "prefer", "if-match", "content-type",
        "if-none-match", "consistencylevel" };
    auto lowered = ascii_lower(name);
    return std::find(k_allowed.begin(), k_allowed.end(), lowered) != k_allowed.end();
}

} // namespace

Result<void> check_connector_route(ConnectorRoute const& route, std::string_view method, std::string_view path)
{
    // 1. The path stays relative to the API base, as written and once its escapes are decoded.
    if (path.empty() || path.front() != '/' || path.find("://") != std::string_view::npos
        || path.find("..") != std::string_view::npos || path.find('#') != std::string_view::npos)
        return std::unexpected(path_refused(route, path));
    auto decoded = percent_decode(path_part(path));
    if (!decoded || decoded->find("..") != std::string::npos || decoded->find('\\') != std::string::npos
        || decoded->find("://") != std::string::npos || decoded->starts_with("//") || has_control(*decoded))
        return std::unexpected(path_refused(route, path));

    // 2. Nothing is ever deleted through a connector.
    auto upper = ascii_upper(method);
    if (upper != "GET" && upper != "PUT" && upper != "POST" && upper != "PATCH")
        return make_error("méthode refusée : " + upper + " (suppression jamais relayée)");

    // 3. No route that sends, shares or changes rights; an encoded piece is a smuggling attempt.
    if (auto piece = refused_piece(route, ascii_lower(path_part(path))))
        return make_error("route refusée par le connecteur : " + *piece + " (envoi, partage ou droits)");
    if (refused_piece(route, ascii_lower(*decoded)))
        return std::unexpected(path_refused(route, path));
    return {};
}

Result<OutgoingRequest> build_connector_request(ConnectorRoute const& route, CallRequest const& request)
{
    TRY(check_connector_route(route, request.method, request.path));
    OutgoingRequest out;
    out.method = ascii_upper(request.method);
    out.url = route.api_base + request.path;
    bool content_type_given = false;
    for (auto const& [name, value] : request.headers) {
        // A line break in a value would smuggle in a header of its own (Authorization above all).
        if (!allowed_header(name) || has_control(name) || value.find_first_of("\r\n", 0) != std::string::npos
            || value.find('\0') != std::string::npos)
            return make_error("en-tête refusé : " + name);
        content_type_given = content_type_given || ascii_lower(name) == "content-type";
        out.headers.emplace_back(name, value);
    }
    if (request.json) {
        out.body = json::write(*request.json);
        if (!content_type_given)
            out.headers.emplace_back("Content-Type", "application/json");
    } else if (request.body_b64) {
        auto bytes = base64_decode(*request.body_b64);
        if (!bytes)
            return make_error("corps base64 invalide : " + bytes.error());
        out.body = std::move(*bytes);
    }
    return out;
}

} // namespace zv::oauth_connectors
