#include <oauth_openai/records.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_openai;

TEST(OpenAiTokenResponse, EveryFieldIsRequiredAndTheFlowNamesTheFailure)
{
    auto t = read_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"id_token":"i"})", TokenFlow::Login);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->expires_in, 3600u);
    EXPECT_TRUE(read_token_response(R"(["a","r",1])", TokenFlow::Refresh));

    struct Row {
        std::string body;
        TokenFlow flow;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"access_token":"a","expires_in":1})", TokenFlow::Login, "Parse réponse token : error decoding response body" },
        { R"({"access_token":"a","expires_in":1})", TokenFlow::Refresh, "Parse refresh : error decoding response body" },
        { R"({"access_token":"a","refresh_token":"r","expires_in":-5})", TokenFlow::Login, "Parse réponse token : error decoding response body" },
        { R"({"access_token":"a","refresh_token":"r","expires_in":2.5})", TokenFlow::Refresh, "Parse refresh : error decoding response body" },
        { R"(["a","r"])", TokenFlow::Login, "Parse réponse token : error decoding response body" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(read_token_response(row.body, row.flow).error().message, row.expected) << row.body;
}

TEST(OpenAiRecords, RepliesAreWrittenInTheirOrder)
{
    EXPECT_EQ(json::to_text(OpenAiAuthStatus {}), R"({"logged_in":false,"account_id":null,"expires_at":null})");
    EXPECT_EQ(json::to_text(OpenAiAuthStatus { true, "acc", 99 }), R"({"logged_in":true,"account_id":"acc","expires_at":99})");
    EXPECT_EQ(json::to_text(login_result("acc", 1000, TokenResponse { "a", "r", 3600 })),
        R"({"success":true,"account_id":"acc","expires_at":4600})");
    EXPECT_EQ(json::to_text(OpenAiAccessToken { "tok", "acc", 5 }), R"({"access_token":"tok","account_id":"acc","expires_at":5})");
    EXPECT_EQ(json::to_text(OpenAiReimportResult { "acc", 5, reimport_backend("https://api.example//") }),
        R"({"account_id":"acc","expires_at":5,"backend":"https://api.example/admin/oauth-chatgpt/import"})");
}
