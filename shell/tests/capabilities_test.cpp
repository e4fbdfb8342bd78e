#include <shell/capabilities.hpp>

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zv::shell;

TEST(Glob, MatchesComponentsAndRuns)
{
    struct Case {
        char const* pattern;
        char const* text;
        bool matches;
    };
    Case const cases[] = {
        { "/h/**", "/h/a/b/c", true },
        { "/h/**", "/h", false },
        { "/h/*", "/h/a", true },
        { "/h/*", "/h/a/b", false },
        { "/h/**/.gitignore", "/h/.gitignore", true },
        { "/h/**/.gitignore", "/h/x/y/.gitignore", true },
        { "/h/**/-running_tasklist_*.md", "/h/p/-running_tasklist_3.md", true },
        { "/h/**/-running_tasklist_*.md", "/h/p/-running_tasklist_3.txt", false },
        { "/h/.kelvra/*api_key*", "/h/.kelvra/desktop_api_key", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    EXPECT_TRUE(label_match("conv-*", "conv-17"));
    EXPECT_FALSE(label_match("conv-*", "conv"));
}

TEST(PathScope, ResolvesTraversalAndLinksBeforeTesting)
{
    auto root = std::filesystem::temp_directory_path() / ("zv-scope-" + std::to_string(::getpid()));
    auto home = root / "home";
    std::filesystem::create_directories(home / ".kelvra");
    std::filesystem::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret") << "s";
    std::ofstream(home / "notes.md") << "n";
    std::ofstream(home / ".kelvra" / "desktop_api_key") << "k";
    std::filesystem::create_symlink(root / "outside", home / "link");

    PathVariables vars;
    vars.home = std::filesystem::weakly_canonical(home);
    ResolvedScope scope;
    scope.allow_paths = { "$HOME/**", "$HOME/.kelvra/**" };
    scope.deny_paths = { "$HOME/.kelvra/*api_key*" };

    auto h = vars.home.string();
    struct Case {
        std::string path;
        bool allowed;
    };
    Case const cases[] = {
        { h + "/notes.md", true },
        { h + "/new-file.md", true },
        { h + "/.kelvra/state.json", true },
        { h + "/.kelvra/desktop_api_key", false },
        { h + "/../outside/secret", false },
        { h + "/../../etc/passwd", false },
        { h + "/link/secret", false },
        { h + "/./notes.md", true },
    };
    for (auto const& c : cases) {
        auto checked = check_path_scope(scope, vars, c.path);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.path;
        if (!c.allowed && !checked) {
            EXPECT_EQ(checked.error().message, "forbidden path: " + c.path);
        }
    }
    std::filesystem::remove_all(root);
}

TEST(UrlScope, MatchesPatternsAndRefusesUserInfo)
{
    ResolvedScope scope;
    scope.allow_urls = { "https://api.kelvra.app/**", "http://127.0.0.1:8000/**" };
    EXPECT_TRUE(url_allowed(scope, "https://api.kelvra.app/ai/proxy"));
    EXPECT_TRUE(url_allowed(scope, "http://127.0.0.1:8000/x"));
    EXPECT_FALSE(url_allowed(scope, "http://api.kelvra.app/ai/proxy"));
    EXPECT_FALSE(url_allowed(scope, "http://127.0.0.1:8002/x"));
    EXPECT_FALSE(url_allowed(scope, "https://api.kelvra.app@evil.example/x"));
}

TEST(DeferredTable, ChecksLikeTheParsedOneAndReportsATableThatDoesNotParse)
{
    std::string const table = R"({"scopes":{"1":{"allow":[{"url":"{api}/**"}]}},"globalScopes":{},
        "capabilities":[{"windows":["main"],"commands":{"http|fetch":1}}]})";
    std::map<std::string, std::string> const hosts { { "api", "https://api.example" } };
    auto eager = Capabilities::parse(table, hosts);
    ASSERT_TRUE(eager) << eager.error().message;
    auto deferred = Capabilities::parse_at_first_check(table, hosts);
    for (auto const* window : { "main", "other" }) {
        auto a = eager->check("http|fetch", window);
        auto b = deferred->check("http|fetch", window);
        ASSERT_EQ(a.has_value(), b.has_value()) << window;
        if (a)
            EXPECT_EQ(a->allow_urls, b->allow_urls);
        else
            EXPECT_EQ(a.error().message, b.error().message);
    }
    EXPECT_EQ(deferred->check("http|fetch", "main")->allow_urls, std::vector<std::string> { "https://api.example/**" });

    auto broken = Capabilities::parse_at_first_check("{\"scopes\":", {});
    auto refused = broken->check("http|fetch", "main");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("invalid capability table: ")) << refused.error().message;
}
