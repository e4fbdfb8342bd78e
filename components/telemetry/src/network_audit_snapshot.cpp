#include <telemetry/network_audit_snapshot.hpp>

#include <core/utf8.hpp>

#include <fstream>

namespace zv::telemetry {

char const* const k_network_audit_disclaimer
    = "Ce journal montre les événements observés par l'application. Un journal vide ne prouve pas l'absence de trafic.";

std::vector<NetworkAuditCoverageRow> const& network_audit_coverage()
{
    static std::vector<NetworkAuditCoverageRow> const rows {
        { "fetch WebView", "instrumenté", "tentative, délégation, headers HTTP et échec avant réponse ; corps/fin SSE non suivis" },
        { "Beacon WebView", "instrumenté", "tentative et résultat d'acceptation navigateur" },
        { "HTTP du shell (service http)", "instrumenté", "appels migrés vers la frontière auditée" },
        { "WebSocket dictée", "instrumenté", "tentative, ouverture, fermeture, échec et numéro de retry" },
        { "client HTTP natif (libcurl)", "partiel", "Ollama usage et synthèse vocale instrumentés ; autres appels natifs non migrés" },
        { "updater", "partiel", "origines déclarées des manifestes/opérations ; destinations et redirections internes non observées" },
        { "lifecycle/watchdog natifs", "hors couverture",
            "le ping d'avant démarrage, le ping de démarrage après le hook d'initialisation et les requêtes du watchdog passent par le client HTTP natif et ne sont pas instrumentés" },
        { "processus enfants, DNS, redirections", "hors couverture", "nécessite l'observation système indépendante V2" },
    };
    return rows;
}

void read_network_audit_file(std::filesystem::path const& path, bool keep_recent, std::deque<NetworkAuditEvent>& queue)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    char buffer[8192];
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    std::string line;
    while (std::getline(in, line)) {
        if (line.ends_with('\r'))
            line.pop_back();
        // A line that is not UTF-8 ends the reading of this file; what was read stays.
        if (!is_valid_utf8(line))
            return;
        auto event = read_network_audit_line(line);
        if (!event)
            continue;
        queue.push_back(std::move(*event));
        while (keep_recent && queue.size() > k_recent_max_events)
            queue.pop_front();
    }
}

NetworkAuditSnapshot network_audit_snapshot(std::filesystem::path const& journal)
{
    std::deque<NetworkAuditEvent> queue;
    auto rotated = journal;
    rotated.replace_extension(".jsonl.1");
    read_network_audit_file(rotated, true, queue);
    read_network_audit_file(journal, true, queue);
    NetworkAuditSnapshot snapshot;
    snapshot.events.assign(std::make_move_iterator(queue.rbegin()), std::make_move_iterator(queue.rend()));
    snapshot.coverage = network_audit_coverage();
    snapshot.disclaimer = k_network_audit_disclaimer;
    return snapshot;
}

} // namespace zv::telemetry
