// The speech worker through the bound commands, with shell-script doubles of espeak-ng and the
// players on PATH and the Mistral stand-in of tests/standins on loopback.
#include <media/commands.hpp>
#include <media/tts_service.hpp>

#include <core/fs.hpp>
#include <zv_test/app_fixture.hpp>
#include <zv_test/poll.hpp>
#include <telemetry/network_audit.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zv::media {
namespace {

namespace sfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using zv::test::eventually;

// espeak-ng's own listing, as recorded on a Debian machine (first lines).
constexpr char k_voices[] = "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
                            " 5  af              --/M      Afrikaans          gmw/af               \n"
                            " 5  fr-fr           --/M      French_(France)    roa/fr               (fr 5)\n"
                            " 5  en-gb           --/M      English_(Great_Britain) gmw/en          (en 2)\n";

// Records its argv and input in the log, one job per block, then sleeps while `hold` exists.
constexpr char k_speaker[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = "--voices" ]; then cat "$dir/voices.txt"; exit 0; fi
input=$(cat)
echo $$ > "$dir/speaking.pid"
{ printf 'argv:'; printf ' [%s]' "$@"; printf '\ninput:%s\n' "$input"; } >> "$dir/spoken.log"
while [ -e "$dir/hold" ]; do sleep 0.05; done
printf 'end\n' >> "$dir/spoken.log"
)sh";

constexpr char k_player[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo $$ > "$dir/playing.pid"
printf '%s %s\n' "$(basename "$0")" "$(head -c 4 "$1")" >> "$dir/played.log"
sleep 30
)sh";

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class Speech : public zv::test::AppFixture {
protected:
    Speech()
        : AppFixture("zv-tts")
    {
    }
    void SetUp() override
    {
        sfs::create_directories(bin);
        sfs::create_directories(root / "run");
        sfs::create_directories(temp.dot());
        write(bin / "voices.txt", k_voices);
        script("espeak-ng", k_speaker);
        script("paplay", k_player);
        temp.set("PATH", bin.string() + ":/usr/bin:/bin");
        temp.set("XDG_RUNTIME_DIR", (root / "run").string());
        ASSERT_TRUE(build_app("com.example.tts"));
        bind_commands(binder);
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        sink->set_pattern("%v");
        spdlog::default_logger()->sinks().push_back(sink);
        telemetry::detail::set_native_journal_path(root / "network-activity.jsonl");
    }
    void TearDown() override
    {
        call("tts_stop", "{}");
        sfs::remove(bin / "hold");
        spdlog::default_logger()->sinks().pop_back();
        telemetry::detail::set_native_journal_path(std::nullopt);
        if (stand_in > 0) {
            ::kill(stand_in, SIGTERM);
            ::waitpid(stand_in, nullptr, 0);
        }
    }

    void write(sfs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }
    void script(std::string const& name, std::string const& text)
    {
        write(bin / name, text);
        sfs::permissions(bin / name, sfs::perms::owner_all);
    }
    std::string slurp(sfs::path const& path) { return zv::fs::read_file(path).value_or(""); }
    void play(std::string const& text, Json extra = Json::object())
    {
        extra["text"] = text;
        auto answer = call("tts_play", extra.dump());
        ASSERT_TRUE(answer.ok) << answer.payload;
        EXPECT_EQ(answer.payload, "null");
    }
    std::vector<std::string> warnings()
    {
        std::vector<std::string> out;
        for (auto const& line : sink->last_formatted())
            if (line.starts_with("[tts] "))
                out.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
        return out;
    }
    std::vector<std::string> wav_files()
    {
        std::vector<std::string> out;
        for (auto const& entry : sfs::recursive_directory_iterator(root / "run"))
            if (entry.path().filename().string().starts_with("zentrova-tts-"))
                out.push_back(entry.path().string());
        return out;
    }
    pid_t pid_in(std::string const& file)
    {
        auto text = slurp(bin / file);
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    // The stand-in on a free loopback port, answering with a WAV that espeak-ng made.
    void start_mistral()
    {
        auto wav = root / "voice.wav";
        ASSERT_EQ(std::system(("/usr/bin/espeak-ng -w " + wav.string() + " bonjour").c_str()), 0);
        auto source = std::getenv("ZV_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        stand_in = ::fork();
        if (stand_in == 0) {
            ::dup2(out[1], 1);
            ::execlp("node", "node", (std::string(source) + "/tests/standins/mistral/server.mjs").c_str(), "--wav", wav.c_str(), nullptr);
            std::_Exit(127);
        }
        ::close(out[1]);
        mistral_out = ::fdopen(out[0], "r");
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, mistral_out), nullptr);
        auto port = Json::parse(line)["port"].get<int>();
        origin = "http://127.0.0.1:" + std::to_string(port);
        ::setenv("ZV_MISTRAL_API_BASE", origin.c_str(), 1);
        write(temp.dot() / "mistral_api_key", "  sk-test-secret \n");
    }
    // The next request the stand-in received.
    Json mistral_request()
    {
        char line[65536] = {};
        if (!std::fgets(line, sizeof line, mistral_out))
            return nullptr;
        return Json::parse(line);
    }
    std::vector<Json> audit_lines()
    {
        std::vector<Json> out;
        std::istringstream in(slurp(root / "network-activity.jsonl"));
        for (std::string line; std::getline(in, line);)
            out.push_back(Json::parse(line));
        return out;
    }

    sfs::path const root = temp.root(), bin = root / "bin";
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    pid_t stand_in { -1 };
    FILE* mistral_out { nullptr };
    std::string origin;
};

TEST_F(Speech, VoicesAreEspeakNamesWithTheirLanguage)
{
    EXPECT_EQ(call("tts_voices", "{}").payload,
        R"js([{"id":"Afrikaans","label":"Afrikaans — af"},{"id":"French_(France)","label":"French_(France) — fr-fr"},{"id":"English_(Great_Britain)","label":"English_(Great_Britain) — en-gb"}])js");
    sfs::remove(bin / "espeak-ng");
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(call("tts_voices", "{}").payload, "[]");
}

TEST_F(Speech, TextsReachEspeakOnItsInputAndOnlyListedVoicesReachItsArguments)
{
    struct Case {
        Json args;
        std::string argv;
        std::string input;
    };
    std::vector<Case> cases {
        { { { "text", "  Bonjour,\r\nl’ami  " }, { "voice", "French_(France)" } }, "argv: [-v] [French_(France)] [--stdin]", "input:Bonjour,  l’ami" },
        { { { "text", "deux" }, { "voice", "-w /tmp/x" } }, "argv: [--stdin]", "input:deux" },
        { { { "text", "trois" }, { "voice", "Klingon" }, { "engine", "Mistral" } }, "argv: [--stdin]", "input:trois" },
    };
    std::string expected;
    for (auto const& c : cases) {
        ASSERT_TRUE(call("tts_play", c.args.dump()).ok);
        expected += c.argv + "\n" + c.input + "\nend\n";
    }
    EXPECT_TRUE(eventually([&] { return slurp(bin / "spoken.log") == expected; })) << slurp(bin / "spoken.log");
}

TEST_F(Speech, BlankTextsStartNothingAndLongOnesAreCut)
{
    play(" \n\t ");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(sfs::exists(bin / "spoken.log"));

    std::string text(20'000, 'a');
    play(text + "b");
    EXPECT_TRUE(eventually([&] { return slurp(bin / "spoken.log").ends_with("end\n"); }));
    EXPECT_EQ(slurp(bin / "spoken.log"), "argv: [--stdin]\ninput:" + text + "\nend\n");
}

TEST_F(Speech, AFullQueueDropsItsOldestJobAndTheRestIsSpokenInOrder)
{
    write(bin / "hold", "");
    play("occupé");
    ASSERT_TRUE(eventually([&] { return sfs::exists(bin / "speaking.pid"); }));
    for (int i = 0; i < 25; ++i)
        play("job " + std::to_string(i));
    sfs::remove(bin / "hold");
    EXPECT_TRUE(eventually([&] { return slurp(bin / "spoken.log").find("input:job 24\nend\n") != std::string::npos; }));
    std::string expected = "argv: [--stdin]\ninput:occupé\nend\n";
    for (int i = 1; i < 25; ++i)
        expected += "argv: [--stdin]\ninput:job " + std::to_string(i) + "\nend\n";
    EXPECT_EQ(slurp(bin / "spoken.log"), expected);
}

TEST_F(Speech, StopKillsThePlayingChildAndForgetsTheQueue)
{
    write(bin / "hold", "");
    play("long discours");
    play("jamais dit");
    ASSERT_TRUE(eventually([&] { return sfs::exists(bin / "speaking.pid"); }));
    auto speaking = pid_in("speaking.pid");
    ASSERT_TRUE(alive(speaking));
    ASSERT_TRUE(call("tts_stop", "{}").ok);
    EXPECT_TRUE(eventually([&] { return !alive(speaking); }));
    sfs::remove(bin / "hold");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(slurp(bin / "spoken.log").find("jamais dit"), std::string::npos);
}

TEST_F(Speech, AMistralVoiceIsFetchedPlayedAndItsFileRemovedOnStop)
{
    start_mistral();
    play("Bonjour à tous", { { "engine", " mistral " }, { "mistralVoiceId", " voix-1 " } });
    auto request = mistral_request();
    EXPECT_EQ(request["authorization"], "Bearer sk-test-secret");
    EXPECT_EQ(request["body"], (Json { { "model", "voxtral-mini-tts-2603" }, { "voice_id", "voix-1" }, { "input", "Bonjour à tous" }, { "response_format", "wav" } }));
    ASSERT_TRUE(eventually([&] { return !slurp(bin / "played.log").empty(); }));
    EXPECT_EQ(slurp(bin / "played.log"), "paplay RIFF\n");
    EXPECT_EQ(wav_files().size(), 1u);
    auto playing = pid_in("playing.pid");
    ASSERT_TRUE(call("tts_stop", "{}").ok);
    EXPECT_FALSE(alive(playing));
    EXPECT_TRUE(eventually([&] { return wav_files().empty(); }));

    auto audit = audit_lines();
    ASSERT_EQ(audit.size(), 2u);
    for (auto const& line : audit) {
        EXPECT_EQ(line["feature"], "synthese-vocale");
        EXPECT_EQ(line["method"], "POST");
        EXPECT_EQ(line["origin"], origin);
        EXPECT_EQ(line["transport"], "native-http");
    }
    EXPECT_EQ(audit[1]["phase"], "finish");
    EXPECT_EQ(audit[1]["status"], 200);
    EXPECT_EQ(slurp(root / "network-activity.jsonl").find("sk-test"), std::string::npos);
    for (auto const& w : warnings())
        EXPECT_EQ(w.find("sk-test"), std::string::npos) << w;
}

TEST_F(Speech, AStopDuringTheRequestLeavesNoSoundAndNoFile)
{
    start_mistral();
    play("lent", { { "engine", "mistral" }, { "mistralVoiceId", "slow" } });
    ASSERT_FALSE(mistral_request().is_null());
    ASSERT_TRUE(call("tts_stop", "{}").ok);
    EXPECT_TRUE(eventually([&] { return audit_lines().size() == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(sfs::exists(bin / "played.log"));
    EXPECT_TRUE(wav_files().empty());
}

TEST_F(Speech, MistralFailuresAreWarningsWithTheirTexts)
{
    start_mistral();
    auto key = temp.dot() / "mistral_api_key";
    struct Case {
        std::string voice_id;
        std::string warning;
        size_t audit_lines;
    };
    std::vector<Case> cases {
        { "  ", "[tts] moteur mistral : aucune voix clonée réglée (voice_id vide) — rien n'a été appelé", 0 },
        { "rif", "[tts] moteur mistral : réponse décodée non-WAV (3 octets) — corps : {\"audio_data\":\"UklG\"}", 2 },
        { "non-json", "[tts] moteur mistral : réponse JSON illisible : JSON invalide — corps : <html>pas du json</html>", 2 },
        { "no-audio", "[tts] moteur mistral : champ `audio_data` absent — corps : {\"audio\":\"x\"}", 2 },
        { "unauthorized", "[tts] moteur mistral : HTTP 401 — " + std::string(400, 'k') + "…(tronqué)", 2 },
    };
    for (auto const& c : cases) {
        sfs::remove(root / "network-activity.jsonl");
        play("texte", { { "engine", "mistral" }, { "mistralVoiceId", c.voice_id } });
        EXPECT_TRUE(eventually([&] { auto w = warnings(); return !w.empty() && w.back() == c.warning; })) << c.voice_id << ": " << (warnings().empty() ? "" : warnings().back());
        EXPECT_EQ(audit_lines().size(), c.audit_lines) << c.voice_id;
        if (c.audit_lines)
            mistral_request();
    }
    EXPECT_EQ(audit_lines()[1]["status"], 401);
    EXPECT_EQ(audit_lines()[1]["result"], "http-error");

    sfs::remove(root / "network-activity.jsonl");
    ::kill(stand_in, SIGTERM);
    ::waitpid(stand_in, nullptr, 0);
    stand_in = -1;
    play("texte", { { "engine", "mistral" }, { "mistralVoiceId", "v" } });
    EXPECT_TRUE(eventually([&] { auto w = warnings(); return !w.empty() && w.back().starts_with("[tts] moteur mistral : appel réseau échoué : "); }));
    auto audit = audit_lines();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1]["result"], "transport-error");
    EXPECT_EQ(audit[1]["status"], nullptr);

    write(key, " \n");
    play("texte", { { "engine", "mistral" }, { "mistralVoiceId", "v" } });
    EXPECT_TRUE(eventually([&] { auto w = warnings(); return !w.empty() && w.back() == "[tts] moteur mistral : clé Mistral vide (" + key.string() + ")"; }));
    EXPECT_TRUE(wav_files().empty());
}

TEST(SpeechText, BodyExcerpts)
{
    EXPECT_EQ(speech_body_excerpt(std::string(400, 'x')), std::string(400, 'x'));
    EXPECT_EQ(speech_body_excerpt(std::string(399, 'x') + "é"), std::string(399, 'x') + "é");
    EXPECT_EQ(speech_body_excerpt(std::string(401, 'x')), std::string(400, 'x') + "…(tronqué)");
}

} // namespace
} // namespace zv::media
