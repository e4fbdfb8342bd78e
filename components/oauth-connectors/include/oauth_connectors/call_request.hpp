#pragma once
// The request the page relays through `connector_call`, and the guard that turns it into an
// outgoing HTTP request for one provider or refuses it before anything leaves the machine.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::oauth_connectors {

struct CallRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // absent: none; null is a reading error
    std::optional<json::Value> json;
    std::optional<std::string> body_b64;
};

inline auto json_record(json::Tag<CallRequest>)
{
    using namespace zv::json;
    return record<CallRequest>("CallRequest", field("method", &CallRequest::method), field("path", &CallRequest::path),
        defaulted("headers", &CallRequest::headers), defaulted("json", &CallRequest::json),
        defaulted("body_b64", &CallRequest::body_b64));
}

// What a write route's own request may not ask for.
enum class WriteCheck : uint8_t {
    none,
    no_replace, // Graph folder creation and copy: no `conflictBehavior` "replace"
    no_new_parents, // Drive copy: no other folder, which may be shared, and no sharing setting
    drive_rename, // Drive change: a new name or description, nothing else
    drive_create, // Drive creation and upload: no sharing setting
    event_change, // an event changed: no mail to the guests, no guest removed
};

// A route that may be written to. The pattern is lower case, one "/"-segment each: "*" stands
// for one id, ":path" for one path-addressed run (Graph's "root:/a/b.txt:").
struct WriteRoute {
    std::string_view method;
    std::string_view pattern;
    bool raw_body { false }; // uploads carry bytes; every other write a JSON body or none
    WriteCheck check { WriteCheck::none };
};

// What the guard needs to know of a provider; part of its descriptor (providers.hpp).
struct ConnectorRoute {
    std::string_view id;
    std::string api_base;
    std::vector<std::string_view> refused_pieces;
    // A batch endpoint carries inner requests that would escape every check.
    std::string_view batch_piece;
    // The only routes PUT, POST and PATCH reach; reads go anywhere the pieces allow.
    std::vector<WriteRoute> write_routes;
};

// The routes of the configured hosts (providers.cpp).
ConnectorRoute const& graph_route();
ConnectorRoute const& google_route();
// "fournisseur inconnu : {provider} (graph | google)" for any other id.
Result<ConnectorRoute const*> find_route(std::string_view provider);

struct OutgoingRequest {
    std::string method; // upper-cased
    std::string url; // api base followed by the path
    std::vector<std::pair<std::string, std::string>> headers; // names and values as given
    std::optional<std::string> body;
    // An event change that sets its guests: their addresses (lower case), which must keep every
    // guest the event has now; the sender reads the event at `event_url` first.
    std::optional<std::vector<std::string>> kept_attendees;
    std::string event_url;
};

// The path, method and route checks alone, in that order: a write must match one of the
// route's write routes, and no query parameter may override the method.
Result<void> check_connector_route(ConnectorRoute const& route, std::string_view method, std::string_view path);

// The route checks, then the header allow-list and the body choice (`json` over `body_b64`);
// a body that trashes or cancels is refused whatever the route, and so is one that answers an
// invitation (an attendee's `responseStatus`) in a PATCH or PUT; then what the write route's
// check refuses in its query and body (status words compared trimmed and in any case).
// The bearer token is the sender's to add.
Result<OutgoingRequest> build_connector_request(ConnectorRoute const& route, CallRequest const& request);

// The first guest of `event` (a Graph or Google event) missing from `kept`, if any.
std::optional<std::string> removed_attendee(json::Value const& event, std::vector<std::string> const& kept);

} // namespace zv::oauth_connectors
