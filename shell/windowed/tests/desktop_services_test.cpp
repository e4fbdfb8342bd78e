// Dialogs and the clipboard of the windowed host, on a real display (xvfb-run).
#include <shell/windowed_host.hpp>

#include "windowed_test_support.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

using namespace zv::shell;
namespace fs = std::filesystem;

namespace {


// Turns the GTK loop until `done` holds or a generous time has passed.
bool spin_until(std::function<bool()> const& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        gtk_main_iteration_do(FALSE);
        if (!g_main_context_pending(nullptr))
            g_usleep(2000);
    }
    return true;
}

// The first visible dialog of `type` among the top-level windows, or none.
GtkWidget* shown_dialog(GType type)
{
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = all; w && !found; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

class WindowedDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zv::test_windowed::have_display() || !gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display (run under xvfb-run)";
        dir = fs::temp_directory_path() / ("zv-desktop-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    WindowedHost host;
    fs::path dir;
};

} // namespace

TEST_F(WindowedDesktop, FileChooserAnswersThePickedPathsOrNothing)
{
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b.txt") << "b";
    std::optional<std::optional<std::vector<std::string>>> answer;
    FileDialog open;
    open.title = "Choisir";
    open.default_path = (dir / "a.txt").string();
    open.filters = { { "Texte", { "txt" } } };
    host.pick_files("main", open, [&](auto paths) { answer = std::move(paths); });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choisir");
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), (dir / "a.txt").c_str());
    ASSERT_TRUE(spin_until([&] {
        char* picked = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool ready = picked != nullptr;
        g_free(picked);
        return ready;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, std::vector<std::string> { (dir / "a.txt").string() });
    EXPECT_TRUE(spin_until([] { return shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }));

    // Closing the chooser is a cancel: nothing is picked.
    answer.reset();
    FileDialog save;
    save.save = true;
    save.default_path = (dir / "new.md").string();
    host.pick_files("main", save, [&](auto paths) { answer = std::move(paths); });
    ASSERT_TRUE(spin_until([&] { return (chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
}

TEST_F(WindowedDesktop, MessageDialogTellsWhichButtonWasPressed)
{
    for (auto [response, expected] : { std::pair { GTK_RESPONSE_OK, true }, std::pair { GTK_RESPONSE_CANCEL, false } }) {
        std::optional<bool> answer;
        // A text with format and markup characters is shown as it is.
        host.show_message("main", { "Titre", "100 % <b>sûr</b> ?", "warning", "Oui", "Non" }, [&](bool ok) { answer = ok; });
        GtkWidget* box = nullptr;
        ASSERT_TRUE(spin_until([&] { return (box = shown_dialog(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        EXPECT_STREQ(text, "100 % <b>sûr</b> ?");
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(box), response);
        ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, expected);
        ASSERT_TRUE(spin_until([] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }));
    }
}

TEST_F(WindowedDesktop, ClipboardIsTheDesktopOne)
{
    host.write_clipboard("copié é ✓");
    std::optional<std::optional<std::string>> read;
    host.read_clipboard([&](std::optional<std::string> text) { read = std::move(text); });
    ASSERT_TRUE(spin_until([&] { return read.has_value(); }));
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, "copié é ✓");
    // Another reader of the display sees the same text.
    gchar* direct = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(direct, nullptr);
    EXPECT_STREQ(direct, "copié é ✓");
    g_free(direct);
}
