/*
 * Pins down which connector requests are accepted and what an accepted one becomes. One table
 * feeds a bare method and path to check_connector_route; a second parses JSON requests and runs
 * them through build_connector_request, which also judges the query and the body. The remaining
 * tests cover the provider lookup, the header filter and the choice of body. Nearly all refusals
 * are compared as whole strings, so rewording a French message breaks rows here even when the rule
 * behind it is unchanged. The tests share no mutable state.
 */
#include <oauth_connectors/call_request.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_connectors;

namespace {

// Flattens the result into one string, "ok" or the error message, so that accepted and refused
// rows fit the same expected column. A row therefore checks the reason for a refusal and not just
// that there was one.
std::string refusal(ConnectorRoute const& route, std::string method, std::string path)
{
    auto r = check_connector_route(route, method, path);
    return r ? "ok" : r.error().message;
}

// The message ends with the path exactly as it was sent: "/me/%2e%2e/users" is reported with its
// escapes, although the decoded form "/me/../users" is what breaks the rule.
std::string graph_path_refused(std::string const& path)
{
    return "chemin refusé (relatif à https://graph.microsoft.com/v1.0 seulement) : " + path;
}

} // namespace

// Only the method and path are judged here; no body or header is involved. Methods are compared
// without regard to case: "get" passes like "GET", and "delete" is refused under the name DELETE.
// HEAD is refused with the same text as DELETE, so the verbs are an allowed set rather than a ban
// on deletion alone.
TEST(ConnectorRouteGuard, RefusesEverythingThatLeavesTheApiOrSendsSharesOrDeletes)
{
    struct Row {
        // A reference member means the route must outlive the table, and makes Row copyable but
        // not assignable: building the vector compiles, while sorting it or erasing from it would
        // not.
        ConnectorRoute const& route;
        std::string method;
        std::string path;
        std::string expected;
    };
    // The blocked words differ per provider, and the two routes are checked against each other
    // below. "acl" is refused for Google but passes for Graph; "$batch" is refused for Graph but
    // passes for Google, which blocks "batch" instead. Merging the lists would break those "ok"
    // rows.
    auto const& g = graph_route();
    auto const& o = google_route();
    // This base carries no version, unlike the Graph one that ends in /v1.0, so Google paths bring
    // their own, as in "/drive/v3/files".
    std::string const google_base = "chemin refusé (relatif à https://www.googleapis.com seulement) : ";
    // Two refusals can apply to one path. "/me/messages/1/%73end" decodes to "send" but gets the
    // path message, because a plain letter written as an escape is refused before the words are
    // compared. Malformed escapes such as "%zz" and "%4" are refused in the path yet pass in the
    // query. The raw text is still searched for dots as a whole, which is why "/me?x=.." fails. A
    // namespace prefix does not hide a word: "microsoft.graph.send" is reported as "send", while
    // "microsoft.graph.delta" passes.
    std::vector<Row> rows {
        { g, "get", "/me/messages", "ok" },
        { g, "GET", "/me/messages?$search=reply", "ok" },
        { g, "PATCH", "/me/events/1", "ok" },
        { g, "GET", "me/messages", graph_path_refused("me/messages") },
        { g, "GET", "", graph_path_refused("") },
        { g, "GET", "/me/../users", graph_path_refused("/me/../users") },
        { g, "GET", "/me?x=..", graph_path_refused("/me?x=..") },
        { g, "GET", "/https://evil.example", graph_path_refused("/https://evil.example") },
        { g, "GET", "/me#frag", graph_path_refused("/me#frag") },
        { g, "GET", "//evil.example/x", graph_path_refused("//evil.example/x") },
        // the path is also judged once its escapes are decoded
        { g, "GET", "/me/%2e%2e/users", graph_path_refused("/me/%2e%2e/users") },
        { g, "GET", "/me%5cusers", graph_path_refused("/me%5cusers") },
        { g, "GET", "/%2Fevil.example", graph_path_refused("/%2Fevil.example") },
        { g, "GET", "/me%0a", graph_path_refused("/me%0a") },
        { g, "GET", "/me/%zz", graph_path_refused("/me/%zz") },
        { g, "GET", "/me/%4", graph_path_refused("/me/%4") },
        { g, "GET", "/me/messages/1/%73end", graph_path_refused("/me/messages/1/%73end") },
        { g, "GET", "/me/messages/1/sen%64Mail", graph_path_refused("/me/messages/1/sen%64Mail") },
        { g, "GET", "/me/messages?q=%zz", "ok" }, // the query stays uninspected
        { g, "DELETE", "/me/messages/1", "méthode refusée : DELETE (suppression jamais relayée)" },
        { g, "delete", "/me/messages/1", "méthode refusée : DELETE (suppression jamais relayée)" },
        { g, "HEAD", "/me", "méthode refusée : HEAD (suppression jamais relayée)" },
        { g, "POST", "/me/sendMail", "route refusée par le connecteur : sendmail (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/createReply", "route refusée par le connecteur : createreply (envoi, partage ou droits)" },
        { g, "POST", "/drives/1/items/2:/permissions", "route refusée par le connecteur : permissions (envoi, partage ou droits)" },
        { g, "POST", "/$batch", "route refusée par le connecteur : $batch (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/microsoft.graph.send", "route refusée par le connecteur : send (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/microsoft.graph.createReply", "route refusée par le connecteur : createreply (envoi, partage ou droits)" },
        { g, "GET", "/me/messages/1/microsoft.graph.delta", "ok" },
        { g, "GET", "/users/sender", "ok" }, // a piece matches only as a whole
        { g, "GET", "/calendars/acl", "ok" },
        { o, "GET", "/calendar/v3/calendars/primary/acl", "route refusée par le connecteur : acl (envoi, partage ou droits)" },
        { o, "GET", "/gmail/v1/users/me/messages", "route refusée par le connecteur : gmail (envoi, partage ou droits)" },
        { o, "POST", "/batch/drive/v3", "route refusée par le connecteur : batch (envoi, partage ou droits)" },
        { o, "GET", "/drive/v3/files/x/%70ermissions", google_base + "/drive/v3/files/x/%70ermissions" },
        { o, "GET", "/drive/v3/files", "ok" },
        { o, "GET", "/$batch", "ok" },
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every failing row; the method
    // and path are printed because the rows have no names.
    for (auto const& row : rows)
        EXPECT_EQ(refusal(row.route, row.method, row.path), row.expected) << row.method << " " << row.path;
}

// Every row uses GET, POST, PATCH or PUT, verbs that the method check lets through, so a refusal
// has to come from the route, the query or the body. The "ok" rows matter as much as the others:
// they show how close an ordinary request may come to a refused one, and fail if a rule is made
// too broad.
TEST(ConnectorRouteGuard, DeletionsAndMailHideBehindNoAllowedVerbOrSpelling)
{
    // The parse result is unwrapped without a check, so each request text must be valid JSON for
    // CallRequest. The refusals compared below come from building the request, not from parsing
    // it.
    auto read = [](std::string text) { return json::from_text<CallRequest>(text).value(); };
    // "ok" says only that a request was built; its URL, headers and body are checked in the last
    // test.
    auto verdict = [&](ConnectorRoute const& route, std::string request) {
        auto built = build_connector_request(route, read(request));
        return built ? std::string("ok") : built.error().message;
    };
    // This is the answer for a write that matches no permitted route. It repeats the method and
    // the path without the query: ".../events/1/move?destination=x" is reported up to "/move".
    // Writes are matched strictly: "/me/events" passes with POST but "/me/events/" does not, and
    // PATCH on a message is refused even for a harmless "isRead".
    auto route_refused = [](std::string what) {
        return "route refusée par le connecteur : " + what + " (envoi, réponse, transfert, partage, droits ou suppression)";
    };
    // This is the answer for a blocked word found in the path, given in lower case and cut at the
    // first delimiter. "send;x", "send.json", "send(x)" and "send%3F" all come out as "send", and
    // "sendMail,x" as "sendmail". These rows fail if the comparison takes the whole segment.
    auto piece_refused
        = [](std::string piece) { return "route refusée par le connecteur : " + piece + " (envoi, partage ou droits)"; };
    // For Graph the conflict option is judged in the query and in the JSON body alike: "rename"
    // and "fail" pass, "replace" does not. Query names are decoded before the comparison, so
    // "%24method" is caught as "$method". A file addressed by path may hold one name between
    // colons, as in "01AB!12:/notes.txt:/content"; a second colon pair, "/a:/b:", matches no
    // permitted route.
    auto const& g = graph_route();
    // For Drive, a PATCH on a file accepts only "name" and "description", so even "starred" is
    // refused. Creating or copying allows more: "mimeType" passes on creation, and "parents"
    // passes there as ["root"], while ["shared0"] is refused on a copy. Calendar changes are
    // judged by value instead: "confirmed" and "needsAction" pass, "cancelled", "declined",
    // "tentative" and "accepted" do not.
    auto const& o = google_route();
    struct Row {
        ConnectorRoute const& route;
        // The whole request as JSON in a raw literal. The row with "send(x)" needs the longer
        // delimiter j, because its text contains a closing parenthesis followed by a quote, which
        // would end a plain raw literal too early.
        std::string request;
        std::string expected;
    };
    // Values are compared after trimming and case folding: "+Replace" decodes to " Replace" and is
    // refused, while "%20None" counts as "none" and passes. Body members are searched at any
    // depth, and "Trashed" is refused even when false, since its name alone decides. A read may
    // still mention the word, as in "q=trashed%20%3D%20false". Raw bytes are accepted only on
    // upload routes, because elsewhere they would bypass the member checks; in a multipart upload
    // the metadata is searched too, and the member is then reported in lower case.
    std::vector<Row> const rows {
        // Refused: each reached a provider through an allowed verb before.
        { g, R"({"method":"POST","path":"/me/messages/1/move","json":{"destinationId":"deleteditems"}})",
            route_refused("POST /me/messages/1/move") },
        { g, R"({"method":"POST","path":"/me/drive/items/1/permanentDelete"})",
            route_refused("POST /me/drive/items/1/permanentDelete") },
        { g, R"({"method":"POST","path":"/me/events/1/cancel","json":{}})", route_refused("POST /me/events/1/cancel") },
        { g, R"({"method":"POST","path":"/me/events/1/decline","json":{"sendResponse":true}})",
            route_refused("POST /me/events/1/decline") },
        { g, R"({"method":"POST","path":"/me/events/1/tentativelyAccept","json":{}})",
            route_refused("POST /me/events/1/tentativelyAccept") },
        { g, R"({"method":"POST","path":"/me/events/1/accept","json":{}})", route_refused("POST /me/events/1/accept") },
        { g, R"({"method":"POST","path":"/me/events/1/microsoft.graph.decline","json":{}})",
            route_refused("POST /me/events/1/microsoft.graph.decline") },
        { g, R"({"method":"POST","path":"/me/messages/1?X-HTTP-Method=DELETE"})",
            "route refusée par le connecteur : X-HTTP-Method (méthode détournée)" },
        { g, R"({"method":"PATCH","path":"/me/events/1?x-http-method-override=DELETE","json":{}})",
            "route refusée par le connecteur : x-http-method-override (méthode détournée)" },
        { g, R"({"method":"GET","path":"/me/messages?%24method=DELETE"})",
            "route refusée par le connecteur : $method (méthode détournée)" },
        { g, R"({"method":"PATCH","path":"/me/messages/1","json":{"isRead":true}})", route_refused("PATCH /me/messages/1") },
        { g, R"({"method":"POST","path":"/me/messages/1/send;x"})", piece_refused("send") },
        { g, R"({"method":"POST","path":"/me/messages/1/send.json"})", piece_refused("send") },
        { g, R"j({"method":"POST","path":"/me/messages/1/send(x)"})j", piece_refused("send") },
        { g, R"({"method":"POST","path":"/me/messages/1/send%3F"})", piece_refused("send") },
        { g, R"({"method":"POST","path":"/me/sendMail,x"})", piece_refused("sendmail") },
        { g, R"({"method":"POST","path":"/me/events/"})", route_refused("POST /me/events/") },
        { g, R"({"method":"POST","path":"/me/events/1;x/copy"})", route_refused("POST /me/events/1;x/copy") },
        { g, R"({"method":"POST","path":"/me/drive/items/1/copy","body_b64":"AAEC"})",
            "corps refusé par le connecteur : octets bruts hors envoi de fichier" },
        { o, R"({"method":"POST","path":"/calendar/v3/calendars/primary/clear"})",
            route_refused("POST /calendar/v3/calendars/primary/clear") },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"trashed":true}})",
            "corps refusé par le connecteur : « trashed » (suppression jamais relayée)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"name":"a","x":[{"Trashed":false}]}})",
            "corps refusé par le connecteur : « Trashed » (suppression jamais relayée)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","body_b64":"eyJ0cmFzaGVkIjp0cnVlfQ=="})",
            "corps refusé par le connecteur : octets bruts hors envoi de fichier" },
        { o, R"({"method":"POST","path":"/drive/v3/files/1/trash"})", route_refused("POST /drive/v3/files/1/trash") },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"status":"cancelled"}})",
            "corps refusé par le connecteur : « status » : cancelled (annulation jamais relayée)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"attendees":[{"email":"me@x","responseStatus":"declined"}]}})",
            "corps refusé par le connecteur : « responseStatus » : declined (réponse jamais relayée)" },
        { o, R"({"method":"PUT","path":"/calendar/v3/calendars/primary/events/1","json":{"summary":"Point","attendees":[{"email":"a@x"},{"email":"me@x","self":true,"responseStatus":"tentative"}]}})",
            "corps refusé par le connecteur : « responseStatus » : tentative (réponse jamais relayée)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1?sendUpdates=none","json":{"attendees":[{"email":"me@x","ResponseStatus":"Accepted"}]}})",
            "corps refusé par le connecteur : « ResponseStatus » : Accepted (réponse jamais relayée)" },
        { o, R"({"method":"POST","path":"/calendar/v3/calendars/primary/events/1/move?destination=x"})",
            route_refused("POST /calendar/v3/calendars/primary/events/1/move") },
        { o, R"({"method":"POST","path":"/drive/v3/files?X-HTTP-Method-Override=DELETE","json":{}})",
            "route refusée par le connecteur : X-HTTP-Method-Override (méthode détournée)" },
        // Options of an allowed write that replace an item, move a file into another (maybe
        // shared) folder or mail the guests; status words read as the provider reads them.
        { g, R"({"method":"POST","path":"/me/drive/root/children","json":{"name":"Docs","folder":{},"@microsoft.graph.conflictBehavior":"replace"}})",
            "corps refusé par le connecteur : « @microsoft.graph.conflictBehavior » : replace (remplacement jamais relayé)" },
        { g, R"({"method":"POST","path":"/me/drive/items/01AB!12/copy?@microsoft.graph.conflictBehavior=replace","json":{"name":"copie.docx"}})",
            "route refusée par le connecteur : @microsoft.graph.conflictBehavior=replace (remplacement jamais relayé)" },
        { g, R"({"method":"POST","path":"/me/drive/items/1/children?%40microsoft.graph.conflictBehavior=+Replace","json":{"name":"Docs","folder":{}}})",
            "route refusée par le connecteur : @microsoft.graph.conflictBehavior= Replace (remplacement jamais relayé)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1?addParents=shared0","json":{"name":"a"}})",
            "route refusée par le connecteur : addParents=shared0 (autre dossier jamais relayé : il peut être partagé)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1?RemoveParents=root"})",
            "route refusée par le connecteur : RemoveParents=root (autre dossier jamais relayé : il peut être partagé)" },
        { o, R"({"method":"POST","path":"/drive/v3/files/1/copy","json":{"name":"copie","parents":["shared0"]}})",
            "corps refusé par le connecteur : « parents » (autre dossier jamais relayé : il peut être partagé)" },
        // A Drive change is a rename or a new description: sharing settings and every other
        // member are refused, on creation, copy and upload too.
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"writersCanShare":true}})",
            "corps refusé par le connecteur : « writersCanShare » (partage ou droits jamais relayés)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"name":"a","copyRequiresWriterPermission":false}})",
            "corps refusé par le connecteur : « copyRequiresWriterPermission » (partage ou droits jamais relayés)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"ViewersCanCopyContent":true}})",
            "corps refusé par le connecteur : « ViewersCanCopyContent » (partage ou droits jamais relayés)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"inheritedPermissionsDisabled":true}})",
            "corps refusé par le connecteur : « inheritedPermissionsDisabled » (partage ou droits jamais relayés)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"name":"a","starred":true}})",
            "corps refusé par le connecteur : « starred » (seuls un renommage ou une description sont relayés)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"parents":["shared0"]}})",
            "corps refusé par le connecteur : « parents » (autre dossier jamais relayé : il peut être partagé)" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":[{"name":"a"}]})",
            "corps refusé par le connecteur : un objet est attendu (renommage ou description seulement)" },
        { o, R"({"method":"POST","path":"/drive/v3/files/1/copy","json":{"name":"copie","writersCanShare":true}})",
            "corps refusé par le connecteur : « writersCanShare » (partage ou droits jamais relayés)" },
        { o, R"({"method":"POST","path":"/drive/v3/files","json":{"name":"d","mimeType":"application/vnd.google-apps.folder","copyRequiresWriterPermission":true}})",
            "corps refusé par le connecteur : « copyRequiresWriterPermission » (partage ou droits jamais relayés)" },
        // {"name":"a","writersCanShare":true} as a multipart upload's metadata.
        { o, R"({"method":"POST","path":"/upload/drive/v3/files?uploadType=multipart","body_b64":"LS1iDQpDb250ZW50LVR5cGU6IGFwcGxpY2F0aW9uL2pzb24NCg0KeyJuYW1lIjoiYSIsIndyaXRlcnNDYW5TaGFyZSI6dHJ1ZX0NCi0tYi0t"})",
            "corps refusé par le connecteur : « writerscanshare » (partage ou droits jamais relayés)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1?sendUpdates=all","json":{"summary":"Point"}})",
            "route refusée par le connecteur : sendUpdates=all (envoi aux invités jamais relayé)" },
        { o, R"({"method":"PUT","path":"/calendar/v3/calendars/primary/events/1?sendUpdates=externalOnly","json":{"summary":"Point"}})",
            "route refusée par le connecteur : sendUpdates=externalOnly (envoi aux invités jamais relayé)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1?sendNotifications=true","json":{"summary":"Point"}})",
            "route refusée par le connecteur : sendNotifications=true (envoi aux invités jamais relayé)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"status":" cancelled"}})",
            "corps refusé par le connecteur : « status » :  cancelled (annulation jamais relayée)" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"attendees":[{"email":"me@x","responseStatus":"Declined\u00a0"}]}})",
            "corps refusé par le connecteur : « responseStatus » : Declined\u00a0 (réponse jamais relayée)" },
        // Allowed neighbours: event creation, uploads, copies and reads still pass.
        { g, R"({"method":"POST","path":"/me/drive/root/children","json":{"name":"Docs","folder":{},"@microsoft.graph.conflictBehavior":"rename"}})", "ok" },
        { g, R"({"method":"POST","path":"/me/drive/items/1/children","json":{"name":"Docs","folder":{}}})", "ok" },
        { g, R"({"method":"POST","path":"/me/drive/items/01AB!12/copy?@microsoft.graph.conflictBehavior=fail","json":{"name":"copie.docx"}})", "ok" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1?sendUpdates=%20None","json":{"summary":"Point reporté"}})", "ok" },
        { g, R"({"method":"POST","path":"/me/events","json":{"subject":"Point"}})", "ok" },
        { g, R"({"method":"POST","path":"/me/calendars/AAMk%3D/events","json":{"subject":"Point"}})", "ok" },
        { g, R"({"method":"PATCH","path":"/me/events/AAMk=1","json":{"subject":"Point"}})", "ok" },
        { g, R"({"method":"PUT","path":"/me/drive/root:/Documents/R%C3%A9ponse.txt:/content","body_b64":"AAEC"})", "ok" },
        { g, R"({"method":"PUT","path":"/me/drive/items/01AB!12:/notes.txt:/content","body_b64":"AAEC"})", "ok" },
        { g, R"({"method":"PUT","path":"/me/drive/items/01AB!12:/a:/b:/content","body_b64":"AAEC"})",
            route_refused("PUT /me/drive/items/01AB!12:/a:/b:/content") },
        { g, R"({"method":"POST","path":"/me/drive/items/01AB!12/copy","json":{"name":"copie.docx"}})", "ok" },
        { g, R"({"method":"GET","path":"/me/messages/1?$select=subject"})", "ok" },
        { g, R"({"method":"GET","path":"/me/drive/items/1/content"})", "ok" },
        { o, R"({"method":"POST","path":"/calendar/v3/calendars/primary/events?sendUpdates=none","json":{"summary":"Point"}})", "ok" },
        { o, R"({"method":"POST","path":"/upload/drive/v3/files?uploadType=media","body_b64":"AAEC"})", "ok" },
        { o, R"({"method":"POST","path":"/drive/v3/files/1/copy","json":{"name":"copie"}})", "ok" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1","json":{"name":"nouveau nom"}})", "ok" },
        { o, R"({"method":"PATCH","path":"/drive/v3/files/1?fields=id,name","json":{"name":"n","description":"d"}})", "ok" },
        { o, R"({"method":"POST","path":"/drive/v3/files","json":{"name":"d","mimeType":"application/vnd.google-apps.folder","parents":["root"]}})", "ok" },
        { o, R"({"method":"POST","path":"/upload/drive/v3/files?uploadType=multipart","body_b64":"LS1iDQpDb250ZW50LVR5cGU6IGFwcGxpY2F0aW9uL2pzb24NCg0KeyJuYW1lIjoiYSJ9DQotLWItLQ=="})", "ok" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"status":"confirmed"}})", "ok" },
        { o, R"({"method":"POST","path":"/calendar/v3/calendars/primary/events","json":{"summary":"Point","attendees":[{"email":"a@x"},{"email":"b@x","optional":true}]}})", "ok" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"summary":"Point reporté"}})", "ok" },
        { o, R"({"method":"PATCH","path":"/calendar/v3/calendars/primary/events/1","json":{"attendees":[{"email":"a@x"},{"email":"c@x","responseStatus":"needsAction"}]}})", "ok" },
        { o, R"({"method":"GET","path":"/drive/v3/files?q=trashed%20%3D%20false"})", "ok" },
    };
    // The request text is the only label a row has, so it is printed with a mismatch.
    for (auto const& row : rows)
        EXPECT_EQ(verdict(row.route, row.request), row.expected) << row.request;
}

// Provider ids are matched exactly, unlike methods, header names and query options: "graph" is
// found, "Graph" is not. The error repeats the name as given and lists the accepted ids, so adding
// a provider changes this expected text.
TEST(ConnectorRouteGuard, UnknownProviderIsRefusedByName)
{
    EXPECT_EQ(find_route("graph").value()->id, "graph");
    EXPECT_EQ(find_route("google").value()->id, "google");
    EXPECT_EQ(find_route("Graph").error().message, "fournisseur inconnu : Graph (graph | google)");
}

// Here the built request itself is examined: method, URL, headers and body. Where later lines read
// through a result, an ASSERT on it usually comes first, so that a refusal ends the test with its
// message instead of reading a value that is not there.
TEST(ConnectorRequest, AllowedHeadersInAnyCaseAndTheBodyChoice)
{
    auto read = [](std::string text) { return json::from_text<CallRequest>(text).value(); };

    // The three header names differ in case on purpose: the allowed names must match in any case,
    // and the spelling sent must survive into the built request.
    auto get = build_connector_request(graph_route(),
        read(R"({"method":"get","path":"/me/calendarView?a=1","headers":{"Prefer":"outlook.timezone=\"UTC\"","consistencylevel":"eventual","ACCEPT":"application/json"}})"));
    ASSERT_TRUE(get) << get.error().message;
    EXPECT_EQ(get->method, "GET");
    // The URL is the route's base followed by the path as sent, with the query left in place.
    EXPECT_EQ(get->url, "https://graph.microsoft.com/v1.0/me/calendarView?a=1");
    // The comparison depends on order. The headers come out sorted by the bytes of their names,
    // not in request order: 'A' (65), then 'P' (80), then 'c' (99), so the lower-case name is last
    // although it was sent second.
    std::vector<std::pair<std::string, std::string>> headers { { "ACCEPT", "application/json" },
        { "Prefer", "outlook.timezone=\"UTC\"" }, { "consistencylevel", "eventual" } };
    EXPECT_EQ(get->headers, headers);
    EXPECT_FALSE(get->body);

    // A header outside the allowed set refuses the whole request rather than being dropped, and
    // the message names it. A request therefore cannot bring its own Authorization value.
    auto auth = build_connector_request(graph_route(), read(R"({"method":"GET","path":"/me","headers":{"Authorization":"Bearer x"}})"));
    EXPECT_EQ(auth.error().message, "en-tête refusé : Authorization");
    // A line break in an allowed header would add a header of its own.
    for (auto const* value : { R"(a\r\nAuthorization: Bearer x)", R"(a\nX: y)", R"(a\u0000)" }) {
        // The values are raw literals, so the backslashes reach the JSON parser, which turns them
        // into a real CR LF, a lone LF and a NUL. The check must look at the parsed value: the
        // request text itself holds no control character.
        auto smuggled = build_connector_request(graph_route(), read(std::string(R"({"method":"GET","path":"/me","headers":{"Prefer":")") + value + R"("}})"));
        ASSERT_FALSE(smuggled) << value;
        // Prefer is an allowed name, accepted in the first request above, so only its value can
        // cause this refusal. The message gives the name and leaves the value out.
        EXPECT_EQ(smuggled.error().message, "en-tête refusé : Prefer");
    }

    // The guard comes before the headers.
    auto both = build_connector_request(graph_route(), read(R"({"method":"DELETE","path":"/me","headers":{"Authorization":"x"}})"));
    // This request breaks two rules at once, a refused method and a refused header, so the message
    // shows which check ran first.
    EXPECT_EQ(both.error().message, "méthode refusée : DELETE (suppression jamais relayée)");

    // With both bodies present, "json" is used and "body_b64" is not even decoded: its text is not
    // valid base64, yet the build succeeds.
    auto json_wins = build_connector_request(graph_route(), read(R"({"method":"POST","path":"/me/events","json":{"b":1,"a":[true]},"body_b64":"not base64!"})"));
    ASSERT_TRUE(json_wins) << json_wins.error().message;
    // The JSON is written out again rather than copied from the request, so its members come out
    // in sorted order: "b" was sent first and "a" leads here.
    EXPECT_EQ(*json_wins->body, R"({"a":[true],"b":1})");
    // A JSON body sent without a Content-Type gets one, appended after the caller's headers.
    EXPECT_EQ(json_wins->headers.back(), std::make_pair(std::string("Content-Type"), std::string("application/json")));

    // A Content-Type from the caller wins, even over a JSON body. The size of 1 proves that no
    // second one is added beside it.
    auto typed = build_connector_request(graph_route(), read(R"({"method":"PUT","path":"/me/drive/items/1/content","headers":{"Content-Type":"text/plain"},"json":"s"})"));
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(typed->headers.size(), 1u);
    // A bare JSON string is a valid body and keeps its quotes: "s" goes out as three bytes, not
    // one.
    EXPECT_EQ(*typed->body, "\"s\"");

    // An explicit null counts as no JSON at all, so the choice falls through to "body_b64";
    // otherwise the word null would be sent as the body.
    auto raw = build_connector_request(google_route(), read(R"({"method":"POST","path":"/upload/drive/v3/files","json":null,"body_b64":"AAEC"})"));
    ASSERT_TRUE(raw) << raw.error().message;
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would stop there and be empty.
    EXPECT_EQ(*raw->body, std::string("\0\1\2", 3));

    // Three characters do not fill a base64 group of four, so decoding fails. The error is
    // returned instead of sending a shortened body.
    auto bad = build_connector_request(google_route(), read(R"({"method":"POST","path":"/upload/drive/v3/files","body_b64":"AAE"})"));
    // Only the start of the message is compared, as the rest is the decoder's own detail. With
    // position 0, rfind can match nowhere but at the beginning and returns 0 on success.
    EXPECT_EQ(bad.error().message.rfind("corps base64 invalide : ", 0), 0u) << bad.error().message;

    // A request may also be a JSON array, read by position: the method first, then the path. The
    // members left out stay absent, so there is no body, and without a body no Content-Type is
    // added.
    auto none = build_connector_request(google_route(), read(R"(["GET","/drive/v3/files"])"));
    EXPECT_FALSE(none->body);
    EXPECT_TRUE(none->headers.empty());
}
