/*
 * Exercises the saving, loading, listing and forgetting of sealed connections against real files
 * in a temporary directory that each test creates and removes. The fixture gives every test a data
 * folder that does not exist yet, so the first write has to create both folder and key. Tests
 * either go through the store's own functions, or place bytes directly on disk to reach states a
 * normal save would not produce. A sealed file can only be opened with the key it was sealed
 * under, so the order in which keys and files are written, replaced or removed decides what each
 * load returns.
 */
#include <db/store.hpp>

#include <credential_store/store.hpp>

#include <core/fs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zv::db;

namespace {

// A missing or unreadable file reads as an empty string, so the size checks fail on it instead of
// crashing.
std::string slurp(fs::path const& path) { return zv::fs::read_file(path).value_or(""); }

// Writes raw bytes without any sealing, replacing what was there. The temporary stream closes at
// the end of its statement, so the bytes are on disk before the next read.
void put(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The mask drops the file type bits and keeps the permissions. A path that cannot be examined
// gives 0, which matches none of the expected modes.
unsigned mode_of(fs::path const& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Seals any plain text under the folder's key, in the layout the store reads.
std::string seal_plain(fs::path const& folder, std::string const& id, std::string const& plain)
{
    // Shared by all calls of this function, but out of reach of save_conn, so it does not order a
    // call here against a save on another thread.
    static std::mutex lock;
    // The key file name has to be the one the store itself uses, or load_conn would look for
    // another key and fail to open the result.
    zv::credential_store::CredentialStore sealer { [folder]() -> zv::Result<fs::path> { return folder; },
        "databases.key", zv::credential_store::k_messages_b, zv::credential_store::FolderRule::CreatedWithKey, lock };
    // The text is written as given, so malformed or incomplete JSON can reach a sealed file.
    auto sealed = sealer.write_plain(id + ".conn", plain);
    return sealed ? "ok" : sealed.error().message;
}

// Fields are set by position, so their order must follow Connection's declaration. The privileged
// flag is left out and shows up as false in the expected texts.
Connection sample(std::string id)
{
    return { std::move(id), Kind::postgres, "db.example.org", 5433, "shop", "ana", "s3cret", TlsMode::require };
}

class ConnectionStore : public ::testing::Test {
protected:
    fs::path root;
    fs::path folder;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "zv-dbstore-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        folder = root / "data" / "databases";
    }
    void TearDown() override { fs::remove_all(root); }
    // Flattens the two-level result: an error gives its message, a successful load without a
    // connection gives "none", and a found one gives "ok".
    std::string load_text(std::string const& id)
    {
        auto loaded = load_conn(folder, id);
        if (!loaded)
            return loaded.error().message;
        return *loaded ? "ok" : "none";
    }
};

} // namespace

TEST_F(ConnectionStore, AnEmptyStoreListsNothingAndTheFirstSaveMakesItPrivate)
{
    auto listing = list_conns(folder);
    EXPECT_TRUE(listing.connections.empty());
    EXPECT_TRUE(listing.unreadable.empty());
    EXPECT_EQ(load_text("prod"), "none");
    // Forgetting an unknown id succeeds, and neither it nor the reads before it create the folder.
    EXPECT_TRUE(forget_conn(folder, "prod"));
    EXPECT_FALSE(fs::exists(folder));

    ASSERT_TRUE(save_conn(folder, sample("prod")));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "databases.key"), 0600u);
    EXPECT_EQ(mode_of(folder / "prod.conn"), 0600u);
    EXPECT_EQ(slurp(folder / "databases.key").size(), 32u);
    // The id is absent from the stored text; it is carried by the file name alone.
    EXPECT_EQ(stored_plaintext(sample("prod")),
        R"({"kind":"postgres","host":"db.example.org","port":5433,"database":"shop","user":"ana","password":"s3cret","tls":"require","privileged_confirmed":false})");
    auto first = slurp(folder / "prod.conn");
    // Sealing adds 28 bytes: 12 at the front, which differ between two saves of the same
    // connection, and 16 more, the usual size of an authentication tag.
    EXPECT_EQ(first.size(), stored_plaintext(sample("prod")).size() + 28);
    ASSERT_TRUE(save_conn(folder, sample("prod")));
    EXPECT_NE(first.substr(0, 12), slurp(folder / "prod.conn").substr(0, 12));

    auto loaded = require_conn(folder, "prod");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->id, "prod");
    EXPECT_EQ(loaded->host, "db.example.org");
    EXPECT_EQ(loaded->password, "s3cret");
    EXPECT_EQ(loaded->tls, TlsMode::require);
    EXPECT_TRUE(forget_conn(folder, "prod"));
    EXPECT_FALSE(fs::exists(folder / "prod.conn"));
    // Forgetting the last connection keeps the key.
    EXPECT_TRUE(fs::exists(folder / "databases.key"));
    EXPECT_EQ(
        require_conn(folder, "prod").error().message, "connexion « prod » inconnue : l'enregistrer dans Réglages");
}

TEST_F(ConnectionStore, IdsAreShortLowerCaseNames)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // The length limit lies between 40 and 41 characters. Since an id becomes a file name,
    // refusing dots and slashes also keeps "../x" from naming a path outside the folder.
    Case const cases[] = {
        { std::string(40, 'a'), true },
        { std::string(41, 'a'), false },
        { "", false },
        { "ventes-2024_b", true },
        { "ventes.2024", false },
        { "Ventes", false },
        { "a b", false },
        { "../x", false },
    };
    for (auto const& c : cases) {
        auto checked = validate_conn_id(c.id);
        EXPECT_EQ(checked.has_value(), c.valid) << c.id;
        if (!checked) {
            EXPECT_EQ(checked.error().message, "nom de connexion invalide « " + c.id + " » : a-z, 0-9, - ou _");
        }
    }
}

TEST_F(ConnectionStore, StoredTextsAreReadStrictly)
{
    // Each plain text is sealed under the store's key through a save, then read back.
    struct Case {
        std::string plain;
        std::string expected; // "ok:<kind>/<tls>" or the message's start
    };
    // A missing kind reads as postgres and a missing tls as verify, while a missing port is an
    // error. Unknown fields and trailing white space are accepted, but other trailing text is not.
    // Port 70000 exceeds the 16-bit maximum of 65535.
    Case const cases[] = {
        { R"({"host":"h","port":1,"database":"d","user":"u","password":"p"})", "ok:postgres/verify" },
        { R"({"kind":{"databricks":null},"host":"h","port":1,"database":"d","user":"u","password":"p","tls":"disable"})",
            "ok:databricks/disable" },
        { R"({"host":"h","port":1,"database":"d","user":"u","password":"p","extra":[1]} )"
          "\r\n",
            "ok:postgres/verify" },
        { R"({"host":"h","database":"d","user":"u","password":"p"})", "connexion illisible : missing field `port`" },
        { R"({"host":"h","host":"i","port":1,"database":"d","user":"u","password":"p"})",
            "connexion illisible : duplicate field `host`" },
        { R"({"kind":"Postgres","host":"h","port":1,"database":"d","user":"u","password":"p"})",
            "connexion illisible : unknown variant `Postgres`, expected `postgres` or `databricks`" },
        { R"({"host":"h","port":70000,"database":"d","user":"u","password":"p"})",
            "connexion illisible : invalid value: integer `70000`, expected u16" },
        { R"({"host":"h","port":1,"database":"d","user":"u","password":"p"} x)",
            "connexion illisible : trailing characters" },
    };
    for (auto const& c : cases) {
        // Each case starts without folder or key, so nothing carries over from the one before.
        fs::remove_all(root / "data");
        ASSERT_EQ(seal_plain(folder, "x", c.plain), "ok");
        auto loaded = load_conn(folder, "x");
        std::string got = !loaded ? loaded.error().message
            : *loaded ? std::string("ok:") + ((*loaded)->kind == Kind::postgres ? "postgres" : "databricks") + "/"
                + ((*loaded)->tls == TlsMode::verify         ? "verify"
                        : (*loaded)->tls == TlsMode::require ? "require"
                                                             : "disable")
                      : "none";
        // Only the start is compared, so a message may go on with further detail.
        EXPECT_TRUE(got.starts_with(c.expected)) << c.plain << " gave " << got;
    }
}

TEST_F(ConnectionStore, DamagedFilesAreReportedAndListingGoesOn)
{
    ASSERT_TRUE(save_conn(folder, sample("good")));
    auto good = slurp(folder / "good.conn");
    struct Case {
        std::string what;
        std::string bytes;
        std::string expected;
    };
    std::string flipped = good;
    // Byte 20 lies after the 12 leading bytes and well before the last 16, so the single flipped
    // bit falls in the encrypted text.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x10);
    // 27 bytes is one short of the sealing overhead and is refused by length. 28 bytes passes that
    // check with an empty text and fails at authentication instead.
    Case const cases[] = {
        { "27 bytes", std::string(27, 'x'), "connexion corrompue (27 o)" },
        { "28 bytes", std::string(28, 'x'),
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "one bit", flipped, "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
    };
    for (auto const& c : cases) {
        put(folder / "bad.conn", c.bytes);
        EXPECT_EQ(load_text("bad"), c.expected) << c.what;
    }
    // A .conn file with an invalid id is reported, whereas prod.CONN and notes.txt are passed over
    // silently. The copies of good open under their new names, as the sealed bytes are not tied to
    // an id.
    put(folder / "Prod.conn", good);
    put(folder / "prod.CONN", good);
    put(folder / "notes.txt", "x");
    put(folder / "a_1.conn", good);
    put(folder / "a-1.conn", good);
    auto listing = list_conns(folder);
    std::vector<std::string> ids;
    for (auto const& s : listing.connections)
        ids.push_back(s.id);
    // The order is by byte value: '-' (0x2D) comes before '_' (0x5F), and below 'P' (0x50) comes
    // before 'b' (0x62).
    EXPECT_EQ(ids, (std::vector<std::string> { "a-1", "a_1", "good" }));
    ASSERT_EQ(listing.unreadable.size(), 2u);
    EXPECT_EQ(listing.unreadable[0], "Prod : nom de connexion invalide « Prod » : a-z, 0-9, - ou _");
    // bad.conn still holds the last case of the loop, the flipped bit.
    EXPECT_EQ(
        listing.unreadable[1], "bad : déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch");
}

TEST_F(ConnectionStore, AKeyOfAnotherLengthStopsLoadsUntilASaveSetsItAsideAndALostKeyOrphansTheFiles)
{
    ASSERT_TRUE(save_conn(folder, sample("prod")));
    auto key = slurp(folder / "databases.key");
    // One byte either side of the 32-byte key length. The load reports the key and leaves it in
    // place; only the save replaces it.
    for (size_t length : { 31u, 33u }) {
        put(folder / "databases.key", std::string(length, 'k'));
        auto expected = "clé corrompue (" + std::to_string(length) + " o)";
        EXPECT_EQ(load_text("prod"), expected);
        // The damaged key opens nothing: a save sets it aside under a new key.
        ASSERT_TRUE(save_conn(folder, sample("other")));
        EXPECT_EQ(load_text("other"), "ok");
        EXPECT_EQ(slurp(folder / "databases.key").size(), 32u);
    }
    fs::remove(folder / "databases.key");
    // With no key at all, a load creates a fresh one, unlike with a key of the wrong length. prod
    // was sealed under the first key, so it fails authentication.
    EXPECT_EQ(load_text("prod"), "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch");
    EXPECT_EQ(slurp(folder / "databases.key").size(), 32u);
    EXPECT_NE(slurp(folder / "databases.key"), key);
    EXPECT_TRUE(fs::exists(folder / "prod.conn")) << "nothing is deleted";
}

TEST_F(ConnectionStore, TwoFirstSavesAtOnceLeaveOneKeyAndTwoReadableFiles)
{
    for (int round = 0; round < 20; ++round) {
        // Removing the folder makes both threads compete to create the key again in every round.
        fs::remove_all(root / "data");
        std::thread a([&] { EXPECT_TRUE(save_conn(folder, sample("one"))); });
        std::thread b([&] { EXPECT_EQ(seal_plain(folder, "two", stored_plaintext(sample("two"))), "ok"); });
        a.join();
        b.join();
        // Both loads use the one key left on disk, so if each thread had sealed under its own key,
        // one of them would fail.
        EXPECT_EQ(load_text("one"), "ok") << round;
        EXPECT_EQ(load_text("two"), "ok") << round;
    }
}

TEST_F(ConnectionStore, SummariesCarryNoPassword)
{
    ASSERT_TRUE(save_conn(folder, sample("prod")));
    auto listing = list_conns(folder);
    ASSERT_EQ(listing.connections.size(), 1u);
    auto text = zv::json::to_text(listing.connections[0]);
    // The exact comparison would reveal any added field. Unlike the stored text, a summary
    // includes the id and omits the password.
    EXPECT_EQ(text,
        R"({"id":"prod","kind":"postgres","host":"db.example.org","port":5433,"database":"shop","user":"ana","tls":"require","privileged_confirmed":false})");
}
