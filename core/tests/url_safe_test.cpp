/*
 * Pins the exact text of percent encoding and of unpadded URL-safe Base64.
 */
#include <core/url_safe.hpp>

#include <gtest/gtest.h>

TEST(UrlSafe, PercentEncodingKeepsOnlyTheUnreservedBytes)
{
    EXPECT_EQ(zv::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(zv::percent_encode("a b/c?d=e&f+g"), "a%20b%2Fc%3Fd%3De%26f%2Bg");
    EXPECT_EQ(zv::percent_encode("é\xff"), "%C3%A9%FF");
    EXPECT_EQ(zv::percent_encode(""), "");
}

TEST(UrlSafe, Base64UrlWithoutPadding)
{
    EXPECT_EQ(zv::base64url_encode(""), "");
    EXPECT_EQ(zv::base64url_encode("f"), "Zg");
    EXPECT_EQ(zv::base64url_encode("fo"), "Zm8");
    EXPECT_EQ(zv::base64url_encode("foo"), "Zm9v");
    // The three bytes split into 62, 63, 63, 62, the two digits plain Base64 writes as + and /.
    EXPECT_EQ(zv::base64url_encode("\xfb\xff\xfe"), "-__-");
}
