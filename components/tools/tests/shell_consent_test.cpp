#include "shell_test_support.hpp"

#include <tools/shell/consent.hpp>
#include <tools/shell/exec.hpp>

#include <unsafe_bash/store.hpp>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

// Stands in for the native dialog: answers as told and keeps what it was shown.
class ScriptedPrompt : public ConsentPrompt {
public:
    explicit ScriptedPrompt(bool answer)
        : m_answer(answer)
    {
    }
    bool confirm(ConsentDialogText const& text) override
    {
        shown.push_back(text);
        return m_answer;
    }
    std::vector<ConsentDialogText> shown;

private:
    bool m_answer;
};

class ConsentTest : public ShellFixture {
protected:
    void TearDown() override
    {
        set_consent_prompt(nullptr);
        ShellFixture::TearDown();
    }
    BashArgs args(std::string command, std::optional<std::string> nonce)
    {
        BashArgs a;
        a.command = std::move(command);
        a.project_path = m_project.string();
        a.no_sandbox_nonce = std::move(nonce);
        return a;
    }
};

constexpr char const* k_refused = "unsafe_disabled: autorisation ponctuelle native ou toggle Bash hors sandbox requis";

TEST_F(ConsentTest, WithoutADialogEveryRequestIsRefused)
{
    auto r = request_no_sandbox_consent({ "ls", m_project.string() });
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST_F(ConsentTest, ANonceWorksOnceForExactlyItsCommandAndProject)
{
    auto prompt = std::make_shared<ScriptedPrompt>(true);
    set_consent_prompt(prompt);
    auto nonce = request_no_sandbox_consent({ "touch ran", m_project.string() });
    ASSERT_TRUE(nonce && *nonce);
    EXPECT_EQ((*nonce)->size(), 64u);
    EXPECT_EQ((*nonce)->find_first_not_of("0123456789abcdef"), std::string::npos);

    auto changed = exec_bash_no_sandbox(args("touch  ran", **nonce));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, k_refused);
    auto other_project = args("touch ran", **nonce);
    other_project.project_path = m_home.string();
    EXPECT_FALSE(exec_bash_no_sandbox(other_project));
    auto one_char = **nonce;
    one_char[0] = one_char[0] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(exec_bash_no_sandbox(args("touch ran", one_char)));

    auto ran = exec_bash_no_sandbox(args("touch ran", **nonce));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_FALSE(ran->sandbox_used);
    EXPECT_FALSE(ran->sandbox_blocked);
    EXPECT_TRUE(std::filesystem::exists(m_project / "ran"));

    auto twice = exec_bash_no_sandbox(args("touch ran", **nonce));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, k_refused);
}

TEST_F(ConsentTest, ACancelledDialogIssuesNothing)
{
    auto prompt = std::make_shared<ScriptedPrompt>(false);
    set_consent_prompt(prompt);
    auto r = request_no_sandbox_consent({ "ls", m_project.string() });
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    ASSERT_EQ(prompt->shown.size(), 1u);
    EXPECT_EQ(prompt->shown[0].title, "Autorisation ponctuelle hors sandbox");
    EXPECT_EQ(prompt->shown[0].confirm_label, "Exécuter une fois");
    EXPECT_EQ(prompt->shown[0].cancel_label, "Annuler");
    EXPECT_EQ(prompt->shown[0].message,
        "Cette commande va s’exécuter une fois sans sandbox.\n\nProjet : " + m_project.string() + "\n\nCommande :\nls");
}

TEST_F(ConsentTest, ALongCommandShowsItsStartAndItsEndButIsBoundWhole)
{
    std::string command = "echo " + std::string(300, 'a') + std::string(96, 'b');
    ASSERT_EQ(command.size(), 401u);
    auto text = consent_dialog_text(command, "/p");
    auto expected_shown = command.substr(0, 250) + "…" + command.substr(401 - 150) + "\n(401 caractères au total)";
    EXPECT_TRUE(text.message.ends_with("Commande :\n" + expected_shown));

    set_consent_prompt(std::make_shared<ScriptedPrompt>(true));
    auto nonce = request_no_sandbox_consent({ command, m_project.string() });
    ASSERT_TRUE(nonce && *nonce);
    EXPECT_FALSE(consume_no_sandbox_consent(**nonce, command.substr(0, 400), m_project.string()));
    EXPECT_TRUE(consume_no_sandbox_consent(**nonce, command, m_project.string()));
}

TEST_F(ConsentTest, TheSwitchAllowsRunsWithoutNonceAndStillUsesUpAValidOne)
{
    EXPECT_FALSE(exec_bash_no_sandbox(args("true", std::nullopt)));
    ASSERT_TRUE(zv::unsafe_bash::set_unsafe_bash_enabled(true));
    EXPECT_TRUE(exec_bash_no_sandbox(args("true", std::nullopt)));
    auto nonce = issue_no_sandbox_consent("true", m_project.string());
    ASSERT_TRUE(nonce);
    EXPECT_TRUE(exec_bash_no_sandbox(args("true", *nonce)));
    EXPECT_FALSE(consume_no_sandbox_consent(*nonce, "true", m_project.string()));
}

TEST_F(ConsentTest, ANonceSentToTheConfinedRunIsNotLookedAtAndStaysUsable)
{
    auto nonce = issue_no_sandbox_consent("true", m_project.string());
    ASSERT_TRUE(nonce);
    auto confined = args("true", *nonce);
    EXPECT_TRUE(exec_bash(confined));
    EXPECT_TRUE(consume_no_sandbox_consent(*nonce, "true", m_project.string()));
}

TEST_F(ConsentTest, TwoConfirmationsGiveTwoNonces)
{
    auto a = issue_no_sandbox_consent("x", "/p");
    auto b = issue_no_sandbox_consent("x", "/p");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(consume_no_sandbox_consent(*b, "x", "/p"));
    EXPECT_TRUE(consume_no_sandbox_consent(*a, "x", "/p"));
}

} // namespace
