#include "gtk_consent_prompt.hpp"

#include <shell/app.hpp>

#include <future>
#include <gtk/gtk.h>

namespace zv::tools {

namespace {

class GtkConsentPrompt final : public ConsentPrompt {
public:
    explicit GtkConsentPrompt(zv::shell::App& app)
        : m_app(app)
    {
    }

    // Called from a blocking-pool job; the dialog itself lives on the GTK main thread.
    bool confirm(ConsentDialogText const& text) override
    {
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        m_app.run_on_main([answer, text] {
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                "%s", text.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), text.cancel_label.c_str(), GTK_RESPONSE_CANCEL,
                text.confirm_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            int response = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            answer->set_value(response == GTK_RESPONSE_ACCEPT);
        });
        return future.get();
    }

private:
    zv::shell::App& m_app;
};

} // namespace

std::shared_ptr<ConsentPrompt> make_gtk_consent_prompt(zv::shell::App& app)
{
    return std::make_shared<GtkConsentPrompt>(app);
}

} // namespace zv::tools
