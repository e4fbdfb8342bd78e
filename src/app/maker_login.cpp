#include <app/maker_login.hpp>

#include <config/context.hpp>
#include <oauth_kelvra/login.hpp>
#include <services/services.hpp>

#include <cstdlib>
#include <string_view>

namespace zv::app {

// The maker sign-in's build settings. A build signing in against the local stand-in lets its
// tests stand in for the browser and shorten the wait.
void configure_maker_login(std::string identifier)
{
    oauth_kelvra::LoginSettings login { std::move(identifier), std::string(config::maker_identity_base()),
        std::string(config::maker_client_id()), services::open_in_browser };
    login.maker_api_base = std::string(config::maker_api_base());
    if (config::login_test_seams()) {
        if (char const* v = std::getenv("ZENTROVA_TEST_LOGIN_BROWSER"); v && std::string_view(v) == "follow")
            login.open_url = oauth_kelvra::following_opener();
        if (char const* v = std::getenv("ZENTROVA_TEST_LOGIN_WAIT_MS"); v && *v)
            login.callback_wait = std::chrono::milliseconds(std::strtol(v, nullptr, 10));
    }
    oauth_kelvra::configure_login(std::move(login));
}

} // namespace zv::app
