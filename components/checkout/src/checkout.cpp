#include <checkout/checkout.hpp>

#include <core/beneath.hpp>
#include <core/text.hpp>
#include <lifecycle/lifecycle.hpp>
#include <tools/shell/variant_worktrees.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <unistd.h>

namespace zv::checkout {

namespace fs = std::filesystem;

namespace {

    std::mutex g_fault_mutex;
    std::function<std::error_code(fs::path const&)> g_fault;

    std::string os_error_text(std::error_code const& ec)
    {
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    }

    std::error_code last_error() { return { errno, std::generic_category() }; }

    // Written beside the recap inside the held folder, flushed, then renamed over it: a failure
    // leaves the old recap whole.
    std::error_code replace_file(int dir_fd, fs::path const& folder, std::string const& name, std::string const& text)
    {
        auto tmp = zv::fs::TempFileAt::create(dir_fd, name, 0644, false);
        if (!tmp)
            return { tmp.error(), std::generic_category() };
        if (auto written = tmp->write_all(text); !written)
            return { written.error(), std::generic_category() };
        if (auto done = tmp->finish(); !done)
            return { done.error(), std::generic_category() };
        {
            std::lock_guard lock(g_fault_mutex);
            if (g_fault)
                if (auto ec = g_fault(folder / tmp->name()))
                    return ec;
        }
        if (auto renamed = tmp->rename_over(name); !renamed)
            return { renamed.error(), std::generic_category() };
        return {};
    }

    std::optional<std::string> read_back(int dir_fd, std::string const& name, std::error_code& ec)
    {
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ec = last_error();
            return std::nullopt;
        }
        zv::fs::UniqueFd guard(fd);
        std::string out;
        char buf[8192];
        for (;;) {
            auto n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ec = last_error();
                return std::nullopt;
            }
            if (n == 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    std::vector<std::string> texts_of(json::Value const* value)
    {
        std::vector<std::string> out;
        if (value && value->is_array())
            for (auto const& item : value->as_array())
                if (item.is_string())
                    out.push_back(item.as_string());
        return out;
    }

} // namespace

std::string run_git(std::vector<std::string> const& args, fs::path const& folder)
{
    // Confined to the work tree holding the folder, so that git sees its repository.
    auto root = tools::enclosing_work_tree(folder);
    auto out = tools::run_project_git(folder, args, {}, root);
    if (!out)
        return {};
    auto text = std::move(*out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool is_git_work_tree(fs::path const& folder)
{
    return trim_ascii(run_git({ "rev-parse", "--is-inside-work-tree" }, folder)) == "true";
}

bool checkout_is_git_repo(std::optional<std::string> const& project_path)
{
    if (!project_path || trim_ascii(*project_path).empty())
        return false;
    return is_git_work_tree(*project_path);
}

std::string utc_timestamp() { return lifecycle::utc_timestamp_now(); }
std::string utc_date() { return utc_timestamp().substr(0, 10); }

std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string file_name_of(std::string_view path)
{
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        return std::string(path.substr(slash + 1));
    if (auto back = path.rfind('\\'); back != std::string_view::npos)
        return std::string(path.substr(back + 1));
    return std::string(path);
}

void set_recap_write_fault(std::function<std::error_code(fs::path const&)> fault)
{
    std::lock_guard lock(g_fault_mutex);
    g_fault = std::move(fault);
}

ToolReply simple_checkout(json::Value const& input, std::optional<fs::path> const& folder)
{
    json::Value const* name_value = input.is_object() ? input.find("session_name") : nullptr;
    std::string name = name_value && name_value->is_string() && !name_value->as_string().empty()
        ? name_value->as_string()
        : "Point de session";
    auto lines = texts_of(input.is_object() ? input.find("summary") : nullptr);
    auto date = utc_date();

    std::string recap = "# " + name + "\n\n_" + date + "_\n\n";
    if (lines.empty())
        recap += "_(rien de noté pour cette session)_\n";
    for (auto const& line : lines)
        recap += "- " + line + "\n";

    std::optional<std::string> cause;
    if (!folder) {
        cause = "aucun dossier ouvert où enregistrer la trace";
    } else {
        // The folder is held once, reached without any link a confined command could have put on
        // the way, and the recap is written and read back through it.
        std::string const name = "point-de-session.md";
        auto held = zv::fs::open_dir_fixed_links(*folder);
        if (!held && held.error() == ELOOP) {
            cause = "le chemin du dossier passe par un lien qu'une commande du projet a pu poser";
        } else if (!held) {
            cause = os_error_text({ held.error(), std::generic_category() });
        } else if (auto ec = replace_file(held->get(), *folder, name, recap)) {
            cause = os_error_text(ec);
        } else {
            std::error_code read_ec;
            auto again = read_back(held->get(), name, read_ec);
            if (!again)
                cause = os_error_text(read_ec);
            else if (*again != recap)
                cause = "le contenu relu diffère du récapitulatif";
        }
    }

    std::string status = cause ? "Récap NON enregistré : " + *cause
                               : "Récapitulatif enregistré et relu dans point-de-session.md. Les documents préparés "
                                 "restent dans leurs fichiers respectifs.";
    std::string icon = cause ? "&#x26A0;&#xFE0F;" : "&#x2705;";
    std::string html = "<section data-checkout-simple=\"true\"><h3>" + escape_html(name) + "</h3><p>" + date + "</p>";
    if (!lines.empty()) {
        html += "<ul>";
        for (auto const& line : lines)
            html += "<li>" + escape_html(line) + "</li>";
        html += "</ul>";
    }
    html += "<p>" + icon + " " + escape_html(status) + "</p></section>";

    ToolReply reply;
    reply.is_error = cause.has_value();
    reply.content = cause
        ? "Checkout affiché MAIS le récap n'a PAS pu être enregistré dans le dossier (" + *cause
            + "). Dis-le clairement à l'utilisateur : la sauvegarde a échoué, ne prétends pas que c'est gardé."
        : "Checkout simple affiché : récapitulatif enregistré puis relu dans point-de-session.md (« " + name
            + " »). Ce fichier contient le résumé, pas une copie des documents préparés.";
    reply.html = std::move(html);
    return reply;
}

ToolReply session_checkout_finalize(json::Value const& input, std::optional<std::string> const& project_path)
{
    if (!project_path || trim_ascii(*project_path).empty())
        return simple_checkout(input, std::nullopt);
    fs::path folder = *project_path;
    if (is_git_work_tree(folder))
        return finalize_checkout(input, folder);
    return simple_checkout(input, folder);
}

void bind_commands(shell::CommandBinder& b)
{
    // Both wait on git and the disk: they run in the blocking pool.
    b.blocking("checkout_is_git_repo", [](shell::CommandCall& call) -> Result<bool> {
        auto path = TRY(call.arg<std::optional<std::string>>("projectPath"));
        return checkout_is_git_repo(path);
    });
    b.blocking("session_checkout_finalize", [](shell::CommandCall& call) -> Result<ToolReply> {
        auto input = TRY(call.arg<json::Value>("input"));
        auto path = TRY(call.arg<std::optional<std::string>>("projectPath"));
        return session_checkout_finalize(input, path);
    });
}

} // namespace zv::checkout
