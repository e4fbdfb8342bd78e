/*
 * Drives the clipboard, dialog, window and store services the way a page does, on an app built
 * over a recording host. Requests go through the fixture's call(), which forms an Invoke, hands it
 * to the service and returns what the reply callback caught. The fixture sets XDG_DATA_HOME to a
 * folder of this process before it builds the app, and the store tests compare real files under
 * the app's data folder by text, inode and neighbours. Those tests also depend on the order of
 * load, reload, set and save, because the store keeps its values between calls.
 */
#include <services/services.hpp>

#include <shell/testing/test_host.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell = zv::shell;

namespace {

// Dialogs and clipboard of a host without a display, through the page-facing services.
class HeadlessDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the path, so each has to leave it removed.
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
        // The app goes before its folder, so that nothing it does on its way out can leave files
        // behind.
        app.reset();
        std::error_code ec;
        // The error_code form does not throw, even when no test made the folder.
        std::filesystem::remove_all(dir, ec);
    }

    shell::testing::Answer call(shell::Service const& service, std::string command, std::string body)
    {
        shell::testing::Answer answer;
        shell::Invoke invoke;
        // For the service "store" and the command "save" this gives "plugin:store|save". The
        // handler also receives the bare "save" as its own argument.
        invoke.command = "plugin:" + service.name + "|" + command;
        invoke.body.bytes = std::move(body);
        invoke.app = app.get();
        invoke.window_label = "main";
        // The reply writes into a local, so call() suits commands that answer before handle()
        // returns. With no reply at all, the caller gets the default Answer.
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
    // A clipboard not written yet reads as an empty JSON string, not as null.
    EXPECT_EQ(call(board, "read_text", "{}").payload, R"("")");
    // In the raw string, \n is the two characters of a JSON escape. The same text coming back
    // shows that the newline is escaped again and that é stays as it is.
    EXPECT_TRUE(call(board, "write_text", R"({"text":"ligne é\n"})").ok);
    auto read = call(board, "read_text", "{}");
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.payload, R"("ligne é\n")");
}

TEST_F(HeadlessDesktop, DialogsAnswerAsCancelled)
{
    auto dialogs = zv::services::dialog();
    // Having no display is not an error for a dialog: the answer is ok, with the value of a
    // dismissed one. That is null for a path, even when several were asked for, and false for a
    // question.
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
    // Replaces the app made by SetUp. call() takes the app from this member, so the requests below
    // reach the new one.
    app = std::move(*built);
    // The label has to be "main", the window call() names as the sender.
    auto created = app->create_window(shell::WindowConfig { .label = "main" });
    ASSERT_TRUE(created) << created.error().message;
    // Each row gets past one more check. Another window's label is refused even with a good size;
    // then the string "500", a zero and 1e9 are refused as sizes; the last row has nothing wrong
    // and fails for want of a display. A body without a label means the sender's own window.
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
    // Gives 0 when there is no file. A save that swaps in a new file would change the number.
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
        // Truncating keeps an existing file's inode, and the temporary stream is closed at the end
        // of the statement, so reload sees the whole text.
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_TRUE(call(store, "reload", path).ok);
        EXPECT_TRUE(call(store, "load", load).ok);
    };
    fresh(R"({"zvd_theme":"dark"})");
    auto before = inode();
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(inode(), before);
    // Covers a rewrite in place, which the inode would not show: the store writes a space after
    // the colon, as the "zvd_zoom" check below expects, and this text has none.
    EXPECT_EQ(read(), R"({"zvd_theme":"dark"})");
    EXPECT_EQ(call(store, "entries", path).payload, R"([["zvd_theme","dark"]])");

    // A change is written at once, and a save after it writes nothing more.
    EXPECT_TRUE(call(store, "set", R"({"path":"settings.json","key":"zvd_zoom","value":"1.2"})").ok);
    // No save was asked for: autoSave, given in the load options, makes set write by itself.
    EXPECT_NE(read().find("\"zvd_zoom\": \"1.2\""), std::string::npos) << read();
    // Taken again, since the write by set may have put a new file in place.
    before = inode();
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(inode(), before);

    // A default the file lacked is written by the next save, and so is a fresh file in place of
    // a damaged one (set aside first).
    fresh(R"({"a":1})");
    // The store was loaded already, yet this second load still adds the missing default: {"a":1}
    // gains "b", and the save then counts that as a change.
    EXPECT_TRUE(call(store, "load", R"({"path":"settings.json","options":{"defaults":{"b":2}}})").ok);
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_NE(read().find("\"b\": 2"), std::string::npos) << read();
    fresh("{not json");
    EXPECT_TRUE(call(store, "save", path).ok);
    EXPECT_EQ(read(), "{}");
}

// A store file that no longer reads as one object is kept whole beside it, with one line saying
// where, before the store starts from its defaults: the next change writes a fresh file instead
// of replacing every setting with one key.
TEST_F(HeadlessDesktop, ADamagedStoreIsSetAsideWholeBeforeItsDefaultsStart)
{
    struct Row {
        char const* what;
        std::string store;
        std::string text; // empty: a whole file, the twin
    } const rows[] = {
        { "settings cut short", "settings.json", R"({"zvd_theme":"dark","zvd_zoom":"1.)" },
        { "settings that are no object", "settings.json", R"(["zvd_theme","dark"])" },
        { "settings with garbage after the object", "settings.json", R"({"zvd_theme":"dark"} x)" },
        { "settings past UTF-8", "settings.json", "{\"zvd_theme\":\"\xff\xfe\"}" },
        { "an empty settings file", "settings.json", "" },
        { "another store of the page", "panels/layout.json", R"({"w":)" },
    };
    // Looks beside the store file itself, so for "panels/layout.json" it lists "panels". The
    // folder has to exist, as this iterator throws otherwise.
    auto asides = [](std::filesystem::path const& file) {
        std::vector<std::filesystem::path> out;
        for (auto const& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
                out.push_back(entry.path());
        return out;
    };
    auto read = [](std::filesystem::path const& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        auto const file = app->app_data_dir() / row.store;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.text;
        auto const path = nlohmann::json { { "path", row.store } };

        // A new service for each row, so that no values loaded by an earlier row answer for the
        // same path.
        auto store = zv::services::store();
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        auto previous = spdlog::default_logger();
        // The default logger is swapped for one that keeps its last 16 messages, so the lines of
        // load and set can be counted.
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
        auto load = path;
        load["options"] = { { "autoSave", true }, { "defaults", { { "zvd_text_size", "13" } } } };
        auto loaded = call(store, "load", load.dump());
        auto set = path;
        set["key"] = "zvd_zoom";
        set["value"] = "1.2";
        auto written = call(store, "set", set.dump());
        // Put back before the assertions: a failing ASSERT leaves the test at once and would leave
        // the capturing logger in place for later tests.
        spdlog::set_default_logger(previous);
        ASSERT_TRUE(loaded.ok) << loaded.payload;
        ASSERT_TRUE(written.ok) << written.payload;

        auto kept = asides(file);
        ASSERT_EQ(kept.size(), 1u);
        // Byte for byte, including the bytes that are not UTF-8 and the file of length zero.
        EXPECT_EQ(read(kept[0]), row.text);
        auto lines = sink->last_formatted();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("damaged store set aside as " + kept[0].string()), std::string::npos) << lines[0];
        // Holds the default and the new key, and nothing rescued from the damaged text:
        // "zvd_theme" is gone even where the object was whole and garbage followed it. Comparing
        // parsed values leaves the layout out of it.
        EXPECT_EQ(nlohmann::json::parse(read(file)), (nlohmann::json { { "zvd_text_size", "13" }, { "zvd_zoom", "1.2" } }));
        // Several rows use settings.json, and the next one would otherwise count two files set
        // aside.
        std::filesystem::remove(kept[0]);
    }

    // The twin: a whole file is read and kept, with no line and nothing beside it.
    auto const file = app->app_data_dir() / "settings.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"zvd_theme":"dark"})";
    // Again a new service, so that load has to read the file just written.
    auto store = zv::services::store();
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    EXPECT_TRUE(call(store, "load", R"({"path":"settings.json","options":{"autoSave":true,"defaults":{}}})").ok);
    EXPECT_TRUE(call(store, "set", R"({"path":"settings.json","key":"zvd_zoom","value":"1.2"})").ok);
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(sink->last_formatted().empty());
    EXPECT_TRUE(asides(file).empty());
    EXPECT_EQ(nlohmann::json::parse(read(file)), (nlohmann::json { { "zvd_theme", "dark" }, { "zvd_zoom", "1.2" } }));
}
