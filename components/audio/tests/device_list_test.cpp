#include "device_list.hpp"

#include <gtest/gtest.h>

namespace zv::audio {
namespace {

    TEST(DeviceList, ReadsTheDevicesAgainOnlyWhenNothingOfTheLastReadingIsHeld)
    {
        DeviceList list;
        int rereads = 0;
        auto reread = [&] { ++rereads; };

        // Nothing held: every lookup reads the list again, so a changed default is found.
        list.acquire(reread).reset();
        list.acquire(reread).reset();
        EXPECT_EQ(rereads, 2);

        // A device, then its stream, are held: the list stays as it is under them.
        auto device = list.acquire(reread);
        EXPECT_EQ(rereads, 3);
        auto stream = list.hold();
        device.reset();
        list.acquire(reread).reset();
        EXPECT_EQ(rereads, 3);

        // The stream closed: the next lookup reads again.
        stream.reset();
        list.acquire(reread).reset();
        EXPECT_EQ(rereads, 4);
    }

} // namespace
} // namespace zv::audio
