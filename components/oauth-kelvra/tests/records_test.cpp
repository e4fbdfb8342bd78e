#include <oauth_kelvra/records.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_kelvra;

TEST(KelvraRecords, StatusAndLoginResultAreWrittenCompactInOrder)
{
    EXPECT_EQ(json::to_text(account_status(false, "ignored@x.y")), R"({"logged_in":false,"email":null})");
    EXPECT_EQ(json::to_text(account_status(true, std::nullopt)), R"({"logged_in":true,"email":null})");
    EXPECT_EQ(json::to_text(account_status(true, "a@b.c")), R"({"logged_in":true,"email":"a@b.c"})");
    EXPECT_EQ(json::to_text(KelvraLoginResult { true, "a@b.c", api_key_suffix("kv-123456") }),
        R"({"success":true,"email":"a@b.c","key_suffix":"3456"})");
}

TEST(KelvraRecords, KeySuffixCountsCharactersNotBytes)
{
    EXPECT_EQ(api_key_suffix("abcdef"), "cdef");
    EXPECT_EQ(api_key_suffix("abc"), "abc");
    EXPECT_EQ(api_key_suffix(""), "");
    EXPECT_EQ(api_key_suffix("xxé€ab"), "é€ab");
}

TEST(KelvraTokenResponse, DefaultsAndTheFlowPrefixes)
{
    auto only = read_token_response(R"({"access_token":"a","scope":"x"})", TokenFlow::Login);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->refresh_token, "");
    EXPECT_EQ(only->expires_in, 0u);
    EXPECT_EQ(read_token_response(R"(["a"])", TokenFlow::Login)->access_token, "a");

    struct Row {
        std::string body;
        TokenFlow flow;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"access_token":"a","expires_in":-5})", TokenFlow::Login, "Parse réponse token : error decoding response body" },
        { R"({"access_token":"a","expires_in":3600.0})", TokenFlow::Renew, "Parse réponse refresh : error decoding response body" },
        { R"({"refresh_token":"r"})", TokenFlow::Login, "Parse réponse token : error decoding response body" },
        { R"([])", TokenFlow::Renew, "Parse réponse refresh : error decoding response body" },
        { "not json", TokenFlow::Login, "Parse réponse token : error decoding response body" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(read_token_response(row.body, row.flow).error().message, row.expected) << row.body;
}

TEST(KelvraMintResponse, FailureQuotesTheBodyWithEveryKeyMasked)
{
    auto ok = read_mint_response(R"({"id":7,"key":"kv-secret","name":"x"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 7);
    EXPECT_EQ(ok->key, "kv-secret");

    EXPECT_EQ(read_mint_response(R"({"id":7})").error().message,
        R"(Parse réponse mint : missing field `key` at line 1 column 8 — {"id":7})");
    EXPECT_EQ(read_mint_response(R"({"id":"7","key":"kv-secret"})").error().message,
        R"(Parse réponse mint : invalid type: string "7", expected i64 at line 1 column 9 — {"id":"7","key":"«masquée»"})");
    EXPECT_EQ(read_mint_response(R"([7])").error().message,
        "Parse réponse mint : invalid length 1, expected struct MintKeyResponse with 2 elements at line 1 column 3 — [7]");

    EXPECT_EQ(mask_key_members(R"({"key" : "a\"b", "inner":{"key":12}, "name":"key", "monkey":"k"})"),
        R"({"key" : "«masquée»", "inner":{"key":"«masquée»"}, "name":"key", "monkey":"k"})");
    // a body cut inside the key still hides what it holds of it
    EXPECT_EQ(mask_key_members(R"({"id":1,"key":"kv-trunc)"), R"({"id":1,"key":"«masquée»")");
}
