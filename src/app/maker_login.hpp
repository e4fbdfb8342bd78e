#pragma once
#include <string>

namespace zv::app {

// Gives the maker sign-in its build settings (identity server, client id, the browser) for the
// application data folder of `identifier`.
void configure_maker_login(std::string identifier);

} // namespace zv::app
