#include <core/siphash.hpp>

#include <gtest/gtest.h>

#include <string>

TEST(SipHash13, MatchesTheReferenceForTheEmptyMessageAndTellsMessagesApart)
{
    EXPECT_EQ(zv::siphash13(""), 0xd1fba762150c532cULL);
    EXPECT_NE(zv::siphash13("a"), zv::siphash13("b"));
    // Lengths around the 8-byte block edge take the tail path differently.
    EXPECT_NE(zv::siphash13(std::string(7, 'x')), zv::siphash13(std::string(8, 'x')));
    EXPECT_NE(zv::siphash13(std::string(8, 'x')), zv::siphash13(std::string(9, 'x')));
    EXPECT_NE(zv::siphash13("a", 1, 0), zv::siphash13("a"));
}
