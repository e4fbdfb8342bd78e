/*
 * Logs through spdlog's default logger and checks the two places a message can land: standard
 * error, and the `native_log` records of a park event file under a temporary home. The fixture
 * installs the layer before each test. The tests then capture standard error around their log
 * calls and read the journal back from disk, so they see what was really written.
 */
#include <app/hooks.hpp>

#include <core/fs.hpp>
#include <zv_test/temp_home.hpp>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <unistd.h>

using nlohmann::json;

namespace {

class LogLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        zv::app::install_park_log_layer();
    }

    // The `native_log` park events written so far.
    std::vector<json> native_logs() const
    {
        // Rereads the whole journal on each call, so results are cumulative within a test. A file
        // that does not exist yet gives an empty list, because the first getline fails.
        std::vector<json> out;
        std::ifstream in(m_home / ".kelvra" / "park-events.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto record = json::parse(line);
            if (record.value("event", "") == "native_log")
                out.push_back(record["detail"]);
        }
        return out;
    }

    zv::test::TempHome m_temp { "zv-log" };
    // Initialised from `m_temp`, so it must stay declared after it.
    std::filesystem::path const m_home = m_temp.home();
};

struct FilterCase {
    char const* target;
    spdlog::level::level_enum level;
    bool on_stderr;
    char const* journal_level; // null: no park event
};

} // namespace

TEST_F(LogLayer, PassesOwnInfoAndEveryWarningAndKeepsOnlyWarningsAndErrors)
{
    // Info passes for the application's own target but not for "soup", while a warning from "soup"
    // passes and is also journalled.
    FilterCase const cases[] = {
        { "zentrova_desktop_lib::window_mgmt", spdlog::level::info, true, nullptr },
        { "soup", spdlog::level::info, false, nullptr },
        { "zentrova_desktop_lib", spdlog::level::debug, false, nullptr },
        { "zentrova_desktop_lib", spdlog::level::trace, false, nullptr },
        { "soup", spdlog::level::warn, true, "WARN" },
        { "zentrova_desktop_conversations::fts", spdlog::level::err, true, "ERROR" },
    };
    for (auto const& c : cases) {
        // The rows share one journal, so each is judged by how much it grew.
        auto before = native_logs().size();
        // The clone keeps the installed sinks and only changes the logger name, which is recorded
        // as the target.
        auto logger = spdlog::default_logger()->clone(c.target);
        // Opens the logger's own level fully, so the debug and trace rows are not dropped before
        // reaching the sinks.
        logger->set_level(spdlog::level::trace);
        std::string const text = std::string("[essai] message de ") + c.target;
        ::testing::internal::CaptureStderr();
        logger->log(c.level, "{}", text);
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.on_stderr ? text + "\n" : "") << c.target << " " << c.level;
        auto logs = native_logs();
        if (!c.journal_level) {
            EXPECT_EQ(logs.size(), before) << c.target << " " << c.level;
            continue;
        }
        // Fatal on mismatch, since `back()` on an empty vector would be undefined.
        ASSERT_EQ(logs.size(), before + 1) << c.target;
        EXPECT_EQ(logs.back()["level"], c.journal_level);
        EXPECT_EQ(logs.back()["target"], c.target);
        EXPECT_EQ(logs.back()["message"], text);
    }
}

TEST_F(LogLayer, RecordsUnknownSourceAsNullAndAKnownOneAsItIs)
{
    ::testing::internal::CaptureStderr();
    spdlog::default_logger()->error("[essai] sans source");
    spdlog::default_logger()->log(spdlog::source_loc { "src/app/setup.cpp", 42, "setup" }, spdlog::level::warn, "[essai] avec source");
    ::testing::internal::GetCapturedStderr();
    auto logs = native_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0]["file"].is_null());
    EXPECT_TRUE(logs[0]["line"].is_null());
    EXPECT_EQ(logs[1]["file"], "src/app/setup.cpp");
    EXPECT_EQ(logs[1]["line"], 42);
}

TEST_F(LogLayer, CutsTheStoredMessageAtFourHundredCharactersNotBytes)
{
    // 300 characters but 600 bytes in UTF-8: a cut at 400 bytes would shorten it, a cut at 400
    // characters must not.
    std::string two_bytes;
    for (int i = 0; i < 300; ++i)
        two_bytes += "é";
    // The last row has 399 + 2 = 401 characters, so one "é" survives and the ellipsis comes on top
    // of the 400 kept.
    struct {
        std::string message;
        std::string stored;
    } const cases[] = {
        { std::string(400, 'a'), std::string(400, 'a') },
        { std::string(401, 'a'), std::string(400, 'a') + "\u2026" },
        { two_bytes, two_bytes },
        { std::string(399, 'a') + "éé", std::string(399, 'a') + "é\u2026" },
    };
    ::testing::internal::CaptureStderr();
    for (auto const& c : cases)
        spdlog::default_logger()->warn("{}", c.message);
    auto err = ::testing::internal::GetCapturedStderr();
    // The standard error line is never cut.
    EXPECT_NE(err.find(std::string(401, 'a') + "\n"), std::string::npos);
    auto logs = native_logs();
    ASSERT_EQ(logs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(logs[i]["message"], cases[i].stored) << i;
}

TEST_F(LogLayer, LeavesTheFirstSubscriberInForceWhenInstalledAgain)
{
    auto first = spdlog::default_logger();
    zv::app::install_park_log_layer();
    // Compares shared pointers, so an equal but newly built logger would fail.
    EXPECT_EQ(spdlog::default_logger(), first);
}
