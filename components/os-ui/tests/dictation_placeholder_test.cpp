// The placeholder's background for each theme choice and what the main window reports.
#include <os_ui/dictation.hpp>

#include <gtest/gtest.h>

using namespace zv::os_ui;

TEST(DictationPlaceholder, BackgroundFollowsTheChoiceAndUnderAutoTheMainWindow)
{
    Rgb const dark { 0x0C, 0x10, 0x1C }, light { 0xD5, 0xDE, 0xEB };
    struct Case {
        char const* choice;
        std::optional<bool> main_is_dark;
        Rgb expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "dark", std::nullopt, dark },
             { "dark", false, dark },
             { "light", true, light },
             { "light", std::nullopt, light },
             { "auto", true, dark },
             { "auto", false, light },
             // No main window, or one that cannot answer: light.
             { "auto", std::nullopt, light },
         })
        EXPECT_EQ(placeholder_background(c.choice, c.main_is_dark), c.expected)
            << c.choice << " " << (c.main_is_dark ? (*c.main_is_dark ? "dark" : "light") : "none");
}
