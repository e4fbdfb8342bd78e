#pragma once
#include <shell/command/binder.hpp>

namespace zv::oauth_openai {

// `oauth_openai_login`, `oauth_openai_status`, `oauth_openai_get_access_token`,
// `oauth_openai_logout`, `oauth_openai_call`, `oauth_openai_get_usage`, `oauth_openai_reimport`, and `ollama_get_usage` beside its records.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::oauth_openai
