#include <app/openai_login.hpp>

#include <config/context.hpp>
#include <core/api_base.hpp>
#include <oauth_kelvra/login.hpp>
#include <oauth_openai/account.hpp>
#include <services/services.hpp>

#include <cstdlib>
#include <string_view>

namespace zv::app {

namespace {

    // A test build's stand-in in place of an OpenAI host: https, or http to this machine.
    void take_test_base(std::string& base, char const* variable)
    {
        if (char const* v = std::getenv(variable); v && *v && is_safe_api_base(v))
            base = v;
    }

} // namespace

// A build signing in to the maker against the local stand-in lets its tests point the OpenAI
// hosts at theirs, stand in for the browser, move the listener and shorten the wait.
void configure_openai_login(std::string identifier)
{
    oauth_openai::OpenAiSettings s;
    s.identifier = std::move(identifier);
    s.auth_base = std::string(config::openai_auth_base());
    s.backend_base = std::string(config::chatgpt_base());
    s.client_id = std::string(config::openai_client_id());
    s.open_url = services::open_in_browser;
    if (config::login_test_seams()) {
        take_test_base(s.auth_base, "ZENTROVA_TEST_OPENAI_AUTH_BASE");
        take_test_base(s.backend_base, "ZENTROVA_TEST_CHATGPT_BASE");
        if (char const* v = std::getenv("ZENTROVA_TEST_LOGIN_BROWSER"); v && std::string_view(v) == "follow")
            s.open_url = oauth_kelvra::following_opener();
        if (char const* v = std::getenv("ZENTROVA_TEST_LOGIN_WAIT_MS"); v && *v)
            s.callback_wait = std::chrono::milliseconds(std::strtol(v, nullptr, 10));
        if (char const* v = std::getenv("ZENTROVA_TEST_OPENAI_PORT"); v && *v)
            s.listener_port = static_cast<uint16_t>(std::strtol(v, nullptr, 10));
    }
    oauth_openai::configure_openai(std::move(s));
}

} // namespace zv::app
