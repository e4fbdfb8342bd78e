// The microphone test through its command on the file-fed device: listening time, level events,
// the report's text and its failures.
#include "engine_fixture.hpp"

#include <cstdlib>
#include <filesystem>

namespace zv::audio {

using test_support::EngineTest;

TEST_F(EngineTest, ProbeListensForTheClampedTime)
{
    start("silence");
    struct Row {
        std::string body;
        double seconds;
    };
    for (auto const& row :
        { Row { R"({"durationMs":100})", 0.3 }, Row { "{}", 2.0 }, Row { R"({"durationMs":9000})", 5.0 } }) {
        SCOPED_TRACE(row.body);
        size_t levels_before = events("voxtral:probe-level").size();
        auto answer = call("audio_input_probe", row.body);
        ASSERT_TRUE(answer.ok) << answer.payload;
        auto text = nlohmann::json::parse(answer.payload).get<std::string>();
        auto report = nlohmann::json::parse(text);
        EXPECT_EQ(report["device"], "silence");
        EXPECT_EQ(report["sample_rate"], 48000);
        EXPECT_EQ(report["channels"], 2);
        EXPECT_EQ(report["ok"], true);
        EXPECT_NEAR(report["samples"].get<double>(), 48000 * row.seconds, 48000 * 0.1);
        EXPECT_NE(text.find(R"("peak":0.0000,)"), std::string::npos) << text;
        auto levels = events("voxtral:probe-level");
        // About thirty reports a second, each of silence, then the final zero.
        EXPECT_NEAR(double(levels.size() - levels_before), 30 * row.seconds, 30 * 0.15);
        EXPECT_EQ(levels.back(), 0);
    }
}

TEST_F(EngineTest, ProbeReportOfSpokenAudioKeepsItsMemberOrder)
{
    auto dir = std::filesystem::temp_directory_path() / ("zv-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto wav = dir / "voice.wav";
    std::string make = "espeak-ng -v fr -w '" + (dir / "raw.wav").string()
        + "' 'Bonjour, ceci est un essai du micro.' && sox '" + (dir / "raw.wav").string()
        + "' -r 44100 -c 1 -e floating-point -b 32 '" + wav.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    start("file:" + wav.string());
    auto answer = call("audio_input_probe", R"({"durationMs":1500})");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto text = nlohmann::json::parse(answer.payload).get<std::string>();
    auto report = nlohmann::json::parse(text);
    EXPECT_TRUE(text.starts_with(R"({"device":"fichier voice.wav","sample_rate":44100,"channels":1,"samples":)"))
        << text;
    EXPECT_GT(report["peak"].get<double>(), 0.05);
    EXPECT_TRUE(text.ends_with(R"(,"ok":true})")) << text;
}

TEST_F(EngineTest, ProbeEscapesTheDeviceNameByHand)
{
    start("name=Micro \"pro\"\\\t\x01 é;silence");
    auto answer = call("audio_input_probe", R"({"durationMs":300})");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto text = nlohmann::json::parse(answer.payload).get<std::string>();
    EXPECT_TRUE(text.starts_with(R"({"device":"Micro \"pro\"\\\t\u0001 é","sample_rate")")) << text;
    EXPECT_EQ(nlohmann::json::parse(text)["device"], "Micro \"pro\"\\\t\x01 é");
}

TEST_F(EngineTest, ProbeFailuresAreTheCommandsError)
{
    struct Row {
        std::string input;
        std::string text;
    };
    start("none");
    for (auto const& row : { Row { "none", "aucun périphérique d'entrée audio" },
             Row { "fmt:i32", "format d'échantillon non supporté : I32" } }) {
        use_input(row.input);
        auto answer = call("audio_input_probe", R"({"durationMs":300})");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, row.text);
    }
    EXPECT_TRUE(events("voxtral:probe-level").empty());
}
} // namespace zv::audio
