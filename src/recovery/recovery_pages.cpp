/*
 * Holds the two built-in HTML pages and decides what each address does in the assistant's window.
 * Page addresses load normally, while the choice links point to a separate host whose navigation
 * is refused after its action has run. A "confirm" goes out only if track_confirmation_page has
 * seen the confirmation page finish loading; guard_recovery_navigation uses up that mark through
 * the shared flags.
 */
#include <recovery/recovery_pages.hpp>

namespace zv::recovery {

namespace {

// The link addresses must match the hosts and paths tested in guard_recovery_navigation, and
// serve_recovery_page searches for the exact text of the #confirm rule. The choices are plain
// links, since the page policy allows no script.
constexpr std::string_view k_main_page = R"(<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>Secours Zentrova</title>
<style>
body{font:18px system-ui;background:#202329;color:#fff;margin:32px;line-height:1.5}
a{display:inline-block;padding:12px;margin:8px;background:#365d8b;color:#fff;border-radius:8px}
#confirm{display:none}
</style>
</head>
<body>
<h1>Zentrova ne répond plus</h1>
<p>Cette fenêtre de secours fonctionne dans un processus indépendant.</p>
<p>Vous pouvez attendre ou fermer cette proposition sans arrêter Zentrova.</p>
<p><a href="https://recovery.invalid/wait">Attendre / annuler</a><a href="recovery://localhost/confirmation">Proposer une relance</a></p>
<section id="confirm">
<p><b>Les données non enregistrées seront perdues.</b></p>
<p>La relance ne récupère pas le contenu resté en mémoire. Le blocage sera revérifié au clic.</p>
<p><a href="https://recovery.invalid/confirm">Confirmer la relance</a><a href="https://recovery.invalid/wait">Annuler</a></p>
</section>
</body>
</html>
)";

constexpr std::string_view k_failure_page = R"(<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
</head>
<body>
<h1>Relance impossible</h1>
<p>La relance n’a pas abouti. Zentrova peut encore être ouvert ou bloqué. Fermez ce secours, vérifiez l’application puis utilisez son lanceur habituel. Les données non enregistrées ne sont pas garanties.</p>
<p><a href="https://recovery.invalid/wait">Fermer ce secours</a></p>
</body>
</html>
)";

// Scheme and host are in lower case and the port is dropped; the path keeps its case and is never
// empty.
struct Address {
    std::string scheme;
    std::string host;
    std::string path;
};

// scheme://host[:port]/path?query#fragment, enough for the addresses this window meets.
std::optional<Address> parse_address(std::string_view uri)
{
    // An address without "://", such as about:blank, has no result, and the guard then refuses it.
    auto colon = uri.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    Address out;
    for (char c : uri.substr(0, colon))
        out.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto rest = uri.substr(colon + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    // The host is cut at the first colon, so "recovery.invalid:x@other" would read as
    // recovery.invalid; addresses with a user part are refused instead.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    for (char c : authority.substr(0, authority.find(':')))
        out.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (authority_end == std::string_view::npos || rest[authority_end] != '/') {
        out.path = "/";
        return out;
    }
    auto path = rest.substr(authority_end);
    out.path = std::string(path.substr(0, path.find_first_of("?#")));
    return out;
}

} // namespace

std::optional<uint32_t> parse_parent_pid(std::string_view text)
{
    // "+412" gives 412, while "+" alone is empty after this step and "++4" fails at the second
    // sign.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the value is at most 4294967295 before the next one and the
        // 64-bit product cannot overflow. "4294967296" is refused at its last digit.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

RecoveryPage serve_recovery_page(std::string_view path)
{
    if (path.empty())
        path = "/";
    RecoveryPage page;
    page.headers = {
        { "Content-Type", "text/html; charset=utf-8" },
        { "Content-Security-Policy", std::string(k_page_policy) },
    };
    if (path == "/failed") {
        page.body = k_failure_page;
    } else if (path == "/confirmation") {
        page.body = k_main_page;
        constexpr std::string_view hidden = "#confirm{display:none}";
        // The rule must be in k_main_page exactly as written: if find came back with npos, replace
        // would throw.
        page.body.replace(page.body.find(hidden), hidden.size(), "#confirm{display:block}");
    } else {
        // Unknown paths also get the main page, with status 200.
        page.body = k_main_page;
    }
    return page;
}

bool guard_recovery_navigation(std::string_view uri, RecoveryFlags& flags, RecoveryActions const& actions)
{
    auto address = parse_address(uri);
    if (!address)
        return false;
    bool own = (address->scheme == "recovery" && address->host == "localhost")
        || ((address->scheme == "http" || address->scheme == "https") && address->host == "recovery.localhost");
    if (own) {
        // Cleared even when the path is then refused, so after any move within the window the
        // confirmation page must finish loading again before a "confirm" counts.
        flags.confirmation_ready = false;
        return address->path == "/" || address->path == "/failed" || address->path == "/confirmation";
    }
    if (address->scheme == "https" && address->host == "recovery.invalid") {
        if (address->path == "/wait") {
            // The result of the write is not needed: the assistant closes whether or not the
            // parent can still be told.
            actions.write_line("cancel");
            actions.exit_app();
        } else if (address->path == "/confirm") {
            // One exchange: two quick clicks cannot both find the page ready.
            if (!flags.failed && flags.confirmation_ready.exchange(false)) {
                // The write fails when the parent is gone, and the user then sees the failure page
                // instead of a click without effect.
                if (!actions.write_line("confirm"))
                    actions.show_failure();
            }
        }
    }
    return false;
}

void track_confirmation_page(bool finished, std::string_view uri, RecoveryFlags& flags)
{
    auto address = parse_address(uri);
    // The start of a load clears the mark and its end sets it, so a click while the confirmation
    // page is still loading sends nothing. An address that does not parse also clears it.
    flags.confirmation_ready = finished && address && address->path == "/confirmation";
}

} // namespace zv::recovery
