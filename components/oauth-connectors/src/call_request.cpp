#include <oauth_connectors/call_request.hpp>

#include <core/base64.hpp>
#include <core/json/writer.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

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

// Graph addresses a drive item by path between ":/" and the next ":". Its bounds in `path`,
// when there is one.
std::optional<std::pair<size_t, size_t>> path_run(std::string_view path)
{
    auto open = path.find(":/");
    if (open == std::string_view::npos)
        return std::nullopt;
    return std::pair { open, std::min(path.find(':', open + 1), path.size()) };
}

// The first refused piece of a lower-cased path part, if any. Pieces are the runs of letters,
// digits, "$", "_" and "-", so "send;x", "send.json", "send(x)", "send%3F" and
// "microsoft.graph.send" all hold the piece "send".
std::optional<std::string> refused_piece(ConnectorRoute const& route, std::string_view lowered)
{
    auto refused = [&](std::string_view piece) {
        return std::find(route.refused_pieces.begin(), route.refused_pieces.end(), piece) != route.refused_pieces.end()
            || (!route.batch_piece.empty() && piece == route.batch_piece);
    };
    auto is_piece_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '_' || c == '-';
    };
    size_t i = 0;
    while (i < lowered.size()) {
        if (!is_piece_char(lowered[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < lowered.size() && is_piece_char(lowered[end]))
            ++end;
        auto piece = lowered.substr(i, end - i);
        if (refused(piece))
            return std::string(piece);
        i = end;
    }
    return std::nullopt;
}

constexpr std::string_view k_run_segment = "\x01";

// The lower-cased path part as segments, a path-addressed run standing as one `k_run_segment`.
std::vector<std::string> write_segments(std::string_view lowered)
{
    std::string flat(lowered);
    if (auto run = path_run(lowered))
        flat = std::string(lowered.substr(0, run->first)) + "/" + std::string(k_run_segment)
            + std::string(lowered.substr(run->second < lowered.size() ? run->second + 1 : lowered.size()))
            + (run->second < lowered.size() ? "" : "/");
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= flat.size()) {
        auto end = std::min(flat.find('/', start), flat.size());
        out.emplace_back(flat.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An id as the tools write it: letters, digits and "!_=.+~-", percent-escaped or not.
bool is_id_segment(std::string_view segment)
{
    auto decoded = percent_decode(segment);
    if (!decoded || decoded->empty() || *decoded == "." || *decoded == "..")
        return false;
    return std::all_of(decoded->begin(), decoded->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!_=.+~-").find(c) != std::string_view::npos;
    });
}

bool matches(std::string_view pattern, std::vector<std::string> const& segments)
{
    size_t index = 0;
    size_t start = 1;
    while (start <= pattern.size()) {
        auto end = std::min(pattern.find('/', start), pattern.size());
        auto want = pattern.substr(start, end - start);
        if (index >= segments.size())
            return false;
        auto const& have = segments[index++];
        bool ok = want == "*" ? have != k_run_segment && is_id_segment(have)
            : want == ":path"  ? have == k_run_segment
                               : have == want;
        if (!ok)
            return false;
        start = end + 1;
    }
    return index == segments.size();
}

// The write route a PUT, POST or PATCH may take; none when the route is not for writing.
WriteRoute const* write_route(ConnectorRoute const& route, std::string_view method, std::string_view lowered)
{
    auto segments = write_segments(lowered);
    for (auto const& candidate : route.write_routes) {
        if (candidate.method == method && matches(candidate.pattern, segments))
            return &candidate;
    }
    return nullptr;
}

struct QueryParam {
    std::string key; // decoded, as written
    std::string value; // decoded, "+" read as a blank
};

std::vector<QueryParam> query_params(std::string_view path)
{
    std::vector<QueryParam> out;
    auto question = path.find('?');
    if (question == std::string_view::npos)
        return out;
    auto query = path.substr(question + 1);
    while (!query.empty()) {
        auto amp = std::min(query.find('&'), query.size());
        auto pair = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        auto eq = std::min(pair.find('='), pair.size());
        auto key = pair.substr(0, eq);
        std::string value(pair.substr(std::min(eq + 1, pair.size())));
        std::replace(value.begin(), value.end(), '+', ' ');
        out.push_back({ percent_decode(key).value_or(std::string(key)), percent_decode(value).value_or(value) });
    }
    return out;
}

// How a provider reads a word it compares: blanks around it and letter case do not count.
std::string folded(std::string_view text) { return ascii_lower(trim_white_space(text)); }

// A query parameter that names a method ("X-HTTP-Method", "$method", "_method"…) would turn a
// POST into a DELETE at the provider.
std::optional<std::string> method_override(std::string_view path)
{
    for (auto const& param : query_params(path)) {
        if (ascii_lower(param.key).find("method") != std::string::npos)
            return param.key;
    }
    return std::nullopt;
}

// A JSON body that trashes a file or cancels an event, anywhere in it; in a change of what
// exists (PATCH, PUT), also an attendee's answer, which the provider mails to the organiser.
std::optional<std::string> destructive_member(json::Value const& body, bool changes_existing)
{
    std::vector<json::Value const*> pending { &body };
    while (!pending.empty()) {
        auto const* value = pending.back();
        pending.pop_back();
        if (value->is_array()) {
            for (auto const& item : value->as_array())
                pending.push_back(&item);
        } else if (value->is_object()) {
            for (auto const& [key, member] : value->as_object()) {
                auto name = ascii_lower(key);
                if (name == "trashed" || name == "explicitlytrashed")
                    return "« " + key + " » (suppression jamais relayée)";
                auto text = member.is_string() ? folded(member.as_string()) : std::string();
                if (name == "status" && (text == "cancelled" || text == "canceled"))
                    return "« " + key + " » : " + member.as_string() + " (annulation jamais relayée)";
                if (changes_existing && name == "responsestatus"
                    && (text == "declined" || text == "tentative" || text == "accepted"))
                    return "« " + key + " » : " + member.as_string() + " (réponse jamais relayée)";
                pending.push_back(&member);
            }
        }
    }
    return std::nullopt;
}

std::string query_refused(QueryParam const& param, std::string_view why)
{
    return "route refusée par le connecteur : " + param.key + "=" + param.value + " (" + std::string(why) + ")";
}

// Graph's `@microsoft.graph.conflictBehavior` (any spelling of its prefix), anywhere in a body.
std::optional<std::string> replacing_member(json::Value const& value)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            if (auto found = replacing_member(item))
                return found;
    } else if (value.is_object()) {
        for (auto const& [key, member] : value.as_object()) {
            if (ascii_lower(key).ends_with("conflictbehavior") && member.is_string()
                && folded(member.as_string()) == "replace")
                return "« " + key + " » : " + member.as_string() + " (remplacement jamais relayé)";
            if (auto found = replacing_member(member))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<json::Value const*> member_named(json::Value const& object, std::string_view lowered)
{
    if (!object.is_object())
        return std::nullopt;
    for (auto const& [key, member] : object.as_object()) {
        if (ascii_lower(key) == lowered)
            return &member;
    }
    return std::nullopt;
}

// A guest's address: Google's `email`, Graph's `emailAddress.address`; lower case.
std::optional<std::string> attendee_address(json::Value const& attendee)
{
    if (auto email = member_named(attendee, "email"); email && (*email)->is_string())
        return folded((*email)->as_string());
    if (auto box = member_named(attendee, "emailaddress"))
        if (auto address = member_named(**box, "address"); address && (*address)->is_string())
            return folded((*address)->as_string());
    return std::nullopt;
}

std::vector<std::string> attendee_addresses(json::Value const* attendees)
{
    std::vector<std::string> out;
    if (attendees && attendees->is_array()) {
        for (auto const& attendee : attendees->as_array())
            if (auto address = attendee_address(attendee))
                out.push_back(std::move(*address));
    }
    return out;
}

constexpr std::array<std::string_view, 3> k_parents { "parents", "addparents", "removeparents" };
constexpr std::string_view k_parents_why = "autre dossier jamais relayé : il peut être partagé";

// Who may share, copy or inherit access to a Drive file: a change of rights by another name.
constexpr std::array<std::string_view, 6> k_drive_rights { "writerscanshare", "copyrequireswriterpermission",
    "viewerscancopycontent", "inheritedpermissionsdisabled", "permissions", "permissionids" };
constexpr std::string_view k_rights_why = "partage ou droits jamais relayés";

bool named_in(auto const& names, std::string_view key)
{
    return std::find(names.begin(), names.end(), ascii_lower(key)) != names.end();
}

std::string member_refused(std::string_view key, std::string_view why)
{
    return "corps refusé par le connecteur : « " + std::string(key) + " » (" + std::string(why) + ")";
}

Result<void> no_parents_in_query(std::vector<QueryParam> const& params)
{
    for (auto const& p : params) {
        if (named_in(k_parents, p.key))
            return make_error(query_refused(p, k_parents_why));
    }
    return {};
}

Result<void> no_drive_rights(std::optional<json::Value> const& body)
{
    if (body && body->is_object()) {
        for (auto const& [key, member] : body->as_object()) {
            if (named_in(k_drive_rights, key))
                return make_error(member_refused(key, k_rights_why));
        }
    }
    return {};
}

// A multipart upload carries its metadata inside the bytes: a rights member there is refused as in JSON.
Result<void> no_drive_rights_in_bytes(std::optional<std::string> const& body_b64)
{
    if (!body_b64)
        return {};
    auto bytes = base64_decode(*body_b64);
    if (!bytes)
        return {};
    auto lowered = ascii_lower(*bytes);
    for (auto name : k_drive_rights) {
        if (lowered.find("\"" + std::string(name) + "\"") != std::string::npos)
            return make_error(member_refused(name, k_rights_why));
    }
    return {};
}

// What one write route's own options may not do; an event change that sets its guests gives
// the addresses it keeps, to be compared with the event as it stands.
Result<std::optional<std::vector<std::string>>> check_write(WriteRoute const& target, std::string_view method,
    std::string_view path, std::optional<json::Value> const& body, std::optional<std::string> const& body_b64)
{
    auto params = query_params(path);
    switch (target.check) {
    case WriteCheck::none:
        return std::nullopt;
    case WriteCheck::no_replace:
        for (auto const& p : params) {
            if (ascii_lower(p.key).ends_with("conflictbehavior") && folded(p.value) == "replace")
                return make_error(query_refused(p, "remplacement jamais relayé"));
        }
        if (body)
            if (auto member = replacing_member(*body))
                return make_error("corps refusé par le connecteur : " + *member);
        return std::nullopt;
    case WriteCheck::no_new_parents:
        TRY(no_parents_in_query(params));
        if (body && body->is_object()) {
            for (auto const& [key, member] : body->as_object()) {
                if (named_in(k_parents, key))
                    return make_error(member_refused(key, k_parents_why));
            }
        }
        TRY(no_drive_rights(body));
        return std::nullopt;
    case WriteCheck::drive_rename: {
        // Any other member of a file changes where it lives, who sees it or what it is.
        constexpr std::array<std::string_view, 2> k_renaming { "name", "description" };
        TRY(no_parents_in_query(params));
        if (body && !body->is_object() && !body->is_null())
            return make_error("corps refusé par le connecteur : un objet est attendu (renommage ou description seulement)");
        if (body && body->is_object()) {
            for (auto const& [key, member] : body->as_object()) {
                if (named_in(k_parents, key))
                    return make_error(member_refused(key, k_parents_why));
                if (named_in(k_drive_rights, key))
                    return make_error(member_refused(key, k_rights_why));
                if (!named_in(k_renaming, key))
                    return make_error(member_refused(key, "seuls un renommage ou une description sont relayés"));
            }
        }
        return std::nullopt;
    }
    case WriteCheck::drive_create:
        TRY(no_drive_rights(body));
        TRY(no_drive_rights_in_bytes(body_b64));
        return std::nullopt;
    case WriteCheck::event_change: {
        for (auto const& p : params) {
            auto key = ascii_lower(p.key);
            if ((key == "sendupdates" && folded(p.value) != "none") || (key == "sendnotifications" && folded(p.value) != "false"))
                return make_error(query_refused(p, "envoi aux invités jamais relayé"));
        }
        // A PUT replaces the whole event: guests it does not name are removed.
        auto attendees = body ? member_named(*body, "attendees") : std::nullopt;
        if (method == "PUT" || attendees)
            return std::optional(attendee_addresses(attendees.value_or(nullptr)));
        return std::nullopt;
    }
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
    auto lowered = ascii_lower(path_part(path));
    if (auto piece = refused_piece(route, lowered))
        return make_error("route refusée par le connecteur : " + *piece + " (envoi, partage ou droits)");
    if (refused_piece(route, ascii_lower(*decoded)))
        return std::unexpected(path_refused(route, path));

    // 4. No method smuggled in the query, and writes only on the routes that create, upload or copy.
    if (auto name = method_override(path))
        return make_error("route refusée par le connecteur : " + *name + " (méthode détournée)");
    if (upper != "GET" && !write_route(route, upper, lowered))
        return make_error("route refusée par le connecteur : " + upper + " " + std::string(path_part(path))
            + " (envoi, réponse, transfert, partage, droits ou suppression)");
    return {};
}

Result<OutgoingRequest> build_connector_request(ConnectorRoute const& route, CallRequest const& request)
{
    TRY(check_connector_route(route, request.method, request.path));
    OutgoingRequest out;
    out.method = ascii_upper(request.method);
    if (request.json) {
        if (auto member = destructive_member(*request.json, out.method == "PATCH" || out.method == "PUT"))
            return make_error("corps refusé par le connecteur : " + *member);
    } else if (request.body_b64 && out.method != "GET") {
        // Bytes the guard cannot read go only where files are uploaded.
        auto const* target = write_route(route, out.method, ascii_lower(path_part(request.path)));
        if (!target || !target->raw_body)
            return make_error("corps refusé par le connecteur : octets bruts hors envoi de fichier");
    }
    if (out.method != "GET") {
        if (auto const* target = write_route(route, out.method, ascii_lower(path_part(request.path)))) {
            out.kept_attendees = TRY(check_write(*target, out.method, request.path, request.json, request.body_b64));
            if (out.kept_attendees)
                out.event_url = route.api_base + std::string(path_part(request.path));
        }
    }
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

std::optional<std::string> removed_attendee(json::Value const& event, std::vector<std::string> const& kept)
{
    for (auto const& address : attendee_addresses(member_named(event, "attendees").value_or(nullptr))) {
        if (std::find(kept.begin(), kept.end(), address) == kept.end())
            return address;
    }
    return std::nullopt;
}

} // namespace zv::oauth_connectors
