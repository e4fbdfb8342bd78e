#pragma once
#include <string>

namespace zv::app {

// Gives the OpenAI account its build settings (sign-in host, ChatGPT back end, client id, the
// browser) for the application data folder of `identifier`.
void configure_openai_login(std::string identifier);

} // namespace zv::app
