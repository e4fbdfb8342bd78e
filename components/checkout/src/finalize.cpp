#include <checkout/checkout.hpp>

#include <algorithm>
#include <sstream>

namespace zv::checkout {

namespace {

    json::Value const* member(json::Value const& object, std::string_view key)
    {
        return object.is_object() ? object.find(key) : nullptr;
    }

    std::string text_or(json::Value const& object, std::string_view key, std::string fallback)
    {
        auto* value = member(object, key);
        return value && value->is_string() ? value->as_string() : fallback;
    }

    bool flag(json::Value const& object, std::string_view key)
    {
        auto* value = member(object, key);
        return value && value->is_bool() && value->as_bool();
    }

    std::vector<std::string> texts(json::Value const& object, std::string_view key)
    {
        std::vector<std::string> out;
        if (auto* value = member(object, key); value && value->is_array())
            for (auto const& item : value->as_array())
                if (item.is_string())
                    out.push_back(item.as_string());
        return out;
    }

    struct Action {
        std::string status;
        std::string type;
        std::string description;
        std::vector<std::string> files;
    };

    std::string kind_label(std::string const& type)
    {
        if (type == "fix")
            return "Fix";
        if (type == "doc")
            return "Doc";
        if (type == "test")
            return "Test";
        if (type == "feature")
            return "Feature";
        if (type == "refactor")
            return "Refactor";
        return "Other";
    }

    std::string action_icon(std::string const& status)
    {
        return status == "done" ? "&#x2705;" : status == "in_progress" ? "&#x1F6A7;" : "&#x274C;";
    }

    std::string commit_icon(std::string const& status)
    {
        if (status == "done")
            return "&#x1F7E2;";
        if (status == "not_done")
            return "&#x1F534;";
        return "&#x1F7E1;";
    }

    bool is_doc_markdown(std::string const& path)
    {
        return path.find("doc") != std::string::npos && path.ends_with(".md");
    }

    // Cut at 47 bytes, moved back to a character boundary, when longer than 50.
    std::string shortened(std::string text)
    {
        if (text.size() <= 50)
            return text;
        size_t cut = 47;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return text.substr(0, cut) + "...";
    }

    std::vector<std::string> split_lines(std::string const& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line, '\n');)
            out.push_back(line);
        return out;
    }

    std::vector<std::string> recent_commits(std::filesystem::path const& folder)
    {
        std::vector<std::string> out;
        for (auto& line : split_lines(run_git({ "log", "-n", "5", "--oneline" }, folder)))
            if (!line.empty() && out.size() < 5)
                out.push_back(std::move(line));
        return out;
    }

    std::string section(std::string_view title, std::string_view cls, std::string const& body)
    {
        return "<div class=\"checkout-section-title\">" + std::string(title) + "</div><div class=\"" + std::string(cls)
            + "\">" + body + "</div>";
    }

} // namespace

ToolReply finalize_checkout(json::Value const& input, std::filesystem::path const& folder)
{
    std::vector<Action> actions;
    if (auto* list = member(input, "actions"); list && list->is_array())
        for (auto const& item : list->as_array()) {
            Action a { text_or(item, "status", "not_done"), text_or(item, "type", "other"),
                text_or(item, "description", ""), texts(item, "files") };
            actions.push_back(std::move(a));
        }
    if (actions.empty())
        return { true, "Error: actions array is required and must not be empty.", std::nullopt };

    if (!flag(input, "skip_git_check")) {
        auto status = run_git({ "status", "--porcelain", "--ignore-submodules=all" }, folder);
        if (!status.empty()) {
            auto lines = split_lines(status);
            std::string changed;
            for (size_t i = 0; i < lines.size() && i < 10; ++i)
                changed += (i ? "\n" : "") + lines[i];
            if (lines.size() > 10)
                changed += "\n… (+" + std::to_string(lines.size() - 10) + " autres)";
            std::string content = "Phase 1 du checkout non terminée : working tree non propre.\n\nChangements non commités :\n"
                + changed
                + "\n\nSéquence obligatoire AVANT session_checkout :\n"
                  "1. create_log pour documenter la session (doc/log/YYYY-MM-DD_sujet.md)\n"
                  "2. edit_file pour remplir le log\n"
                  "3. git_add des fichiers modifiés + du log\n"
                  "4. git_commit avec message conforme (K.Elvra.Doc/shared/COMMIT_CONVENTION.md)\n"
                  "5. git_status pour confirmer working tree propre\n"
                  "6. Relancer session_checkout\n\n"
                  "Si l'utilisateur a explicitement demandé à sauter les commits, rappeler avec skip_git_check=true.";
            return { true, std::move(content), std::nullopt };
        }
    }

    auto name = text_or(input, "session_name", "Session sans titre");
    auto tags = texts(input, "tags");
    auto summary = texts(input, "summary");
    auto tests = texts(input, "test_instructions");
    bool complete = flag(input, "session_complete");

    std::string tag_text;
    if (!tags.empty()) {
        tag_text = " &middot; ";
        for (size_t i = 0; i < tags.size(); ++i)
            tag_text += (i ? " #" : "#") + escape_html(tags[i]);
    }
    auto label = file_name_of(folder.string());
    if (label.empty())
        label = "Projet";

    std::string html = "<div class=\"checkout-summary\">";
    html += "<div class=\"checkout-title\">" + escape_html(name) + "</div><div class=\"checkout-meta\"><span class=\"checkout-date\">"
        + utc_date() + "</span>" + tag_text + "</div>";
    html += "<div class=\"checkout-project\">&#x1F4E6; " + escape_html(label) + "</div>";

    html += "<table class=\"checkout-table\"><thead><tr><th>ACTION</th><th>DOC</th><th>COM.</th></tr></thead><tbody>";
    std::vector<std::string> refdocs;
    size_t done = 0;
    for (auto const& a : actions) {
        if (a.status == "done")
            ++done;
        std::string doc = "&#x1F4D5;";
        for (auto const& file : a.files)
            if (is_doc_markdown(file)) {
                doc = "&#x1F4D7; " + escape_html(file_name_of(file));
                break;
            }
        for (auto const& file : a.files)
            if (is_doc_markdown(file))
                refdocs.push_back(file);
        html += "<tr><td>" + action_icon(a.status) + " " + kind_label(a.type) + " : " + shortened(escape_html(a.description))
            + "</td><td>" + doc + "</td><td>" + commit_icon(a.status) + "</td></tr>";
    }
    html += "</tbody></table>";

    if (auto commits = recent_commits(folder); !commits.empty()) {
        std::string body;
        for (auto const& line : commits) {
            // The hash goes through the escaping too, though git prints only hex there.
            auto hash = line.size() >= 7 ? line.substr(0, 7) : std::string();
            auto message = line.size() > 8 ? line.substr(8) : std::string();
            body += "<div><span class=\"commit-hash\">" + escape_html(hash) + "</span> " + escape_html(message) + "</div>";
        }
        html += section("Commits de la session", "checkout-commits", body);
    }
    if (!summary.empty()) {
        std::string body;
        for (size_t i = 0; i < summary.size(); ++i)
            body += "<div>" + std::to_string(i + 1) + ". " + escape_html(summary[i]) + "</div>";
        html += section("R&eacute;sum&eacute;", "checkout-resume", body);
    }
    if (!tests.empty()) {
        std::string body;
        for (auto const& t : tests)
            body += "<div>&bull; " + escape_html(t) + "</div>";
        html += section("Comment tester", "checkout-test", body);
    }
    std::stable_sort(refdocs.begin(), refdocs.end());
    refdocs.erase(std::unique(refdocs.begin(), refdocs.end()), refdocs.end());
    if (!refdocs.empty()) {
        std::string body;
        for (auto const& path : refdocs)
            body += "<div>&#x1F4D7; " + escape_html(file_name_of(path)) + "</div>";
        html += section("Refdocs modifi&eacute;s", "checkout-refdocs", body);
    }
    if (auto* steps = member(input, "next_steps"); steps && steps->is_array() && !steps->as_array().empty()) {
        std::string body;
        for (auto const& step : steps->as_array()) {
            auto description = text_or(step, "description", "?");
            auto doc_path = text_or(step, "doc_path", "");
            auto icon = doc_path.empty() ? "&#x1F4D5;" : "&#x1F4D7;";
            auto target = doc_path.empty() ? std::string() : " &rarr; " + escape_html(file_name_of(doc_path));
            body += "<div>&#x23ED;&#xFE0F; " + std::string(icon) + " " + escape_html(description) + target + "</div>";
        }
        html += section("Prochaines &eacute;tapes", "checkout-next", body);
    }
    html += "<div class=\"checkout-footer\">" + std::string(complete ? "&#x23F8;&#xFE0F; Session terminee" : "&#x1F6A7; Session en pause")
        + " &middot; &#x1F4E6; " + escape_html(label) + "</div>";
    html += "</div>";

    auto content = "Checkout displayed to user. " + std::to_string(done) + "/" + std::to_string(actions.size())
        + " actions completed. Session: " + (complete ? "complete" : "incomplete") + ".";
    return { false, std::move(content), std::move(html) };
}

} // namespace zv::checkout
