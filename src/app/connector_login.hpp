#pragma once
#include <string>

namespace zv::app {

// Gives the connector sign-ins their settings (the store's folder, the browser, the providers'
// hosts) for the application data folder of `identifier`.
void configure_connector_login(std::string identifier);

} // namespace zv::app
