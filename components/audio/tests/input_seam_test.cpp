// The environment replaces the microphone only in builds that carry the test seams.
#include "input_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv::audio {

TEST(InputSeam, TheFileDeviceIsTakenOnlyWhereTheBuildAllowsIt)
{
    ::setenv("ZENTROVA_AUDIO_INPUT", "silence", 1);
    choose_input_host_from_environment(false);
    EXPECT_EQ(input_host()->latency_key(), "portaudio");
    choose_input_host_from_environment(true);
    EXPECT_EQ(input_host()->latency_key(), "fichier");
    ::unsetenv("ZENTROVA_AUDIO_INPUT");
    choose_input_host_from_environment(true);
    EXPECT_EQ(input_host()->latency_key(), "portaudio");
    set_input_host(nullptr);
}

} // namespace zv::audio
