#include <telemetry/network_audit_event.hpp>
#include <telemetry/network_audit_snapshot.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zv;
using namespace zv::telemetry;
namespace fs = std::filesystem;

namespace {

std::string line(int n)
{
    return R"({"timestamp_utc":"t","correlation_id":"c-)" + std::to_string(n)
        + R"(","phase":"attempt","transport":"web-fetch","feature":"f","origin":"https://h","status":200})";
}

class Journal : public ::testing::Test {
protected:
    fs::path journal() const { return m_dir / "network-activity.jsonl"; }
    void write(fs::path const& path, int from, int count, std::string const& extra = "")
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = from; i < from + count; ++i)
            out << line(i) << "\n";
        out << extra;
    }
    std::vector<std::string> ids(NetworkAuditSnapshot const& s)
    {
        std::vector<std::string> out;
        for (auto const& e : s.events)
            out.push_back(e.correlation_id);
        return out;
    }

    zv::test::TempDir m_temp { "zv-net-audit" };
    fs::path const m_dir = m_temp.path();
};

} // namespace

TEST_F(Journal, SnapshotKeepsTheLatestThousandNewestFirst)
{
    write(journal(), 0, 1500);
    auto s = network_audit_snapshot(journal());
    ASSERT_EQ(s.events.size(), 1000u);
    EXPECT_EQ(s.events.front().correlation_id, "c-1499");
    EXPECT_EQ(s.events.back().correlation_id, "c-500");
}

TEST_F(Journal, RotatedGenerationComesBeforeTheCurrentOne)
{
    // 800 rotated and 300 current: the limit of 1000 keeps the last 700 rotated ones.
    write(m_dir / "network-activity.jsonl.1", 0, 800);
    write(journal(), 800, 300);
    auto s = network_audit_snapshot(journal());
    ASSERT_EQ(s.events.size(), 1000u);
    EXPECT_EQ(s.events.front().correlation_id, "c-1099");
    EXPECT_EQ(s.events[299].correlation_id, "c-800");
    EXPECT_EQ(s.events.back().correlation_id, "c-100");
}

TEST_F(Journal, UnreadableLinesAreSkippedAndMissingFilesGiveNothing)
{
    auto empty = network_audit_snapshot(journal());
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.coverage.size(), 8u);
    EXPECT_TRUE(json::to_text(empty).starts_with(R"({"events":[],"retained_max_bytes":2000000,"recent_max_events":1000,"coverage":[{"transport":"fetch WebView","level":"instrumenté",)"));

    std::string extra = "{}\n"
                        R"({"timestamp_utc":"t","correlation_id":"no-origin","phase":"p","transport":"t","feature":"f"})" "\n"
                        R"({"timestamp_utc":"t","correlation_id":"big","phase":"p","transport":"t","feature":"f","origin":"o","status":70000})" "\n"
                        R"({"timestamp_utc":"t","correlation_id":"nul","phase":"p","transport":"t","feature":"f","origin":"o","status":null,"x":1})" "  \n"
                        R"(["t","ten","p","t","f","o",null,null,null,null])" "\n"
                        R"(["t","eleven","p","t","f","o",null,null,null,null,null])" "\r\n"
                        R"({"timestamp_utc":"t","correlation_id":"tail","phase":"p","transport":"t","feature":"f","origin":"o"} x)" "\n"
                        "\xff\xfe\n" + line(99) + "\n";
    write(journal(), 0, 1, extra);
    auto s = network_audit_snapshot(journal());
    std::vector<std::string> expected { "eleven", "nul", "c-0" };
    EXPECT_EQ(ids(s), expected);
    EXPECT_FALSE(s.events[1].status);
}

TEST(NetworkAuditEvent, JournalLineHasElevenKeysAndReadsBack)
{
    NetworkAuditEvent e { "t", "c", "p", "web-fetch", "f", "https://h", "GET", std::nullopt, 200, 15, std::nullopt };
    auto text = serialize_network_audit_event(e);
    EXPECT_EQ(text, R"({"timestamp_utc":"t","correlation_id":"c","phase":"p","transport":"web-fetch","feature":"f","origin":"https://h","method":"GET","result":null,"status":200,"duration_ms":15,"retry":null})");
    auto back = read_network_audit_line(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialize_network_audit_event(*back), text);
    EXPECT_TRUE(validate_network_audit_event(e));
    EXPECT_EQ(network_audit_coverage()[6].level, "hors couverture");
    EXPECT_EQ(std::string(k_network_audit_disclaimer).substr(0, 17), "Ce journal montre");
}
