#include <services/services.hpp>

#include <shell/testing/test_host.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell = zv::shell;

namespace {

// Dialogs and clipboard of a host without a display, through the page-facing services.
class HeadlessDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("zv-desktop-svc-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ::unsetenv("APPDATA");
        shell::Context context;
        context.config.identifier = "com.example.desktop";
        auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
    }

    void TearDown() override
    {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    shell::testing::Answer call(shell::Service const& service, std::string command, std::string body)
    {
        shell::testing::Answer answer;
        shell::Invoke invoke;
        invoke.command = "plugin:" + service.name + "|" + command;
        invoke.body.bytes = std::move(body);
        invoke.app = app.get();
        invoke.window_label = "main";
        invoke.reply = shell::Reply([&](bool ok, std::string payload) { answer = { ok, std::move(payload) }; });
        service.handle(*app, std::move(invoke), command);
        return answer;
    }

    std::filesystem::path dir;
    std::unique_ptr<shell::App> app;
};

} // namespace

TEST_F(HeadlessDesktop, ClipboardKeepsTheTextInTheProcess)
{
    auto board = zv::services::clipboard();
    EXPECT_EQ(call(board, "read_text", "{}").payload, R"("")");
    EXPECT_TRUE(call(board, "write_text", R"({"text":"ligne é\n"})").ok);
    auto read = call(board, "read_text", "{}");
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.payload, R"("ligne é\n")");
}

TEST_F(HeadlessDesktop, DialogsAnswerAsCancelled)
{
    auto dialogs = zv::services::dialog();
    for (auto const& [command, body, expected] : std::vector<std::tuple<std::string, std::string, std::string>> {
             { "open", R"({"options":{"multiple":true,"directory":true}})", "null" },
             { "save", R"({"options":{"defaultPath":"/tmp/x.md"}})", "null" },
             { "message", R"({"message":"Sûr ?","kind":"warning"})", "false" },
         }) {
        auto answer = call(dialogs, command, body);
        EXPECT_TRUE(answer.ok) << command;
        EXPECT_EQ(answer.payload, expected) << command;
    }
}

TEST_F(HeadlessDesktop, SetSizeSizesOnlyTheCallersWindowAndNeedsADisplay)
{
    auto services = zv::services::core_services();
    auto window = std::find_if(services.begin(), services.end(), [](auto const& s) { return s.name == "window"; });
    ASSERT_NE(window, services.end());
    // A host that holds windows, with the caller's.
    shell::Context context;
    context.config.identifier = "com.example.desktop";
    auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>(true));
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
    auto created = app->create_window(shell::WindowConfig { .label = "main" });
    ASSERT_TRUE(created) << created.error().message;
    for (auto const& [body, expected] : std::vector<std::pair<std::string, std::string>> {
             { R"({"label":"conv-2","width":500,"height":300})", R"(set_size: window `main` may not size `conv-2`)" },
             { R"({"width":"500","height":300})", "set_size: invalid size" },
             { R"({"width":0,"height":300})", "set_size: invalid size" },
             { R"({"width":500,"height":1e9})", "set_size: invalid size" },
             { R"({"width":500,"height":300})", "affichage indisponible (hôte sans écran)" },
         }) {
        auto answer = call(*window, "set_size", body);
        EXPECT_FALSE(answer.ok) << body;
        EXPECT_NE(answer.payload.find(expected), std::string::npos) << body << " -> " << answer.payload;
    }
}

// The page saves its settings at every boot: a save with nothing changed leaves the file alone,
// a change or a file to make still writes it.
TEST_F(HeadlessDesktop, StoreWritesOnlyWhatChanged)
{
    auto store = zv::services::store();
    auto file = app->app_data_dir() / "settings.json";
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto read = [&] {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto load = R"({"path":"settings.json","options":{"autoSave":true,"defaults":{}}})";
    auto path = R"({"path":"settings.json"})";

    // A first start makes the file.
    EXPECT_TRUE(call(store, "load", load).ok);
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(read(), "{}");

    // A file as another build wrote it: read, saved unchanged, still the same file.
    auto fresh = [&](std::string const& text) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_TRUE(call(store, "reload", path).ok);
        EXPECT_TRUE(call(store, "load", load).ok);
    };
    fresh(R"({"zvd_theme":"dark"})");
    auto before = inode();
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(read(), R"({"zvd_theme":"dark"})");
    EXPECT_EQ(call(store, "entries", path).payload, R"([["zvd_theme","dark"]])");

    // A change is written at once, and a save after it writes nothing more.
    EXPECT_TRUE(call(store, "set", R"({"path":"settings.json","key":"zvd_zoom","value":"1.2"})").ok);
    EXPECT_NE(read().find("\"zvd_zoom\": \"1.2\""), std::string::npos) << read();
    before = inode();
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(inode(), before);

    // A default the file lacked, and a damaged file, are written by the next save.
    fresh(R"({"a":1})");
    EXPECT_TRUE(call(store, "load", R"({"path":"settings.json","options":{"defaults":{"b":2}}})").ok);
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_NE(read().find("\"b\": 2"), std::string::npos) << read();
    fresh("{not json");
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(read(), "{}");
}
