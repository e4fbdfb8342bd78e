/*
 * Asks the user for permission to run one command outside the sandbox, and turns a yes into a
 * single-use nonce. request_no_sandbox_consent shows the text to the installed prompt;
 * issue_no_sandbox_consent then stores a random nonce with the command and project, and
 * consume_no_sandbox_consent takes that entry out again. The prompt and the pending list share
 * g_mutex.
 */
#include <tools/shell/consent.hpp>

#include <core/random.hpp>
#include <fmt/format.h>
#include <mutex>
#include <vector>

namespace zv::tools {

namespace {

    constexpr size_t k_shown_chars = 400;
    constexpr size_t k_tail_chars = 150;

    struct PendingConsent {
        std::string nonce;
        std::string command;
        std::string project_path;
    };

    std::mutex g_mutex;
    std::vector<PendingConsent> g_pending;
    std::shared_ptr<ConsentPrompt> g_prompt;

    // Byte offsets of each Unicode scalar value.
    std::vector<size_t> char_starts(std::string_view text)
    {
        std::vector<size_t> starts;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é", bytes C3 A9,
        // counts once, at C3. Cutting at these offsets therefore never splits a character of valid
        // UTF-8.
        for (size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                starts.push_back(i);
        return starts;
    }

    void push_hex_bytes(std::string& out, unsigned char const* bytes, size_t n)
    {
        static constexpr char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            // High half first: the byte 0xAF gives "af", so 32 random bytes become a 64-digit
            // nonce.
            out.push_back(hex[bytes[i] >> 4]);
            out.push_back(hex[bytes[i] & 0xF]);
        }
    }

} // namespace

void set_consent_prompt(std::shared_ptr<ConsentPrompt> prompt)
{
    std::lock_guard lock(g_mutex);
    g_prompt = std::move(prompt);
}

ConsentDialogText consent_dialog_text(std::string_view command, std::string_view project_path)
{
    auto starts = char_starts(command);
    std::string shown;
    if (starts.size() <= k_shown_chars) {
        shown = command;
    } else {
        // The end of a command can change what it does, so it is shown as well as its start.
        size_t head_end = starts[k_shown_chars - k_tail_chars];
        // For 500 characters, the first 250 and the last 150 are shown, and the 100 between them
        // become the ellipsis.
        size_t tail_start = starts[starts.size() - k_tail_chars];
        shown = fmt::format(
            "{}…{}\n({} caractères au total)", command.substr(0, head_end), command.substr(tail_start), starts.size());
    }
    return ConsentDialogText { "Autorisation ponctuelle hors sandbox",
        fmt::format("Cette commande va s’exécuter une fois sans sandbox.\n\nProjet : {}\n\nCommande :\n{}",
            project_path, shown),
        "Exécuter une fois", "Annuler" };
}

Result<std::string> issue_no_sandbox_consent(std::string const& command, std::string const& project_path)
{
    unsigned char bytes[32];
    if (!fill_random(bytes, sizeof bytes))
        return make_error("no_sandbox_grant_lock: source aléatoire indisponible");
    std::string nonce;
    push_hex_bytes(nonce, bytes, sizeof bytes);
    std::lock_guard lock(g_mutex);
    g_pending.push_back({ nonce, command, project_path });
    return nonce;
}

bool consume_no_sandbox_consent(std::string const& nonce, std::string const& command, std::string const& project_path)
{
    std::lock_guard lock(g_mutex);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        // All three must match; a nonce presented with another command or project is refused and
        // stays pending.
        if (it->nonce == nonce && it->command == command && it->project_path == project_path) {
            g_pending.erase(it);
            return true;
        }
    }
    return false;
}

Result<std::optional<std::string>> request_no_sandbox_consent(NoSandboxConsentArgs const& args)
{
    std::shared_ptr<ConsentPrompt> prompt;
    {
        std::lock_guard lock(g_mutex);
        // Copied so that confirm runs without the lock: an open dialog blocks no other consent
        // call, and the prompt stays alive if it is replaced meanwhile.
        prompt = g_prompt;
    }
    // A missing prompt counts as a refusal, returned as an empty optional; an error means that no
    // nonce could be made.
    if (!prompt || !prompt->confirm(consent_dialog_text(args.command, args.project_path)))
        return std::optional<std::string> {};
    return std::optional<std::string> { TRY(issue_no_sandbox_consent(args.command, args.project_path)) };
}

} // namespace zv::tools
