/*
 * Checks the session listing commands by laying out documents on disk, calling each command by
 * name and comparing the JSON rows it returns. Real loopback sockets play the running slots: a row
 * counts its slot as open when something listens on `k_slot_port_base` plus the slot number.
 * Documents go either into app folders beside the data folder or into the copies folder under the
 * home. A test must take its ports before it asks for a listing and keep them until its last
 * check.
 */
#include "command_fixture.hpp"

#include <session_state/session_list.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace zv::session_state;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A loopback port held for the test: listening (an open slot) or only bound (a slot that
// refuses, and that nothing else can open meanwhile).
class SlotPort {
public:
    // Failure is not thrown but left in `ok()`: if `socket` fails, `bind` on -1 fails too, and
    // `m_ok` ends up false.
    SlotPort(uint16_t slot, bool listening)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(k_slot_port_base + slot));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // For a closed slot `listen` is skipped, so the port is taken yet connections to it are
        // refused.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0
            && (!listening || ::listen(m_fd, 8) == 0);
    }
    // The port stays held for as long as the object lives. `hold_slot` passes on a `unique_ptr`
    // instead of the object, so the descriptor is closed once.
    ~SlotPort() { ::close(m_fd); }
    bool ok() const { return m_ok; }

private:
    int m_fd { -1 };
    bool m_ok { false };
};

// A free slot of the upper range, held as asked.
std::pair<uint16_t, std::unique_ptr<SlotPort>> hold_slot(bool listening)
{
    std::mt19937 rng { std::random_device {}() };
    std::uniform_int_distribution<int> pick(20000, k_max_slot);
    // A failed attempt closes its socket before the next draw. After 100 failures the caller gets
    // slot 0 and a null pointer; it must test the pointer, because 0 is also a real slot.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto const slot = static_cast<uint16_t>(pick(rng));
        auto port = std::make_unique<SlotPort>(slot, listening);
        if (port->ok())
            return { slot, std::move(port) };
    }
    return { 0, nullptr };
}

void set_mtime(fs::path const& path, time_t seconds)
{
    timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    // A fatal assertion returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Listings : public zv::session_state::testing::CommandFixture {
protected:
    fs::path copies() { return temp.path / "home" / ".kelvra" / "ke-fix-sessions"; }
    void put_copy(std::string const& name, SessionStateDoc const& doc)
    {
        fs::create_directories(copies());
        std::ofstream(copies() / name, std::ios::binary) << write_session_state_doc(doc);
    }
    // `conv_id` must be set, since the file name is built from it: "one" becomes
    // `session_state__one.json`.
    void put_in_folder(fs::path const& folder, SessionStateDoc const& doc)
    {
        fs::create_directories(folder / "session_state");
        std::ofstream(folder / "session_state" / ("session_state__" + *doc.conv_id + ".json"), std::ios::binary)
            << write_session_state_doc(doc);
    }
    std::vector<std::string> ids(json const& rows)
    {
        std::vector<std::string> out;
        for (auto const& row : rows)
            out.push_back(row["conv_id"]);
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST(SlotNames, folder_and_branch_names)
{
    // Digits must run to the end of the name, and leading zeros are allowed, so `slot-03` is 3 but
    // `slot-3a` is nothing. In `x.slot-x.slot-2` the last marker counts. The `.dev` names give 0,
    // which is a slot, unlike `nullopt`.
    std::vector<std::pair<std::string, std::optional<uint16_t>>> const folders {
        { "com.kelvra.zentrova-desktop.slot-3", 3 },
        { "com.kelvra.zentrova-desktop.slot-03", 3 },
        { "x.slot-", std::nullopt },
        { "x.slot-3a", std::nullopt },
        { "x.slot-47663", 47663 },
        { "x.slot-47664", std::nullopt },
        { "x.slot-99999999", std::nullopt },
        { "x.slot-x.slot-2", 2 },
        { "com.kelvra.zentrova-desktop.dev", 0 },
        { "zentrova-desktop.dev", 0 },
        { "a.slot-x.zentrova-desktop.dev", 0 },
        { "com.kelvra.zentrova-desktop", std::nullopt },
    };
    for (auto const& [name, slot] : folders)
        EXPECT_EQ(slot_from_folder_name(name), slot) << name;

    struct Branch {
        std::optional<std::string> nom, sujet;
        std::optional<uint16_t> slot;
    };
    // The number directly after `is/` counts, up to a dash or the end. 70000 does not fit 16 bits
    // and gives nothing. `sujet` is consulted only when `nom` is absent: an empty `nom` still
    // hides `is/4-y`.
    for (auto const& b : std::vector<Branch> {
             { "is/12-fix-x", {}, 12 },
             { "is/12", {}, 12 },
             { "is/+5-a", {}, 5 },
             { "is/x-1", {}, std::nullopt },
             { "is/", {}, std::nullopt },
             { "is/-1", {}, std::nullopt },
             { "is/70000-a", {}, std::nullopt },
             { {}, "is/4-y", 4 },
             { "", "is/4-y", std::nullopt },
             { "fix/4", {}, std::nullopt },
         }) {
        SessionStateDoc doc;
        doc.nom = b.nom;
        doc.sujet = b.sujet;
        EXPECT_EQ(slot_from_branch_name(doc), b.slot) << b.nom.value_or("(none)") << " " << b.sujet.value_or("(none)");
    }
}

TEST_F(Listings, only_running_slots_are_listed)
{
    // The first port is already listening when the second is drawn, so the two slots cannot be the
    // same.
    auto [open_slot, open_port] = hold_slot(true);
    auto [closed_slot, closed_port] = hold_slot(false);
    ASSERT_TRUE(open_port && closed_port) << "no free loopback ports";
    fs::path const parent = data_dir().parent_path();
    auto one = fresh("one");
    auto two = fresh("two");
    two.sujet = "s";
    put_in_folder(parent / fmt::format("com.kelvra.zentrova-desktop.slot-{}", open_slot), one);
    // The extra zero and the other prefix still name the open slot, so two folders feed the same
    // slot number.
    put_in_folder(parent / fmt::format("other.slot-0{}", open_slot), two);
    put_in_folder(parent / fmt::format("com.kelvra.zentrova-desktop.slot-{}", closed_slot), fresh("closed"));
    put_in_folder(parent / "com.kelvra.zentrova-desktop", fresh("unslotted"));
    {
        std::ofstream(
            parent / fmt::format("com.kelvra.zentrova-desktop.slot-{}", open_slot) / "session_state" / "notes.txt")
            << "x";
    }

    auto rows = reply("session_state_list_all", json::object());
    Strings listed = ids(rows);
    // Sorted because the two documents sit in different folders and the test relies on no order
    // between them.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Strings { "one", "two" }));
    for (auto const& row : rows) {
        EXPECT_EQ(row["slot"], open_slot);
        EXPECT_EQ(row["slot_open"], true);
    }
    // The raw text is compared because parsed JSON would hide the field order: the slot fields
    // come before those of the document. Doubled braces are how `fmt` writes a single one.
    EXPECT_TRUE(
        call("session_state_list_all", "{}")
            .payload.starts_with(fmt::format(R"([{{"slot":{},"slot_open":true,"schema_version":12,)", open_slot)));

    // The development build answers on the base port.
    SlotPort dev(0, true);
    // Another program may already hold the base port; this part is then skipped instead of failing
    // the test.
    if (dev.ok()) {
        put_in_folder(parent / "com.kelvra.zentrova-desktop.dev", fresh("dev"));
        auto with_dev = ids(reply("session_state_list_all", json::object()));
        EXPECT_NE(std::find(with_dev.begin(), with_dev.end(), "dev"), with_dev.end());
    }
}

TEST_F(Listings, copies_for_ids_in_the_order_asked)
{
    auto [open_slot, open_port] = hold_slot(true);
    ASSERT_TRUE(open_port);
    auto a = fresh("a");
    // A copy has no app folder to name its slot, so the slot comes from the branch name in the
    // document.
    a.nom = fmt::format("is/{}-fix-x", open_slot);
    put_copy("abcdef12.json", a);
    auto b = fresh("b");
    b.nom = "is/x-1";
    put_copy("12345678.json", b);
    {
        std::ofstream(copies() / "0000aaaa.json") << "{broken";
    }

    // Ids are trimmed and lowercased, so the first and third both find `abcdef12.json`, and a
    // repeated id repeats its row. The last four give no row: seven characters, letters beyond
    // hex, a broken file and no file.
    auto rows = reply("session_state_list_for_ids",
        { { "id8s", { " ABCDEF12 ", "12345678", "abcdef12", "abcdef1", "abcdefgh", "0000aaaa", "99999999" } } });
    EXPECT_EQ(ids(rows), (Strings { "a", "b", "a" }));
    EXPECT_EQ(rows[0]["slot"], open_slot);
    EXPECT_EQ(rows[0]["slot_open"], true);
    EXPECT_EQ(rows[1]["slot"], nullptr);
    EXPECT_EQ(rows[1]["slot_open"], false);
    EXPECT_EQ(reply("session_state_list_for_ids", { { "id8s", json::array() } }), json::array());
    // An empty list is a valid request, but leaving out `id8s` is an error.
    EXPECT_FALSE(call("session_state_list_for_ids", "{}").ok);
}

TEST_F(Listings, recent_done_copies_within_the_hour)
{
    time_t const now = ::time(nullptr);
    // `age` is in seconds before now, so a negative one puts the file in the future. `name` serves
    // as both file name and `conv_id`.
    struct Copy {
        std::string name;
        std::optional<std::string> done_title;
        std::string updated_at;
        time_t age;
    };
    // Three should remain. 10000002 leads by its later `updated_at`, although its file is the
    // oldest of them. The others drop out in turn for being 3700 seconds old, dated ahead, without
    // a title, with a blank title, and not `.json`.
    std::vector<Copy> const copies_made {
        { "10000001.json", "Fin", "2026-01-01T00:00:02Z", 60 },
        { "10000002.json", "Fin", "2026-01-01T00:00:09Z", 3500 },
        { "10000003.json", "Fin", "2026-01-01T00:00:02Z", 10 },
        { "10000004.json", "Fin", "2026-01-01T00:00:05Z", 3700 },
        { "10000005.json", "Fin", "2026-01-01T00:00:05Z", -120 },
        { "10000006.json", std::nullopt, "2026-01-01T00:00:05Z", 10 },
        { "10000007.json", "  ", "2026-01-01T00:00:05Z", 10 },
        { "10000008.txt", "Fin", "2026-01-01T00:00:05Z", 10 },
    };
    for (auto const& c : copies_made) {
        auto doc = fresh(c.name);
        doc.done_title = c.done_title;
        doc.updated_at = c.updated_at;
        doc.nom = "is/7-x";
        put_copy(c.name, doc);
        // This must follow the write, which sets the modification time to the present.
        set_mtime(copies() / c.name, now - c.age);
    }
    // Equal `updated_at` keep the directory's order.
    Strings ties;
    // Read only once all copies exist, since adding a file can change the order of the directory.
    for (auto const& entry : fs::directory_iterator(copies())) {
        auto name = entry.path().filename().string();
        if (name == "10000001.json" || name == "10000003.json")
            ties.push_back(name);
    }
    auto rows = reply("session_state_list_recent_done", json::object());
    EXPECT_EQ(ids(rows), (Strings { "10000002.json", ties[0], ties[1] }));
    for (auto const& row : rows) {
        EXPECT_EQ(row["slot"], 7);
        EXPECT_EQ(row["slot_open"], false);
    }

    // The bound itself, to the second.
    auto const at = std::chrono::system_clock::from_time_t(now);
    // The function is called directly with a fixed `at`, so time spent in the test cannot shift
    // the limit: 3600 seconds is still listed, 3601 is not.
    for (auto const& [age, listed] : { std::pair { 3600, true }, std::pair { 3601, false } }) {
        set_mtime(copies() / "10000004.json", now - age);
        auto recent = list_recent_done_copies(temp.path / "home", at);
        bool const found
            = std::any_of(recent.begin(), recent.end(), [](auto const& r) { return r.doc.conv_id == "10000004.json"; });
        EXPECT_EQ(found, listed) << age;
    }
}

TEST_F(Listings, no_home_and_no_copies_give_empty_lists)
{
    // No copy was written here, so the folder these commands read does not exist; that counts as
    // empty, not as an error.
    EXPECT_EQ(reply("session_state_list_recent_done", json::object()), json::array());
    EXPECT_EQ(reply("session_state_list_for_ids", { { "id8s", { "abcdef12" } } }), json::array());
    EXPECT_TRUE(list_recent_done_copies(temp.path / "nowhere", std::chrono::system_clock::now()).empty());
}

} // namespace
