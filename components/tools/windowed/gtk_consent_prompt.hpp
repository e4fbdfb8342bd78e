#pragma once
// The native consent dialog of the windowed host: a GTK warning dialog on the main thread.
#include <tools/shell/consent.hpp>

#include <memory>

namespace zv::shell {
class App;
}

namespace zv::tools {

// Install with set_consent_prompt(make_gtk_consent_prompt(app)) once the windowed host runs.
std::shared_ptr<ConsentPrompt> make_gtk_consent_prompt(zv::shell::App& app);

} // namespace zv::tools
