#include <app/connector_login.hpp>

#include <config/context.hpp>
#include <oauth_connectors/login.hpp>
#include <oauth_kelvra/login.hpp>
#include <services/services.hpp>

#include <cstdlib>
#include <string_view>

namespace zv::app {

// A build signing in against the local stand-in lets its tests stand in for the browser and
// for the providers: every host becomes the stand-in's origin.
void configure_connector_login(std::string identifier)
{
    oauth_connectors::ConnectorSettings settings { std::move(identifier), services::open_in_browser };
    if (config::login_test_seams()) {
        if (char const* v = std::getenv("ZENTROVA_TEST_LOGIN_BROWSER"); v && std::string_view(v) == "follow")
            settings.open_url = oauth_kelvra::following_opener();
        if (char const* v = std::getenv("ZENTROVA_TEST_CONNECTOR_HOSTS"); v && *v)
            oauth_connectors::configure_connector_hosts({ v, v, v, v, v });
    }
    oauth_connectors::configure_connectors(std::move(settings));
}

} // namespace zv::app
