/*
 * Connects command names to the functions that do the work: shortcuts, the dictation popup, chat
 * windows, settings pages and the welcome copy. A handler reads its arguments by name, then calls
 * one of those functions; a TRY that fails ends the handler there with that error as the command's
 * result. Typing a keystroke is the longest path: arguments, display, a short wait, the foreground
 * guard, and only then the key itself. The helpers above the binder turn the page's strings into a
 * Keystroke and a missing display into an error.
 */
#include <os_ui/commands.hpp>
#include <os_ui/dictation.hpp>
#include <os_ui/global_shortcuts.hpp>
#include <os_ui/welcome_copy.hpp>
#include <os_ui/window_mgmt.hpp>

#include <core/json/codec.hpp>

#include <chrono>
#include <thread>

namespace zv::os_ui {

namespace {

// One Unicode scalar value out of UTF-8, none when `text` holds anything else.
std::optional<char32_t> single_character(std::string const& text)
{
    // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and the
    // comparisons and shifts below would misjudge them.
    auto const* s = reinterpret_cast<unsigned char const*>(text.data());
    size_t n = text.size();
    if (n == 0)
        return std::nullopt;
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // continuation byte.
    size_t length = s[0] < 0x80 ? 1 : (s[0] >> 5) == 0x6 ? 2 : (s[0] >> 4) == 0xE ? 3 : (s[0] >> 3) == 0x1E ? 4 : 0;
    // Refuses a truncated sequence as well as a second character, and keeps the loop below inside
    // the text. An "e" followed by a combining accent is three bytes with a length of 1, so it is
    // refused too.
    if (length == 0 || length != n)
        return std::nullopt;
    // The mask keeps the payload bits of the lead byte. For "é" (C3 A9), 0x7F >> 2 is 0x1F, so C3
    // gives 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = length == 1 ? s[0] : s[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (s[i] & 0x3F);
    }
    static constexpr char32_t k_min[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // Overlong forms fall under the minimum for their length (C0 80 decodes to 0, below 0x80).
    // Surrogates and values past 0x10FFFF are not scalar values either.
    if (c < k_min[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return c;
}

// `text` matters only for the "text" kind, where it must hold exactly one scalar value; "paste"
// and "enter" ignore it.
Result<Keystroke> keystroke_of(std::string const& kind, std::optional<std::string> const& text)
{
    if (kind == "paste")
        return Keystroke { Keystroke::Kind::Paste };
    if (kind == "enter")
        return Keystroke { Keystroke::Kind::Enter };
    if (kind == "text") {
        if (!text)
            return make_error("texte de frappe manquant");
        auto c = single_character(*text);
        if (!c)
            return make_error("la frappe texte doit contenir un caractère Unicode");
        return Keystroke { Keystroke::Kind::Character, *c };
    }
    return make_error("keystroke kind inconnu : " + kind);
}

// On success the pointer is never null, so callers may dereference it. Holding the shared_ptr also
// keeps the platform alive for the length of the command.
Result<std::shared_ptr<DesktopPlatform>> platform_or_error()
{
    auto platform = desktop_platform();
    if (!platform)
        return make_error(k_no_display);
    return platform;
}

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    b.sync("set_global_focus_shortcut", [](shell::CommandCall& call) -> Result<void> {
        auto accel = TRY(call.arg<std::string>("accel"));
        return set_global_focus_shortcut(call.app(), accel);
    });
    b.sync("set_global_dictation_shortcut", [](shell::CommandCall& call) -> Result<void> {
        auto accel = TRY(call.arg<std::optional<std::string>>("accel"));
        return set_global_dictation_shortcut(call.app(), accel);
    });
    b.sync("dictation_popup_ready", [](shell::CommandCall& call) { return dictation_popup_ready(call.app()); });
    b.sync("dictation_show_ready", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto timing = TRY(dictation_show_ready(call.app()));
        // The timing is already JSON text, so it goes out raw; encoding it again would give the
        // page a quoted string. No timing becomes JSON null.
        return json::RawJson { timing.value_or("null") };
    });
    b.sync("dictation_window_hide", [](shell::CommandCall& call) { return dictation_window_hide(call.app()); });
    b.sync("dictation_set_theme", [](shell::CommandCall& call) -> Result<void> {
        auto choice = TRY(call.arg<std::string>("choice"));
        return dictation_set_theme(call.app(), choice);
    });
    b.sync("dictation_glass_set", [](shell::CommandCall& call) -> Result<void> {
        auto on = TRY(call.arg<bool>("on"));
        // `radius` and `alpha` are read only so that an argument error is reported; their values
        // go no further.
        TRY(call.arg<std::optional<double>>("radius"));
        auto material = TRY(call.arg<std::optional<std::string>>("material"));
        TRY(call.arg<std::optional<double>>("alpha"));
        return dictation_glass_set(call.app(), on, material);
    });
    b.sync("dictation_adopt_press_target", [](shell::CommandCall&) -> Result<void> {
        // Adopting the target needs no platform; the lookup is there so that the command answers
        // k_no_display like its neighbours.
        TRY(platform_or_error());
        adopt_press_target();
        return {};
    });
    b.sync("dictation_return_previous_app", [](shell::CommandCall& call) -> Result<void> {
        auto platform = TRY(platform_or_error());
        return_to_previous_app(call.app(), *platform);
        return {};
    });
    // This handler sleeps and then may poll the foreground for about 600 ms more, so it is bound
    // as blocking. The display is looked up before the wait, so its absence is reported at once.
    b.blocking("dictation_send_keystroke", [](shell::CommandCall& call) -> Result<void> {
        auto kind = TRY(call.arg<std::string>("kind"));
        auto text = TRY(call.arg<std::optional<std::string>>("text"));
        auto platform = TRY(platform_or_error());
        // Lets the return to the target application settle before the guard looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(140));
        // Has to pass before anything is typed: synthetic keys go to whichever window is in front.
        TRY(check_paste_target(*platform));
        auto keystroke = TRY(keystroke_of(kind, text));
        return platform->type(keystroke);
    });
    b.async("open_new_chat_window", [](shell::CommandCall& call) { return open_new_chat_window(call.app()); });
    b.sync("focus_chat_window", [](shell::CommandCall& call) -> Result<void> {
        auto label = TRY(call.arg<std::string>("label"));
        return focus_chat_window(call.app(), label);
    });
    b.sync("list_chat_windows", [](shell::CommandCall& call) { return list_chat_windows(call.app()); });
    b.sync("open_os_settings_url", [](shell::CommandCall& call) -> Result<void> {
        auto url = TRY(call.arg<std::string>("url"));
        return open_os_settings_url(url);
    });
    b.sync("welcome_save_copy", [](shell::CommandCall& call) -> Result<std::string> {
        auto dir_name = TRY(call.arg<std::string>("dirName"));
        auto dest_parent = TRY(call.arg<std::string>("destParent"));
        // The two folders the page offers by name, and those the user picked in a folder dialog.
        // The record lies with the user's picks, in the folder the page's file scopes deny.
        WelcomeCopyPlaces places { {}, call.app().app_data_dir() / "file-picks" / "welcome-copies.json" };
        // Desktop and documents are resolved afresh on each call, and an empty path is left out of
        // the allowed parents. Picked folders keep the real place noted when they were picked.
        auto const& vars = call.app().path_variables();
        for (auto const& folder : { vars.desktop, vars.document })
            if (!folder.empty())
                places.chosen.push_back(chosen_now(folder));
        for (auto& picked : picked_folders())
            places.chosen.push_back(std::move(picked));
        return welcome_save_copy(dir_name, dest_parent, places);
    });
}

} // namespace zv::os_ui
