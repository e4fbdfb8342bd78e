#pragma once
// The three account stores: the maker account, the OpenAI account and the connectors.
#include <credential_store/store.hpp>

#include <string>
#include <string_view>

namespace zv::credential_store {

inline constexpr std::string_view k_maker_session_file = "kelvra_session.bin";
inline constexpr std::string_view k_openai_session_file = "oauth_session.bin";

// In the application data folder of `identifier`, key `kelvra_session.key`.
CredentialStore maker_session_store(std::string identifier);
// In the application data folder of `identifier`, key `oauth_session.key`.
CredentialStore openai_session_store(std::string identifier);
// The folder `connectors` of the application data folder (not created here), key `connectors.key`.
Result<CredentialStore> connectors_store(std::string_view identifier);
// "<provider>.session".
std::string connector_session_file(std::string_view provider);

} // namespace zv::credential_store
