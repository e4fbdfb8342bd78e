/*
 * Pins down the exact JSON and error texts of the connector records: the answer to a provider
 * call, the connection status and the token response. Most checks compare whole serialized
 * strings, so the order of members and the explicit nulls are part of what is fixed. The functions
 * under test work on values passed in, so no home folder, environment or server is set up here.
 */
#include <oauth_connectors/records.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_connectors;

TEST(ConnectorCallResponse, TextForTextualUtf8AnswersBase64Otherwise)
{
    struct Row {
        std::optional<std::string_view> content_type;
        std::string body;
        std::string expected;
    };
    // The media type is compared without its parameters and without regard to case, and a "+xml"
    // ending counts as text. A textual type is not enough: the byte 0xff is not valid UTF-8, so
    // that body goes out as base64 "/w==". A content type with non-ASCII bytes is reported as ""
    // and its body treated as binary. An empty body still fills one of the two members, depending
    // on the type.
    std::vector<Row> rows {
        { "Application/JSON; charset=UTF-8", R"({"a":"é"})",
            R"({"status":200,"content_type":"Application/JSON; charset=UTF-8","retry_after":null,"text":"{\"a\":\"é\"}","body_b64":null})" },
        { "text/plain", "hi", R"({"status":200,"content_type":"text/plain","retry_after":null,"text":"hi","body_b64":null})" },
        { "application/atom+XML", "<a/>", R"({"status":200,"content_type":"application/atom+XML","retry_after":null,"text":"<a/>","body_b64":null})" },
        { "application/pdf", "%PDF", R"({"status":200,"content_type":"application/pdf","retry_after":null,"text":null,"body_b64":"JVBERg=="})" },
        { "text/plain", "\xff", R"({"status":200,"content_type":"text/plain","retry_after":null,"text":null,"body_b64":"/w=="})" },
        { std::nullopt, "plain", R"({"status":200,"content_type":"","retry_after":null,"text":null,"body_b64":"cGxhaW4="})" },
        { "text/pl\xc3\xa9", "x", R"({"status":200,"content_type":"","retry_after":null,"text":null,"body_b64":"eA=="})" },
        { "text/plain", "", R"({"status":200,"content_type":"text/plain","retry_after":null,"text":"","body_b64":null})" },
        { "image/png", "", R"({"status":200,"content_type":"image/png","retry_after":null,"text":null,"body_b64":""})" },
    };
    for (auto const& row : rows) {
        auto r = connector_call_response(200, row.content_type, std::nullopt, row.body);
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(r);
        EXPECT_EQ(json::to_text(*r), row.expected);
    }
}

TEST(ConnectorCallResponse, RetryAfterAndErrorStatusesAreCarriedAndSizeIsCapped)
{
    auto limited = connector_call_response(429, "application/json", "120", "{}");
    EXPECT_EQ(json::to_text(*limited), R"({"status":429,"content_type":"application/json","retry_after":"120","text":"{}","body_b64":null})");
    // A retry value with non-ASCII bytes is dropped while the answer itself still succeeds; a tab
    // inside the value is kept.
    EXPECT_FALSE(connector_call_response(503, "text/plain", "12\xc3\xa9", "x")->retry_after);
    EXPECT_EQ(*connector_call_response(503, "text/plain", "Wed,\t21 Oct", "x")->retry_after, "Wed,\t21 Oct");

    // The limit is inclusive: exactly k_max_answer_bytes passes and one byte more is refused.
    std::string exact(k_max_answer_bytes, 'a');
    EXPECT_TRUE(connector_call_response(200, "text/plain", std::nullopt, exact));
    exact.push_back('a');
    EXPECT_EQ(connector_call_response(200, "text/plain", std::nullopt, exact).error().message, "réponse trop grande (> 8 Mo)");
    EXPECT_EQ(check_answer_size(k_max_answer_bytes + 1, 0).error().message, "réponse trop grande (> 8 Mo)");
    // The two sizes are held to the limit separately, not added together.
    EXPECT_TRUE(check_answer_size(k_max_answer_bytes, k_max_answer_bytes));
}

TEST(ConnectorStatus, WrittenInOrderAndEmptyWhenNotConnected)
{
    EXPECT_EQ(json::to_text(connector_status("google", " id ", std::nullopt)),
        R"({"provider":"google","configured":true,"connected":false,"account":"","scopes":"","expires_at":0})");
    // An id of blanks counts as not configured. That is independent of being connected: the next
    // case has no id but does have a session.
    EXPECT_FALSE(connector_status("graph", " \t", std::nullopt).configured);
    EXPECT_EQ(json::to_text(connector_status("graph", "", SessionSummary { "a@b.c", "Mail.Read", 42 })),
        R"({"provider":"graph","configured":false,"connected":true,"account":"a@b.c","scopes":"Mail.Read","expires_at":42})");
}

TEST(ConnectorTokenResponse, OptionalFieldsAcceptNullAndLifetimeMustBeUnsigned)
{
    auto t = read_token_response(R"({"access_token":"a","expires_in":null,"id_token":"x"})");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_FALSE(t->expires_in);
    EXPECT_FALSE(t->refresh_token);
    // The column is that of the last character of the offending value: null occupies columns 17 to
    // 20 here.
    EXPECT_EQ(read_token_response(R"({"access_token":null})").error().message,
        "réponse jeton illisible : invalid type: null, expected a string at line 1 column 20");
    EXPECT_EQ(read_token_response(R"({"access_token":"a","expires_in":-5})").error().message,
        "réponse jeton illisible : invalid value: integer `-5`, expected u64 at line 1 column 35");
    EXPECT_EQ(read_token_response(R"({"access_token":"a","expires_in":3600.0})").error().message,
        "réponse jeton illisible : invalid type: floating point `3600.0`, expected u64 at line 1 column 39");
    // An array is accepted with its elements taken in order, and the missing trailing ones are
    // left unset; only an empty array lacks the required access token.
    EXPECT_EQ(read_token_response(R"(["a"])")->access_token, "a");
    EXPECT_EQ(read_token_response(R"([])").error().message,
        "réponse jeton illisible : invalid length 0, expected struct TokenResponse with 4 elements at line 1 column 2");
    EXPECT_EQ(read_token_response(R"("x")").error().message,
        "réponse jeton illisible : invalid type: string \"x\", expected struct TokenResponse at line 1 column 3");
}
