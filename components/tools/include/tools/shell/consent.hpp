#pragma once
// The one-time consent to run one command outside the sandbox: a native dialog, then a nonce
// bound byte for byte to that command and project, used once.
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

struct ConsentDialogText {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
};

// The native dialog; `confirm` blocks until the user answers and is true only for confirm.
class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;
    virtual bool confirm(ConsentDialogText const& text) = 0;
};

// The windowed host installs its GTK dialog here. Until then (and in headless runs) every
// request is refused.
void set_consent_prompt(std::shared_ptr<ConsentPrompt> prompt);

ConsentDialogText consent_dialog_text(std::string_view command, std::string_view project_path);

// The nonce as text when confirmed; nothing when refused or closed.
Result<std::optional<std::string>> request_no_sandbox_consent(NoSandboxConsentArgs const& args);
Result<std::string> issue_no_sandbox_consent(std::string const& command, std::string const& project_path);
bool consume_no_sandbox_consent(std::string const& nonce, std::string const& command, std::string const& project_path);

} // namespace zv::tools
