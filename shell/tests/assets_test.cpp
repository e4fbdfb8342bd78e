#include <shell/assets.hpp>

#include "packed_assets.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace zv::shell;

namespace {

struct Fixture : zv::test_shell::PackedAssetTable {
    std::vector<std::string_view> script_hashes { "'sha256-module'" };
    std::vector<std::string_view> index_hashes { "'sha256-inline'" };
    std::vector<PageHashes> pages;
    SecurityConfig security;

    Fixture()
        : PackedAssetTable({
              { "/assets/main.js", "console.log(1)" },
              { "/dictation.html", "<style nonce=\"__ZV_STYLE_NONCE__\"></style>dictation" },
              { "/index.html", "<style nonce=\"__ZV_STYLE_NONCE__\"></style>main" },
              { "/sub/index.html", "sub" },
          })
    {
        pages.push_back({ "/index.html", index_hashes });
        security.csp = {
            { "default-src", { "'self'" } },
            { "script-src", { "'self'", "blob:" } },
            { "style-src", { "'self'", "'unsafe-inline'" } },
        };
    }
    Assets assets() const { return Assets(entries, script_hashes, pages); }
};

} // namespace

TEST(EmbeddedAssets, LooksUpWithTheFallbackChain)
{
    Fixture f;
    auto assets = f.assets();
    struct Case {
        char const* request;
        char const* served;
    };
    Case const cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/dictation", "/dictation.html" },
        { "/dictation.html", "/dictation.html" },
        { "/sub/", "/sub/index.html" },
        { "/assets/main.js", "/assets/main.js" },
        { "/assets/mian.js", "/index.html" },
        { "/chat/route", "/index.html" },
        { "/%61ssets/main.js", "/assets/main.js" },
        { "/%ff%fe", "/index.html" },
    };
    for (auto const& c : cases) {
        auto served = serve_asset(assets, f.security, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
    }
    EXPECT_EQ(serve_asset(assets, f.security, "/assets/main.js")->bytes, "console.log(1)");
    EXPECT_EQ(serve_asset(assets, f.security, "/assets/main.js")->content_type, "text/javascript");
}

TEST(EmbeddedAssets, HtmlPagesGetTheirPolicyWithFreshNonces)
{
    Fixture f;
    auto assets = f.assets();
    auto first = serve_asset(assets, f.security, "/index.html");
    auto second = serve_asset(assets, f.security, "/index.html");
    ASSERT_TRUE(first && second && first->csp && second->csp);
    std::regex shape(R"(^default-src 'self'; script-src 'self' blob: 'sha256-module' 'sha256-inline'; style-src 'self' 'unsafe-inline' 'nonce-(\d+)'$)");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_match(*first->csp, m1, shape)) << *first->csp;
    ASSERT_TRUE(std::regex_match(*second->csp, m2, shape)) << *second->csp;
    EXPECT_NE(m1[1].str(), m2[1].str());
    EXPECT_EQ(first->bytes, "<style nonce=\"" + m1[1].str() + "\"></style>main");

    // Pages without their own hashes still carry the module hashes; non-pages carry no policy.
    auto dictation = serve_asset(assets, f.security, "/dictation.html?front=1");
    EXPECT_EQ(dictation->path, "/dictation.html");
    EXPECT_NE(dictation->csp->find("script-src 'self' blob: 'sha256-module'; style-src"), std::string::npos);
    EXPECT_FALSE(serve_asset(assets, f.security, "/assets/main.js")->csp.has_value());
}

TEST(EmbeddedAssets, AMissingMainPageIsAnError)
{
    Fixture f;
    f.entries.erase(f.entries.begin() + 2, f.entries.end());
    auto assets = f.assets();
    auto served = serve_asset(assets, f.security, "/nowhere");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message, "asset not found: nowhere");
}

TEST(EmbeddedAssets, ScriptDirectiveGainsSelfWhenHashesAreAdded)
{
    CspDirectives csp = { { "script-src", { "blob:" } }, { "img-src", { "data:" } } };
    EXPECT_EQ(build_page_csp(csp, { "7" }, {}, { "'sha256-x'" }), "script-src 'self' blob: 'nonce-7' 'sha256-x'; img-src data:");
    EXPECT_EQ(build_page_csp(csp, {}, {}, {}), "script-src blob:; img-src data:");
}
