#pragma once
#include <core/error.hpp>
#include <shell/config.hpp>
#include <string_view>

namespace zv::config {

// The compiled-in configuration text and the identifier of this build flavour.
std::string_view app_config_json();
std::string_view build_identifier();
std::string_view capabilities_json();
// The maker API endpoint fixed in this build (an origin such as https://api.kelvra.app).
std::string_view maker_api_base();
// The OpenID Connect base of the maker's realm (…/realms/<realm>/protocol/openid-connect) and the
// public client the desktop signs in as.
std::string_view maker_identity_base();
std::string_view maker_client_id();
// OpenAI's sign-in host, the ChatGPT back end (origins) and OpenAI's public client id.
std::string_view openai_auth_base();
std::string_view chatgpt_base();
std::string_view openai_client_id();
// The update storage (manifests, installers, version markers) and the release key; an empty
// key means the configured one.
std::string_view release_base();
std::string_view release_pubkey();
// A build whose identity server is on this machine (the stand-in) lets its tests replace the
// browser and shorten the sign-in wait.
bool login_test_seams();
std::string websocket_origin(std::string_view http_origin);

// Builds the whole context from the compiled-in constants.
Result<shell::Context> build_context();

// Replaces the update template's {{target}} and {{arch}} for this platform.
std::string update_endpoint(std::string_view template_text);

} // namespace zv::config
