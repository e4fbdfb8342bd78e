/*
 * Pins the edge cases of two small converters: time points to whole Unix seconds, and bytes to and
 * from Base64.
 */
#include <core/base64.hpp>
#include <core/unix_clock.hpp>

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(UnixClock, SecondsBefore1970AreZeroAndFractionsAreCut)
{
    EXPECT_EQ(zv::unix_seconds_of(system_clock::time_point {}), 0u);
    EXPECT_EQ(zv::unix_seconds_of(system_clock::time_point { seconds(-5) }), 0u);
    EXPECT_EQ(zv::unix_seconds_of(system_clock::time_point { milliseconds(1'700'000'000'999) }), 1'700'000'000u);
    EXPECT_GT(zv::system_unix_seconds()(), 1'700'000'000u);
}

TEST(Base64, StrictDecodingRefusesMissingPaddingAndStrayBits)
{
    EXPECT_EQ(zv::base64_encode("ab"), "YWI=");
    EXPECT_EQ(zv::base64_decode("YWI=").value(), "ab");
    EXPECT_EQ(zv::base64_decode("").value(), "");
    EXPECT_FALSE(zv::base64_decode("YWI"));
    // J is 9, binary 001001, and a single padding sign leaves its last two bits unused: they must
    // be zero, as in I, 8.
    EXPECT_FALSE(zv::base64_decode("YWJ="));
    EXPECT_FALSE(zv::base64_decode("YW I="));
}
