/*
 * Runs session_checkout_finalize and its small helpers against real folders and a real git
 * repository. The fixture builds a fresh root for each test, with a plain folder and a repository
 * holding one empty commit, and deletes it afterwards. A test parses a JSON literal, passes it
 * with a folder path to the finalizer, then compares the reply's text, its optional HTML and the
 * recap file on disk. Input without `actions` takes the simple route that writes the recap; input
 * with `actions` goes through the git check to the report. The write fault is shared by the whole
 * process, so teardown clears it.
 */
#include <checkout/checkout.hpp>

#include <core/json/reader.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zv::checkout;
namespace fs = std::filesystem;

namespace {

zv::json::Value parsed(std::string const& text)
{
    auto v = zv::json::parse(text);
    // EXPECT does not stop the test, so the return below must cope with a failed parse: it hands
    // back an empty Value instead of dereferencing nothing.
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : zv::json::Value {};
}

std::string read_text(fs::path const& p)
{
    // Binary mode keeps the bytes as stored, since callers compare whole contents, newlines
    // included. A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// step sees the full content.
void write_text(fs::path const& p, std::string const& text) { std::ofstream(p, std::ios::binary) << text; }

int sh(std::string const& command) { return std::system(command.c_str()); }

class Checkout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus counter keeps parallel runs and successive tests apart: the second test
        // of process 4711 gets zv-checkout-4711-2.
        m_root = fs::temp_directory_path() / ("zv-checkout-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        // A process id can come round again, so leftovers under the same name are cleared first; a
        // missing folder is not an error here.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "plain");
        fs::create_directories(m_root / "repo");
        // The identity is given on the command line so that the commit works on a machine without
        // git configuration. --allow-empty leaves the tree clean with no files, and the angle
        // brackets in the message let the report test check its escaping.
        ASSERT_EQ(sh("cd '" + repo().string() + "' && git init -q && git -c user.name=t -c user.email=t@t commit -q "
                     "--allow-empty -m 'first <one>'"),
            0);
    }
    void TearDown() override
    {
        // A test may install a lambda that refers to its own locals, which are gone by now;
        // leaving it set would let a later save call into them.
        set_recap_write_fault(nullptr);
        fs::remove_all(m_root);
    }
    fs::path plain() const { return m_root / "plain"; }
    fs::path repo() const { return m_root / "repo"; }

    // Static because gtest creates a new fixture object for each test; a plain member would
    // restart at the same number.
    static inline int s_count = 0;
    fs::path m_root;
};

std::string const k_success_line = "Récapitulatif enregistré et relu dans point-de-session.md. Les documents préparés restent "
                                   "dans leurs fichiers respectifs.";

} // namespace

TEST(CheckoutHelpers, EscapesNamesAndDates)
{
    EXPECT_EQ(escape_html("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
    EXPECT_EQ(file_name_of("a/b/c.md"), "c.md");
    EXPECT_EQ(file_name_of("a\\b\\c.md"), "c.md");
    // Both kinds of separator count and the last one wins, whichever it is; a trailing separator
    // leaves an empty name.
    EXPECT_EQ(file_name_of("a\\b/c"), "c");
    EXPECT_EQ(file_name_of("c.md"), "c.md");
    EXPECT_EQ(file_name_of("dir/"), "");
    auto stamp = utc_timestamp();
    // Fatal on purpose, as the next lines index into the string. Twenty characters are ten of
    // date, the T, eight of time and the Z.
    ASSERT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_EQ(utc_date(), stamp.substr(0, 10));
}

TEST_F(Checkout, ProbeTellsWorkTreesFromPlainFolders)
{
    // The subfolder has no .git of its own, so the probe must recognise a work tree from inside
    // it.
    fs::create_directories(repo() / "sub");
    EXPECT_TRUE(checkout_is_git_repo(repo().string()));
    EXPECT_TRUE(checkout_is_git_repo((repo() / "sub").string()));
    EXPECT_FALSE(checkout_is_git_repo(plain().string()));
    EXPECT_FALSE(checkout_is_git_repo((m_root / "missing").string()));
    EXPECT_FALSE(checkout_is_git_repo(""));
    EXPECT_FALSE(checkout_is_git_repo(std::nullopt));
}

TEST_F(Checkout, SimpleCheckoutWritesReadsAndShowsTheRecap)
{
    // The number in the summary is dropped while the empty string stays as an empty bullet. The
    // name holds HTML characters to show that the file and the reply text keep them raw and only
    // the HTML escapes them.
    auto input = parsed(R"({"session_name":"A<&\"","summary":[1,"a",""]})");
    auto reply = session_checkout_finalize(input, plain().string());
    EXPECT_FALSE(reply.is_error) << reply.content;
    auto date = utc_date();
    EXPECT_EQ(read_text(plain() / "point-de-session.md"), "# A<&\"\n\n_" + date + "_\n\n- a\n- \n");
    EXPECT_EQ(*reply.html, "<section data-checkout-simple=\"true\"><h3>A&lt;&amp;&quot;</h3><p>" + date
            + "</p><ul><li>a</li><li></li></ul><p>&#x2705; " + k_success_line + "</p></section>");
    EXPECT_EQ(reply.content,
        "Checkout simple affiché : récapitulatif enregistré puis relu dans point-de-session.md (« A<&\" »). Ce fichier "
        "contient le résumé, pas une copie des documents préparés.");

    // An empty name falls back to the default title and an absent summary to the placeholder line.
    // The exact comparison also shows that this save replaces the earlier recap rather than adding
    // to it.
    auto bare = session_checkout_finalize(parsed(R"({"session_name":""})"), plain().string());
    EXPECT_EQ(read_text(plain() / "point-de-session.md"),
        "# Point de session\n\n_" + date + "_\n\n_(rien de noté pour cette session)_\n");
    EXPECT_EQ(bare.html->find("<ul>"), std::string::npos);
    for (auto const& entry : fs::directory_iterator(plain()))
        EXPECT_EQ(entry.path().filename(), "point-de-session.md") << "no temporary file is left";
}

TEST_F(Checkout, NoFolderIsNoFolder)
{
    auto here = fs::current_path();
    // Standing in the plain folder exposes a save that falls back to the current directory: it
    // would leave a recap there, which the check after the loop looks for.
    fs::current_path(plain());
    for (auto const& path : { std::optional<std::string> {}, std::optional<std::string> { "" }, std::optional<std::string> { " " } }) {
        auto reply = session_checkout_finalize(parsed("{}"), path);
        EXPECT_TRUE(reply.is_error);
        EXPECT_NE(reply.content.find("dans le dossier (aucun dossier ouvert où enregistrer la trace). Dis-le"), std::string::npos);
        EXPECT_NE(reply.html->find("Récap NON enregistré : aucun dossier ouvert où enregistrer la trace"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(plain() / "point-de-session.md"));
    // The working directory belongs to the whole process, and teardown is about to delete the
    // folder it points to.
    fs::current_path(here);
}

TEST_F(Checkout, FailedSavesCarryTheSystemText)
{
    // A directory under the recap's own name makes the save fail with EISDIR, 21 on Linux. Unlike
    // removed permissions, this also stops a run as root.
    fs::create_directories(plain() / "point-de-session.md");
    auto reply = session_checkout_finalize(parsed("{}"), plain().string());
    EXPECT_TRUE(reply.is_error);
    EXPECT_NE(reply.content.find("dans le dossier (Is a directory (os error 21)). Dis-le"), std::string::npos) << reply.content;
    EXPECT_NE(reply.html->find("&#x26A0;&#xFE0F; Récap NON enregistré : Is a directory (os error 21)"), std::string::npos);
}

TEST_F(Checkout, AFailedWriteLeavesThePreviousRecap)
{
    write_text(plain() / "point-de-session.md", "old recap\n");
    fs::path seen;
    // The fault is called with the temporary file already present, and the code it returns becomes
    // the save's error. Keeping the path lets the test check afterwards that the file was removed;
    // ENOSPC is 28 on Linux.
    set_recap_write_fault([&](fs::path const& tmp) {
        seen = tmp;
        EXPECT_TRUE(fs::exists(tmp));
        return std::error_code(ENOSPC, std::generic_category());
    });
    auto reply = session_checkout_finalize(parsed("{}"), plain().string());
    EXPECT_TRUE(reply.is_error);
    EXPECT_NE(reply.content.find("(No space left on device (os error 28))"), std::string::npos) << reply.content;
    EXPECT_EQ(read_text(plain() / "point-de-session.md"), "old recap\n");
    EXPECT_FALSE(fs::exists(seen));
}

TEST_F(Checkout, FinalizationRefusesNoActionsThenADirtyTree)
{
    // The tree is still clean here, so the refusal can only come from the empty array. An empty
    // array is an error and does not fall back to the simple checkout.
    auto none = session_checkout_finalize(parsed(R"({"actions":[]})"), repo().string());
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.content, "Error: actions array is required and must not be empty.");
    EXPECT_FALSE(none.html);

    // Eleven untracked files are one more than the listing shows, hence the expected "+1 autres".
    for (int i = 0; i < 11; ++i)
        write_text(repo() / ("f" + std::to_string(i)), "x");
    auto dirty = session_checkout_finalize(parsed(R"({"actions":[{"status":"done"}]})"), repo().string());
    EXPECT_TRUE(dirty.is_error);
    EXPECT_FALSE(dirty.html);
    EXPECT_TRUE(dirty.content.starts_with("Phase 1 du checkout non terminée : working tree non propre.\n\nChangements non commités :\n?? f0\n"))
        << dirty.content;
    EXPECT_NE(dirty.content.find("\n… (+1 autres)\n\nSéquence obligatoire AVANT session_checkout :\n"), std::string::npos);
    EXPECT_TRUE(dirty.content.ends_with("rappeler avec skip_git_check=true."));

    // Only the JSON true skips the check.
    EXPECT_TRUE(session_checkout_finalize(parsed(R"({"actions":[{}],"skip_git_check":"true"})"), repo().string()).is_error);
    // The eleven files are still uncommitted, so success here means the check was really skipped.
    EXPECT_FALSE(session_checkout_finalize(parsed(R"({"actions":[{}],"skip_git_check":true})"), repo().string()).is_error);
}

TEST_F(Checkout, FinalizationReport)
{
    // The four actions each bring a different case: a long text with multi-byte characters, a type
    // with a capital letter, an unknown status, and an element that is not an object.
    auto input = parsed(R"({
        "session_name": "Fix <login>", "tags": ["auth", "#x"], "summary": ["one"], "test_instructions": ["run it"],
        "session_complete": true,
        "actions": [
            {"status": "done", "type": "fix", "description": "é€ fixes the login form so that it never loses the typed name", "files": ["src/a.ts", "doc/b.md"]},
            {"status": "done", "type": "Fix", "description": "x", "files": ["doc/a.md", "doc/b.md"]},
            {"status": "odd", "type": "doc"},
            "not an object"
        ],
        "next_steps": [{"description": "later", "doc_path": "doc/n.md"}, {}]
    })");
    auto reply = session_checkout_finalize(input, repo().string());
    ASSERT_FALSE(reply.is_error) << reply.content;
    // Two actions have the status "done"; the total of four counts the plain string too.
    EXPECT_EQ(reply.content, "Checkout displayed to user. 2/4 actions completed. Session: complete.");
    auto const& html = *reply.html;
    EXPECT_TRUE(html.starts_with("<div class=\"checkout-summary\"><div class=\"checkout-title\">Fix &lt;login&gt;</div>"));
    // The # is added to each tag as it stands, so "#x" comes out as "##x". The project name is the
    // folder's last component.
    EXPECT_NE(html.find("</span> &middot; #auth ##x</div><div class=\"checkout-project\">&#x1F4E6; repo</div>"), std::string::npos);
    // The cut is measured in bytes: the kept text has 44 characters but 47 bytes, and the three
    // dots bring it to 50.
    EXPECT_NE(html.find("<tr><td>&#x2705; Fix : é€ fixes the login form so that it never los...</td><td>&#x1F4D7; b.md</td><td>&#x1F7E2;</td></tr>"),
        std::string::npos)
        << html;
    // Types match by exact case, so "Fix" is shown as Other where "fix" is shown as Fix.
    EXPECT_NE(html.find("<tr><td>&#x2705; Other : x</td><td>&#x1F4D7; a.md</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>&#x274C; Doc : </td><td>&#x1F4D5;</td><td>&#x1F7E1;</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>&#x274C; Other : </td><td>&#x1F4D5;</td><td>&#x1F534;</td></tr>"), std::string::npos);
    EXPECT_NE(html.find(" first &lt;one&gt;</div></div>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"checkout-resume\"><div>1. one</div></div>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"checkout-test\"><div>&bull; run it</div></div>"), std::string::npos);
    // b.md comes first in the input and occurs in two actions, yet is listed once and after a.md.
    // The .ts file and the next step's document stay out.
    EXPECT_NE(html.find("<div class=\"checkout-refdocs\"><div>&#x1F4D7; a.md</div><div>&#x1F4D7; b.md</div></div>"), std::string::npos);
    EXPECT_NE(html.find("<div>&#x23ED;&#xFE0F; &#x1F4D7; later &rarr; n.md</div><div>&#x23ED;&#xFE0F; &#x1F4D5; ?</div>"), std::string::npos);
    EXPECT_TRUE(html.ends_with("<div class=\"checkout-footer\">&#x23F8;&#xFE0F; Session terminee &middot; &#x1F4E6; repo</div></div>"));
}

TEST_F(Checkout, PlantedHookAndFsmonitorNeverRun)
{
    auto marker = m_root / "marker";
    auto script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    auto monitor = m_root / "monitor.sh";
    write_text(monitor, script);
    // Git ignores a hook without the execute bit, and the test would then pass without proving
    // anything.
    fs::permissions(monitor, fs::perms::owner_all);
    ASSERT_EQ(sh("git -C '" + repo().string() + "' config core.fsmonitor '" + monitor.string() + "'"), 0);
    ASSERT_EQ(sh("git -C '" + repo().string() + "' config core.hooksPath '" + m_root.string() + "/hooks'"), 0);
    fs::create_directories(m_root / "hooks");
    for (auto name : { "post-checkout", "post-index-change", "reference-transaction" }) {
        write_text(m_root / "hooks" / name, script);
        fs::permissions(m_root / "hooks" / name, fs::perms::owner_all);
    }
    write_text(repo() / "tracked", "x");
    // Command-line settings override the repository's, so the test's own add does not start the
    // planted scripts.
    ASSERT_EQ(sh("git -C '" + repo().string() + "' -c core.fsmonitor=false -c core.hooksPath=/dev/null add tracked"), 0);
    // Confirms a clean start, so a marker found at the end could only come from the finalizer.
    ASSERT_FALSE(fs::exists(marker));
    auto reply = session_checkout_finalize(parsed(R"({"actions":[{}]})"), repo().string());
    EXPECT_TRUE(reply.is_error);
    // The staged file in the reply shows that git status did run; without that, the missing marker
    // would mean little.
    EXPECT_NE(reply.content.find("A  tracked"), std::string::npos) << reply.content;
    EXPECT_FALSE(fs::exists(marker));
}
