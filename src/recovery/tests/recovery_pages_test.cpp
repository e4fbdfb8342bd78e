/*
 * Checks the assistant's side of the offer without a window: reading the parent's pid, the pages
 * served for each path, and the rule that decides on a navigation. A RecoveryFlags value carries
 * the state between calls. track_confirmation_page marks the confirmation page ready once its load
 * has finished, guard_recovery_navigation spends that readiness on one confirm, and the Recorder's
 * callbacks show which lines, exits and failures came out. The order of those two calls therefore
 * decides whether a click sends anything.
 */
#include <recovery/recovery_pages.hpp>

#include <gtest/gtest.h>

using namespace zv::recovery;

namespace {

// The callbacks capture `this`, so the Recorder must outlive the actions it hands out. A line is
// stored even when `write_ok` is false, so `lines` holds attempts, not successful writes.
struct Recorder {
    std::vector<std::string> lines;
    int exits { 0 };
    int failures { 0 };
    bool write_ok { true };
    RecoveryActions actions()
    {
        return {
            [this](std::string_view line) {
                lines.emplace_back(line);
                return write_ok;
            },
            [this] { ++exits; },
            [this] { ++failures; },
        };
    }
};

std::string header(RecoveryPage const& page, std::string const& name)
{
    // Names are compared exactly, and an absent header gives an empty string, which then fails the
    // caller's comparison.
    for (auto const& [n, v] : page.headers)
        if (n == name)
            return v;
    return {};
}

} // namespace

TEST(RecoveryPages, ParentIdMustBeAnUnsigned32BitDecimal)
{
    // 4294967295 is 2^32 - 1, the largest accepted value; one more is refused rather than wrapped.
    // One leading plus passes, but a sign alone, a leading space or trailing letters do not.
    struct Case {
        char const* text;
        std::optional<uint32_t> pid;
    } cases[] = {
        { "1234", 1234u }, { "+42", 42u }, { "4294967295", 4294967295u }, { "4294967296", std::nullopt },
        { "", std::nullopt }, { "+", std::nullopt }, { "-1", std::nullopt }, { "12a", std::nullopt },
        { " 12", std::nullopt }, { "++1", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_parent_pid(c.text), c.pid) << c.text;
}

TEST(RecoveryPages, EachPathServesItsPageWithThePolicy)
{
    // The style rule tells the two states of the page apart: `#confirm` is hidden on `/` and shown
    // on `/confirmation`. An unknown path such as `/anything` gets the main page, not an error
    // status.
    struct Case {
        char const* path;
        char const* must_contain;
        char const* must_not_contain;
    } cases[] = {
        { "", "Zentrova ne répond plus", "#confirm{display:block}" },
        { "/", "#confirm{display:none}", "Relance impossible" },
        { "/anything", "Proposer une relance", "#confirm{display:block}" },
        { "/confirmation", "#confirm{display:block}", "#confirm{display:none}" },
        { "/failed", "La relance n’a pas abouti.", "Zentrova ne répond plus" },
    };
    for (auto const& c : cases) {
        auto page = serve_recovery_page(c.path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header(page, "Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'");
        EXPECT_NE(page.body.find(c.must_contain), std::string::npos) << c.path;
        EXPECT_EQ(page.body.find(c.must_not_contain), std::string::npos) << c.path;
    }
    auto main = serve_recovery_page("/").body;
    EXPECT_NE(main.find(R"(<html lang="fr">)"), std::string::npos);
    EXPECT_NE(main.find("<title>Secours Zentrova</title>"), std::string::npos);
    EXPECT_NE(main.find(R"(<a href="https://recovery.invalid/confirm">Confirmer la relance</a>)"), std::string::npos);
    EXPECT_NE(main.find(R"(<a href="recovery://localhost/confirmation">Proposer une relance</a>)"), std::string::npos);
    EXPECT_NE(main.find("Les données non enregistrées seront perdues."), std::string::npos);
}

TEST(RecoveryPages, OwnPagesPassOtherAddressesAreRefused)
{
    // The http and https forms with host `recovery.localhost` count as own pages too, and a query
    // does not matter. An unknown path on the own host is refused here, although
    // serve_recovery_page would answer it.
    struct Case {
        char const* uri;
        bool allowed;
    } cases[] = {
        { "recovery://localhost/", true },
        { "recovery://localhost", true },
        { "recovery://localhost/failed", true },
        { "recovery://localhost/confirmation?x=1", true },
        { "http://recovery.localhost/confirmation", true },
        { "https://recovery.localhost/", true },
        { "recovery://localhost/other", false },
        { "recovery://elsewhere/", false },
        { "https://example.com/", false },
        { "https://recovery.invalid/other", false },
        { "file:///etc/passwd", false },
        { "about:blank", false },
    };
    for (auto const& c : cases) {
        Recorder r;
        RecoveryFlags flags;
        EXPECT_EQ(guard_recovery_navigation(c.uri, flags, r.actions()), c.allowed) << c.uri;
        EXPECT_TRUE(r.lines.empty()) << c.uri;
        EXPECT_EQ(r.exits, 0);
    }
}

TEST(RecoveryPages, WaitSendsCancelAndEndsTheAssistant)
{
    Recorder r;
    RecoveryFlags flags;
    // The `recovery.invalid` addresses work as commands: the action runs and the answer is still
    // false, so the address itself is not opened.
    EXPECT_FALSE(guard_recovery_navigation("https://recovery.invalid/wait", flags, r.actions()));
    EXPECT_EQ(r.lines, std::vector<std::string> { "cancel" });
    EXPECT_EQ(r.exits, 1);

    // A cancel that cannot be written must still end the assistant.
    Recorder broken;
    broken.write_ok = false;
    EXPECT_FALSE(guard_recovery_navigation("https://recovery.invalid/wait", flags, broken.actions()));
    EXPECT_EQ(broken.exits, 1);
}

TEST(RecoveryPages, OneConfirmPerLoadedConfirmationPage)
{
    Recorder r;
    RecoveryFlags flags;
    auto click = [&] { return guard_recovery_navigation("https://recovery.invalid/confirm", flags, r.actions()); };

    // Before the confirmation page has finished loading: nothing.
    EXPECT_TRUE(guard_recovery_navigation("recovery://localhost/confirmation", flags, r.actions()));
    EXPECT_FALSE(click());
    track_confirmation_page(false, "recovery://localhost/confirmation", flags);
    EXPECT_FALSE(click());
    EXPECT_TRUE(r.lines.empty());

    // Loaded: the first click sends, the second does not.
    track_confirmation_page(true, "recovery://localhost/confirmation", flags);
    EXPECT_FALSE(click());
    EXPECT_FALSE(click());
    EXPECT_EQ(r.lines, std::vector<std::string> { "confirm" });

    // The main page finished loading: not ready.
    track_confirmation_page(true, "recovery://localhost/", flags);
    EXPECT_FALSE(click());
    EXPECT_EQ(r.lines.size(), 1u);
}

TEST(RecoveryPages, NoConfirmAfterTheFailurePage)
{
    Recorder r;
    RecoveryFlags flags;
    track_confirmation_page(true, "recovery://localhost/confirmation", flags);
    // The flag wins over the readiness gained just before.
    flags.failed = true;
    EXPECT_FALSE(guard_recovery_navigation("https://recovery.invalid/confirm", flags, r.actions()));
    EXPECT_TRUE(r.lines.empty());
}

TEST(RecoveryPages, AFailedConfirmWriteShowsTheFailure)
{
    Recorder r;
    r.write_ok = false;
    RecoveryFlags flags;
    track_confirmation_page(true, "recovery://localhost/confirmation", flags);
    EXPECT_FALSE(guard_recovery_navigation("https://recovery.invalid/confirm", flags, r.actions()));
    EXPECT_EQ(r.failures, 1);
}

TEST(RecoveryPages, NavigatingToAnOwnPageClearsReadiness)
{
    Recorder r;
    RecoveryFlags flags;
    track_confirmation_page(true, "recovery://localhost/confirmation", flags);
    // Readiness goes as soon as the navigation is allowed, before the next page reports any load.
    EXPECT_TRUE(guard_recovery_navigation("recovery://localhost/failed", flags, r.actions()));
    EXPECT_FALSE(flags.confirmation_ready);
}
