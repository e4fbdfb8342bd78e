// The custom reply sound is served only when the user picked it in its dialog, and only when
// the opened file's bytes are audio; the record of the pick is out of the page's reach.
#include <media/reply_sound.hpp>
#include <services/services.hpp>

#include <config/context.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/host.hpp>
#include <shell/testing/test_host.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

namespace stdfs = std::filesystem;
namespace shell = zv::shell;
namespace media = zv::media;
using nlohmann::json;

std::string read_text(stdfs::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_text(stdfs::path const& p, std::string const& text) { std::ofstream(p, std::ios::binary) << text; }

// A host whose file dialog answers the path a test puts in it, as the user's pick.
class PickingHost final : public shell::Host {
public:
    zv::Result<void> start(shell::App&) override { return {}; }
    zv::Result<std::shared_ptr<shell::Window>> create_window(shell::App&, shell::WindowConfig const&) override
    {
        return zv::make_error("no windows");
    }
    zv::Result<void> deliver_event(std::optional<std::string> const&, std::string const&, std::string const&) override { return {}; }
    void post_main(std::function<void()> task) override { task(); }
    void run_loop(shell::App&) override { }
    void quit() override { }
    void pick_files(std::string const&, shell::FileDialog, std::function<void(std::optional<std::vector<std::string>>)> done) override
    {
        done(next_pick ? std::optional(std::vector<std::string> { *next_pick }) : std::nullopt);
    }
    std::optional<std::string> next_pick;
};

class ReplySound : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zv-reply-sound-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = stdfs::canonical(templ);
        m_home = m_root / "home";
        m_music = m_home / "Musique";
        stdfs::create_directories(m_music);
        stdfs::create_directories(m_home / ".ssh");
        write_text(m_home / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret du compte\n");
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / ".local" / "share").c_str(), 1);
        ::unsetenv("APPDATA");
        start();
    }
    void TearDown() override
    {
        zv::services::set_file_pick_observer({});
        m_app.reset();
        std::error_code ec;
        stdfs::remove_all(m_root, ec);
    }

    // One start of the application, on the same data as the last.
    void start()
    {
        m_app.reset();
        auto caps = shell::Capabilities::parse(zv::config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
        ASSERT_TRUE(caps) << caps.error().message;
        shell::Context context;
        context.config.identifier = "com.example.reply-sound";
        context.capabilities = std::make_shared<shell::Capabilities const>(std::move(*caps));
        auto host = std::make_unique<PickingHost>();
        m_host = host.get();
        shell::AppBuilder builder;
        builder.plugin(zv::services::dialog()).plugin(zv::services::store()).plugin(zv::services::file_system());
        auto built = builder.build(std::move(context), std::move(host));
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        m_data = m_app->app_data_dir();
        media::install_reply_sound_route(m_data);
    }

    shell::testing::Answer call(std::string const& command, json const& args)
    {
        auto future = shell::testing::start_call(*m_app, command, args.dump());
        return shell::testing::wait_answer(future);
    }
    // What the settings screen does: the dialog, then the pick stored in the settings.
    void choose_in_dialog(stdfs::path const& file, std::string const& title = std::string(media::k_reply_sound_dialog_title))
    {
        m_host->next_pick = file.string();
        auto picked = call("plugin:dialog|open", { { "options", { { "title", title }, { "filters", json::array() } } } });
        ASSERT_TRUE(picked.ok) << picked.payload;
        ASSERT_EQ(picked.value(), file.string());
        store_path(file.string());
    }
    // What a page may do on its own: write any path into its settings.
    void store_path(std::string const& path)
    {
        ASSERT_TRUE(call("plugin:store|set", { { "path", "settings.json" }, { "key", "zentrova.replySound.path" }, { "value", path } }).ok);
        ASSERT_TRUE(call("plugin:store|save", { { "path", "settings.json" } }).ok);
    }
    zv::Result<shell::AssetResponse> served() { return media::read_reply_sound(m_data, { m_data, m_home / ".kelvra" }); }

    stdfs::path sox(std::string const& name)
    {
        auto out = m_music / name;
        auto command = "sox -n -r 16000 -c 1 '" + out.string() + "' synth 0.2 sine 880";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    stdfs::path m_root, m_home, m_music, m_data;
    std::unique_ptr<shell::App> m_app;
    PickingHost* m_host { nullptr };
};

TEST_F(ReplySound, OnlyTheFilePickedInTheSoundDialogIsServedAndThePickOutlivesARestart)
{
    auto chosen = sox("fin.wav");
    auto other = sox("autre.wav");

    // A path the page stores itself is no choice, not even that of an audio file.
    for (auto const& steered : { (m_home / ".ssh" / "id_rsa").string(), chosen.string() }) {
        store_path(steered);
        auto refused = served();
        ASSERT_FALSE(refused) << steered;
        EXPECT_EQ(refused.error().message, "son personnalisé refusé : pas choisi dans le dialogue");
    }

    choose_in_dialog(chosen);
    auto answer = served();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->bytes, read_text(chosen));
    EXPECT_EQ(answer->content_type, "audio/wav");

    // A pick in another dialog, or a path stored after the pick, does not replace it.
    choose_in_dialog(other, "Choisir un fichier");
    EXPECT_FALSE(served());
    store_path((m_home / ".ssh" / "id_rsa").string());
    EXPECT_FALSE(served());
    store_path(chosen.string());
    EXPECT_TRUE(served());

    start();
    ASSERT_TRUE(served()) << "the pick is kept across a restart";
    EXPECT_EQ(served()->bytes, read_text(chosen));
    choose_in_dialog(other);
    ASSERT_TRUE(served());
    EXPECT_EQ(served()->bytes, read_text(other));
}

TEST_F(ReplySound, TheOpenedBytesDecideNotTheName)
{
    auto riff = sox("riff.wav");
    auto flac = sox("son.flac");
    auto ogg = sox("son.ogg");
    write_text(m_music / "tag.mp3", std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + "frames");
    write_text(m_music / "frame.mp3", std::string("\xFF\xFB\x90\x64", 4) + std::string(64, '\0'));
    write_text(m_music / "adts.aac", std::string("\xFF\xF1\x50\x80", 4) + std::string(64, '\0'));
    write_text(m_music / "voix.m4a", std::string("\x00\x00\x00\x20", 4) + "ftypM4A " + std::string(20, '\0'));
    // The names say audio, the bytes do not.
    write_text(m_music / "notes.wav", "secret du compte");
    write_text(m_music / "empty.mp3", "");
    write_text(m_music / "video.mp4", std::string("\x00\x00\x00\x20", 4) + "ftypqt  " + std::string(20, '\0'));
    stdfs::create_symlink(m_home / ".ssh" / "id_rsa", m_music / "cle.mp3");
    stdfs::create_directories(m_music / "dossier.wav");
    stdfs::create_directories(m_data);
    stdfs::copy_file(riff, m_data / "fin.wav");
    // A link whose name says nothing, to a real sound: served for what it opens.
    stdfs::create_symlink(riff, m_music / "sans-extension");

    struct Case {
        stdfs::path file;
        std::optional<std::string> type;
    };
    Case const cases[] = {
        { riff, "audio/wav" },
        { flac, "audio/flac" },
        { ogg, "audio/ogg" },
        { m_music / "tag.mp3", "audio/mpeg" },
        { m_music / "frame.mp3", "audio/mpeg" },
        { m_music / "adts.aac", "audio/aac" },
        { m_music / "voix.m4a", "audio/mp4" },
        { m_music / "sans-extension", "audio/wav" },
        { m_music / "notes.wav", std::nullopt },
        { m_music / "empty.mp3", std::nullopt },
        { m_music / "video.mp4", std::nullopt },
        { m_music / "cle.mp3", std::nullopt },
        { m_music / "dossier.wav", std::nullopt },
        { m_data / "fin.wav", std::nullopt },
    };
    for (auto const& c : cases) {
        choose_in_dialog(c.file);
        auto answer = served();
        ASSERT_EQ(answer.has_value(), c.type.has_value()) << c.file << ": " << (answer ? answer->content_type : answer.error().message);
        if (!answer) {
            EXPECT_TRUE(answer.error().message.starts_with("son personnalisé refusé")) << answer.error().message;
            continue;
        }
        EXPECT_EQ(answer->content_type, *c.type) << c.file;
        EXPECT_EQ(answer->bytes, read_text(c.file)) << c.file;
    }
}

TEST_F(ReplySound, ThePageCannotWriteTheRecordOfPicks)
{
    auto chosen = sox("fin.wav");
    auto record = media::reply_sound_pick_file(m_data);
    auto forged = json { { "path", (m_home / ".ssh" / "id_rsa").string() } }.dump();
    EXPECT_FALSE(call("plugin:store|set", { { "path", "file-picks/reply-sound.json" }, { "key", "path" }, { "value", "x" } }).ok);
    for (auto const& command : { "plugin:fs|write_text_file", "plugin:fs|remove" })
        EXPECT_FALSE(call(command, { { "path", record.string() }, { "contents", forged } }).ok) << command;
    EXPECT_FALSE(call("plugin:fs|read_text_file", { { "path", record.string() } }).ok);
    EXPECT_FALSE(call("plugin:fs|write_text_file", { { "path", (record.parent_path() / "autre.json").string() }, { "contents", forged } }).ok);
    // The neighbours stay the page's: its settings and the rest of the application data.
    EXPECT_TRUE(call("plugin:fs|write_text_file", { { "path", (m_data / "notes.json").string() }, { "contents", "{}" } }).ok);
    store_path(chosen.string());
    EXPECT_NE(read_text(m_data / "settings.json").find(chosen.string()), std::string::npos);
    EXPECT_NE(read_text(record), forged);
}

TEST_F(ReplySound, ASoundStoredBeforePicksWereRecordedIsAdoptedOnce)
{
    auto earlier = sox("ancien.wav");
    auto later = sox("nouveau.wav");
    // The state of a user who chose a sound before: the settings, and no record.
    m_app.reset();
    std::error_code ec;
    stdfs::remove_all(media::reply_sound_pick_file(m_data).parent_path(), ec);
    write_text(m_data / "settings.json", json { { "zentrova.replySound.path", " " + earlier.string() + " " } }.dump());
    start();
    auto answer = served();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->bytes, read_text(earlier));

    // Adopted once: a path the page stores later, even across restarts, is no pick.
    store_path(later.string());
    EXPECT_FALSE(served());
    start();
    EXPECT_FALSE(served());

    // With no sound stored at that first start, nothing is adopted later either.
    m_app.reset();
    stdfs::remove_all(media::reply_sound_pick_file(m_data).parent_path(), ec);
    write_text(m_data / "settings.json", "{}");
    start();
    store_path(earlier.string());
    start();
    EXPECT_FALSE(served());
}

} // namespace
