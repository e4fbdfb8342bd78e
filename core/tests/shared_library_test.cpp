// Opening a native library at first use: the loader's own reason when it cannot, and the first
// function a library lacks named, so each caller can say what is missing.
#include <core/shared_library.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SharedLibrary, AMissingFileAnswersTheLoadersReason)
{
    auto handle = zv::open_shared_library("libzv-no-such-library.so.9");
    ASSERT_FALSE(handle);
    EXPECT_NE(handle.error().message.find("libzv-no-such-library.so.9"), std::string::npos) << handle.error().message;
}

TEST(SharedLibrary, BindsWhatTheLibraryHasAndNamesTheFirstFunctionItLacks)
{
    auto handle = zv::open_shared_library("libc.so.6");
    ASSERT_TRUE(handle) << handle.error().message;

    decltype(&std::strlen) length = nullptr;
    int (*absent)(int) = nullptr;
    void (*also_absent)() = nullptr;
    decltype(&std::strcmp) compare = nullptr;
    zv::SymbolBinder bind(*handle);
    bind(length, "strlen")(absent, "zv_not_in_libc")(also_absent, "zv_nor_this")(compare, "strcmp");

    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("quatre"), 6u);
    EXPECT_NE(compare, nullptr) << "a missing name must not stop the names after it";
    EXPECT_EQ(absent, nullptr);
    ASSERT_NE(bind.first_missing(), nullptr);
    EXPECT_STREQ(bind.first_missing(), "zv_not_in_libc");

    zv::SymbolBinder complete(*handle);
    complete(length, "strlen");
    EXPECT_EQ(complete.first_missing(), nullptr);
}

} // namespace
