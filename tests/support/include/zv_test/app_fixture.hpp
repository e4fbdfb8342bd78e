#pragma once
// The shell application over a recording host on a temporary home, with a binder to call the
// commands a suite binds by name:
//
//   class Journals : public zv::test::AppFixture {
//       void SetUp() override
//       {
//           ASSERT_TRUE(build_app("com.example.journals"));
//           bind_commands(binder);
//       }
//   };
#include <zv_test/temp_home.hpp>

#include <shell/app.hpp>
#include <shell/testing/test_host.hpp>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace zv::test {

class AppFixture : public ::testing::Test {
protected:
    explicit AppFixture(std::string_view prefix = "zv-app")
        : temp(prefix)
    {
    }

    // Builds the application; its data folder is then temp.data() / identifier.
    ::testing::AssertionResult build_app(std::string identifier, bool with_windows = false)
    {
        shell::Context context;
        context.config.identifier = std::move(identifier);
        auto owned = std::make_unique<shell::testing::RecordingHost>(with_windows);
        host = owned.get();
        auto built = shell::AppBuilder().build(std::move(context), std::move(owned));
        if (!built)
            return ::testing::AssertionFailure() << built.error().message;
        app = std::move(*built);
        return ::testing::AssertionSuccess();
    }

    // Calls a bound command from the window "main" and waits for its answer.
    shell::testing::Answer call(std::string const& name, std::string body)
    {
        return shell::testing::call_bound(binder, *app, name, std::move(body));
    }

    TempHome temp;
    shell::testing::RecordingHost* host { nullptr };
    std::unique_ptr<shell::App> app;
    shell::testing::TableBinder binder;
};

} // namespace zv::test
