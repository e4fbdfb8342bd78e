/*
 * Checks the three store instances against real files under a temporary home. instances()
 * describes each store as data, with its file names, a sample record and typed read and write
 * calls wrapped in plain functions, and most tests loop over that list, calling reset() to start
 * without a data folder. Expected messages are spelled out literally, so a change to either
 * wording table shows up here. The last two tests leave the loop to cover racing first uses and an
 * environment without a home.
 */
#include <credential_store/instances.hpp>

#include <oauth_connectors/records.hpp>
#include <oauth_kelvra/records.hpp>
#include <oauth_openai/records.hpp>

#include <zv_test/temp_home.hpp>

#include <core/fs.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace cs = zv::credential_store;

namespace {

constexpr char const* k_identifier = "com.test.zv-credentials";

// Gives an empty string when the file cannot be read, so comparisons fail instead of the helper; a
// missing file and an empty one look alike.
std::string slurp(fs::path const& path) { return zv::fs::read_file(path).value_or(""); }

// Truncates and writes in place, unlike the store's rename, so an existing file keeps its mode.
void put(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns 0 when the path is missing, which matches none of the modes the tests expect.
unsigned mode_of(fs::path const& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// What a test needs of one store instance, whatever its record.
struct Instance {
    std::string name;
    // True for the connectors. It selects the French wording in the expectations and also stands
    // for the rule that the folder is created with the key.
    bool set_b;
    std::string folder; // below the application data folder
    std::string key_file;
    std::string session_file;
    std::function<cs::CredentialStore()> make;
    // A valid record's compact JSON, and the same record as the store writes it back.
    std::string record_json;
    std::string record_without_last_field;
    // "none", "ok" or the error text of read_session with the instance's record.
    std::function<std::string(cs::CredentialStore const&, std::string const&)> read;
    std::function<zv::Result<void>(cs::CredentialStore const&, std::string const&)> write_sample;
};

// Flattens the three outcomes of a typed read into one string, so that Instance can hold the same
// function type for different records. The error is tested first because the optional exists only
// on success.
template<typename R> std::string read_outcome(cs::CredentialStore const& store, std::string const& file)
{
    auto read = store.read_session<R>(file);
    if (!read)
        return read.error().message;
    return *read ? "ok" : "none";
}

// record_json has to match byte for byte what write_sample serialises, because tests compare both
// its length and its text with the stored session. A new field in a record therefore needs a
// change in both places.
std::vector<Instance> instances()
{
    using Maker = zv::oauth_kelvra::SessionData;
    using OpenAi = zv::oauth_openai::SessionData;
    using Connector = zv::oauth_connectors::Session;
    // The order matters: the racing test takes the connectors by index 2.
    return {
        { "maker", false, "", "kelvra_session.key", "kelvra_session.bin",
            [] { return cs::maker_session_store(k_identifier); },
            R"({"refresh":"r1","expires_at":1700000000,"email":"a@b.fr","key_id":42})",
            R"({"refresh":"r1","expires_at":1700000000,"email":"a@b.fr"})", read_outcome<Maker>,
            [](auto const& s, auto const& f) {
                return s.write_session(f, Maker { "r1", 1700000000, "a@b.fr", 42 });
            } },
        { "openai", false, "", "oauth_session.key", "oauth_session.bin",
            [] { return cs::openai_session_store(k_identifier); },
            R"({"access":"at","refresh":"rt","expires_at":5,"account_id":"acc"})",
            R"({"access":"at","refresh":"rt","expires_at":5})", read_outcome<OpenAi>,
            [](auto const& s, auto const& f) {
                return s.write_session(f, OpenAi { "at", "rt", 5, "acc" });
            } },
        { "connectors", true, "connectors", "connectors.key", "graph.session",
            [] { return cs::connectors_store(k_identifier).value(); },
            R"({"access":"at","refresh":"","expires_at":9,"scopes":"Mail.Read","account":"u@x.fr"})",
            R"({"access":"at","refresh":"","expires_at":9,"scopes":"Mail.Read"})", read_outcome<Connector>,
            [](auto const& s, auto const& f) {
                return s.write_session(f, Connector { "at", "", 9, "Mail.Read", "u@x.fr" });
            } },
    };
}

} // namespace

// A new fixture, and so a new temporary home, is built for each test; within a test, reset()
// separates one instance from the next.
class CredentialStores : public ::testing::Test {
protected:
    // Declared before root, which is initialised from it; members are built in declaration order.
    zv::test::TempHome temp { "zv-credentials" };
    fs::path const root = temp.root();

    fs::path app_dir() const { return temp.data() / k_identifier; }
    fs::path dir_of(Instance const& i) const { return i.folder.empty() ? app_dir() : app_dir() / i.folder; }
    // Removes keys along with sessions, so the next write is a first use again. It also works when
    // a test has put a plain file at this path.
    void reset() { fs::remove_all(temp.data()); }
};

// Fails if read_plain asks for the key before it has looked for the session file.
TEST_F(CredentialStores, NoSessionReadsAsNoneWithoutMakingAKey)
{
    for (auto const& i : instances()) {
        reset();
        auto store = i.make();
        EXPECT_EQ(i.read(store, i.session_file), "none") << i.name;
        EXPECT_FALSE(fs::exists(dir_of(i) / i.key_file)) << i.name;
        // The account stores make the data folder on every operation; the connectors' waits for a key.
        EXPECT_EQ(fs::is_directory(dir_of(i)), !i.set_b) << i.name;
    }
}

TEST_F(CredentialStores, FirstWriteMakesAPrivateKeyAndASealedSession)
{
    for (auto const& i : instances()) {
        reset();
        auto store = i.make();
        ASSERT_TRUE(i.write_sample(store, i.session_file)) << i.name;
        auto key = dir_of(i) / i.key_file;
        auto session = dir_of(i) / i.session_file;
        EXPECT_EQ(slurp(key).size(), 32u) << i.name;
        // The 28 extra bytes are the 12-byte nonce and the 16-byte tag; GCM ciphertext is as long
        // as its text.
        EXPECT_EQ(slurp(session).size(), i.record_json.size() + 28) << i.name;
        EXPECT_EQ(mode_of(key), 0600u) << i.name;
        EXPECT_EQ(mode_of(session), 0600u) << i.name;
        // Holds for the two folder rules alike, since both create the directory with 0700.
        EXPECT_EQ(mode_of(dir_of(i)), 0700u) << i.name;
        // The record is written compactly in declared order: sealing our own text gives the same length.
        auto first = slurp(session);
        // The same record and key are used again, so any difference between the two files comes
        // from the nonce.
        ASSERT_TRUE(i.write_sample(store, i.session_file));
        auto second = slurp(session);
        // The nonce is the first 12 bytes of the file. Repeating one under the same key would
        // break the protection AES-GCM gives.
        EXPECT_NE(first.substr(0, 12), second.substr(0, 12)) << i.name << ": the nonce must be fresh";
        EXPECT_NE(first, second) << i.name;
        EXPECT_EQ(i.read(store, i.session_file), "ok") << i.name;
        // The file carries its own nonce, so earlier contents open as long as the key is
        // unchanged; the store keeps no record of which write was last.
        put(session, first);
        EXPECT_EQ(i.read(store, i.session_file), "ok") << i.name << ": an older write under the same key";
        // Reads below the record layer to compare the exact JSON text, which a parsed record would
        // not show.
        auto plain = store.read_plain(i.session_file);
        ASSERT_TRUE(plain && *plain);
        EXPECT_EQ(**plain, i.record_json) << i.name;
    }
}

// Damages a good store in one way per case and compares the whole message, then seals faulty JSON
// to reach the parser's errors.
TEST_F(CredentialStores, FailuresGiveTheInstanceWording)
{
    // Each case prepares the store (after one good write) and names the text of sets A and B.
    struct Case {
        std::string what;
        std::function<void(Instance const&, cs::CredentialStore const&, fs::path const& dir)> prepare;
        std::string a;
        std::string b;
    };
    // XOR with 1 toggles the lowest bit, so the byte is sure to change while the file keeps its
    // length. The offset must lie inside the file: 0 to 11 is the nonce, the ciphertext starts at
    // 12 and the last 16 bytes are the tag.
    auto flip = [](fs::path const& p, size_t at) {
        auto bytes = slurp(p);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        put(p, bytes);
    };
    // The sizes 27 and 28 sit on either side of k_min_sealed_size. With 27 bytes the read stops at
    // the length check; with 28 the body is empty and the tag comparison is what fails.
    Case const cases[] = {
        { "27 bytes", [](auto const& i, auto const&, auto const& d) { put(d / i.session_file, std::string(27, 'x')); },
            "session corrompue (27 bytes)", "session corrompue (27 o)" },
        { "28 bytes reach decryption",
            [](auto const& i, auto const&, auto const& d) { put(d / i.session_file, std::string(28, 'x')); },
            "decrypt (clé invalide ou fichier altéré): authentication tag mismatch",
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "31-byte key", [](auto const& i, auto const&, auto const& d) { put(d / i.key_file, std::string(31, 'k')); },
            "clé corrompue (31 bytes ≠ 32)", "clé corrompue (31 o)" },
        { "nonce bit", [&](auto const& i, auto const&, auto const& d) { flip(d / i.session_file, 3); },
            "decrypt (clé invalide ou fichier altéré): authentication tag mismatch",
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "ciphertext bit", [&](auto const& i, auto const&, auto const& d) { flip(d / i.session_file, 14); },
            "decrypt (clé invalide ou fichier altéré): authentication tag mismatch",
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "tag bit",
            [&](auto const& i, auto const&, auto const& d) {
                // The last byte of the file belongs to the tag, whatever the length of the record.
                flip(d / i.session_file, slurp(d / i.session_file).size() - 1);
            },
            "decrypt (clé invalide ou fichier altéré): authentication tag mismatch",
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "key file lost beside a session",
            [](auto const& i, auto const&, auto const& d) { fs::remove(d / i.key_file); },
            "decrypt (clé invalide ou fichier altéré): authentication tag mismatch",
            "déchiffrement (clé invalide ou fichier altéré) : authentication tag mismatch" },
        { "key file unreadable",
            [](auto const& i, auto const&, auto const& d) {
                // A directory under the key's name passes stat() and a read-only open(), then
                // fails at read(). This gives a read error that does not depend on permissions,
                // which root would bypass.
                fs::remove(d / i.key_file);
                fs::create_directory(d / i.key_file);
            },
            "read key: Is a directory", "lecture clé : Is a directory" },
        { "session unreadable",
            [](auto const& i, auto const&, auto const& d) {
                // The same method applied to the session: stat() finds something, so the outcome
                // is an error and not "none".
                fs::remove(d / i.session_file);
                fs::create_directory(d / i.session_file);
            },
            "read session: Is a directory", "lecture session : Is a directory" },
    };
    for (auto const& i : instances()) {
        auto parse = i.set_b ? std::string("session illisible : ") : std::string("parse: ");
        for (auto const& c : cases) {
            // Each case starts from an empty folder, because damage to the key or session would
            // otherwise carry over to the next one.
            reset();
            auto store = i.make();
            ASSERT_TRUE(i.write_sample(store, i.session_file));
            c.prepare(i, store, dir_of(i));
            // The case name is part of the failure text, as several cases expect the same message.
            EXPECT_EQ(i.read(store, i.session_file), i.set_b ? c.b : c.a) << i.name << " / " << c.what;
        }
        // The parse cases with the instance's own record: one field short, a field twice,
        // text after the object; white space after it and unknown fields are accepted.
        reset();
        auto store = i.make();
        // Seals the given text through write_plain, which does not look at the JSON. Decryption
        // then succeeds, and what is tested is the parser behind read_session.
        auto with_plain = [&](std::string const& json) {
            EXPECT_TRUE(store.write_plain(i.session_file, json));
            return i.read(store, i.session_file);
        };
        auto missing = with_plain(i.record_without_last_field);
        // Only the start is compared, because the missing field has a different name in each
        // record.
        EXPECT_TRUE(missing.starts_with(parse + "missing field `")) << i.name << ": " << missing;
        auto twice = i.record_json;
        // Position 1 is just after the opening brace, so the record begins {"expires_at":1, and
        // its own expires_at further on is the duplicate.
        twice.insert(1, R"("expires_at":1,)");
        EXPECT_TRUE(with_plain(twice).starts_with(parse + "duplicate field `expires_at`")) << i.name;
        EXPECT_TRUE(with_plain(i.record_json + " x").starts_with(parse + "trailing characters")) << i.name;
        EXPECT_EQ(with_plain(i.record_json + " \r\n\t"), "ok") << i.name;
        auto extra = i.record_json;
        // The unknown value nests an object and a null in an array, so the parser has to skip a
        // whole structure and not just a single token.
        extra.insert(1, R"("later":[1,{"x":null}],)");
        EXPECT_EQ(with_plain(extra), "ok") << i.name;
    }
}

// Covers both sides of the condition in key_in: a wrong length leads to replacement on write,
// while a failed decryption does not.
TEST_F(CredentialStores, AWriteSetsADamagedKeyAsideAndAWorkingKeyIsNeverReplaced)
{
    for (auto const& i : instances()) {
        // A key of the wrong length opens nothing: reading says so and changes nothing ...
        reset();
        put(dir_of(i) / i.key_file, std::string(9, 'k'));
        auto store = i.make();
        // There is no session yet, so read_plain returns before it reaches the damaged key.
        EXPECT_EQ(i.read(store, i.session_file), "none") << i.name;
        // 40 bytes pass the 28-byte minimum, so this read gets as far as the key and reports its
        // length of 9.
        put(dir_of(i) / i.session_file, std::string(40, 's'));
        EXPECT_EQ(i.read(store, i.session_file), i.set_b ? "clé corrompue (9 o)" : "clé corrompue (9 bytes ≠ 32)") << i.name;
        // The failed read must leave the key file untouched; only a write may move it.
        EXPECT_EQ(slurp(dir_of(i) / i.key_file), std::string(9, 'k')) << i.name;
        // ... then a write (after a clear, or over what it could not read) sets it aside and works.
        ASSERT_TRUE(i.write_sample(store, i.session_file)) << i.name;
        EXPECT_EQ(i.read(store, i.session_file), "ok") << i.name;
        EXPECT_EQ(slurp(dir_of(i) / i.key_file).size(), 32u) << i.name;
        // Collects the contents and not the names, since the end of the name varies. The
        // comparison below demands exactly one such file with the original nine bytes.
        std::vector<std::string> aside;
        for (auto const& entry : fs::directory_iterator(dir_of(i)))
            if (entry.path().filename().string().starts_with(i.key_file + ".damaged-"))
                aside.push_back(slurp(entry.path()));
        EXPECT_EQ(aside, std::vector<std::string> { std::string(9, 'k') }) << i.name;

        // The twin: a key of the right length that fails to open a session is kept as it is.
        reset();
        auto kept = i.make();
        ASSERT_TRUE(i.write_sample(kept, i.session_file));
        auto key = slurp(dir_of(i) / i.key_file);
        // Not a session sealed with this key, yet long enough to reach decryption if it were read.
        put(dir_of(i) / i.session_file, std::string(40, 's'));
        // A write does not open the session it replaces, so unreadable contents are no obstacle
        // and no reason to change the key.
        ASSERT_TRUE(i.write_sample(kept, i.session_file)) << i.name;
        EXPECT_EQ(slurp(dir_of(i) / i.key_file), key) << i.name;
    }
}

// Uses obstacles in the file system to make creation, replacement and removal fail in turn.
TEST_F(CredentialStores, FoldersAndFilesThatCannotBeMadeAreNamed)
{
    for (auto const& i : instances()) {
        // A plain file where the store folder's parent belongs.
        reset();
        // For the account stores the parent is the data folder itself; for the connectors it is
        // the application's folder. Creating a directory below a plain file fails with ENOTDIR in
        // both.
        put(dir_of(i).parent_path(), "not a folder");
        auto store = i.make();
        auto written = i.write_sample(store, i.session_file);
        ASSERT_FALSE(written) << i.name;
        EXPECT_EQ(written.error().message,
            i.set_b ? "dossier connecteurs : Not a directory" : "create_dir_all: Not a directory")
            << i.name;
        // A session path that is a folder with content cannot be replaced.
        reset();
        // The inner folder keeps the directory from being empty, and a file cannot be renamed over
        // a directory. The key is still made first, so the failure belongs to the session write.
        fs::create_directories(dir_of(i) / i.session_file / "inside");
        auto replaced = i.write_sample(store, i.session_file);
        ASSERT_FALSE(replaced) << i.name;
        EXPECT_TRUE(replaced.error().message.starts_with(i.set_b ? "écriture session : " : "write session: "))
            << replaced.error().message;
        // unlink() refuses a directory with EISDIR on Linux, which is not one of the errors that
        // delete_session treats as already gone.
        auto removed = store.delete_session(i.session_file);
        // Only the connectors report a removal that failed.
        EXPECT_EQ(removed.has_value(), !i.set_b) << i.name;
        if (!removed) {
            EXPECT_EQ(removed.error().message, "déconnexion : Is a directory");
        }
    }
}

// Keeping the key at logout matters because one key file serves every session in the folder, as
// with several connector providers.
TEST_F(CredentialStores, LogoutRemovesTheSessionAndKeepsTheKey)
{
    for (auto const& i : instances()) {
        reset();
        auto store = i.make();
        // Deleting what is not there succeeds in every store.
        EXPECT_TRUE(store.delete_session(i.session_file)) << i.name;
        ASSERT_TRUE(i.write_sample(store, i.session_file));
        // Compared after the logout and again after the next write, so a key removed and made anew
        // would be noticed.
        auto key = slurp(dir_of(i) / i.key_file);
        ASSERT_TRUE(store.delete_session(i.session_file)) << i.name;
        EXPECT_FALSE(fs::exists(dir_of(i) / i.session_file)) << i.name;
        EXPECT_EQ(slurp(dir_of(i) / i.key_file), key) << i.name;
        ASSERT_TRUE(i.write_sample(store, i.session_file));
        EXPECT_EQ(slurp(dir_of(i) / i.key_file), key) << i.name << ": the next login keeps the key";
        EXPECT_EQ(i.read(store, i.session_file), "ok") << i.name;
    }
}

// The data folder does not exist at the start, so creating the directory is part of the race as
// well.
TEST_F(CredentialStores, FirstUsesRacingFromSeveralStoresShareOneKey)
{
    // Separate locks stand for separate processes: only the exclusive creation keeps one key.
    auto i = instances()[2];
    constexpr int k_writers = 8;
    // Held through pointers because a mutex cannot be moved when the vector grows, and the stores
    // refer to them by address.
    std::vector<std::unique_ptr<std::mutex>> locks;
    std::vector<std::thread> threads;
    auto dir = dir_of(i);
    for (int n = 0; n < k_writers; ++n)
        locks.push_back(std::make_unique<std::mutex>());
    // The mutexes are all in place before the first thread starts, so no thread reads the vector
    // while it is being filled.
    for (int n = 0; n < k_writers; ++n) {
        threads.emplace_back([&, n] {
            // Built by hand, since connectors_store would give the stores one common static lock
            // and so remove the race.
            cs::CredentialStore store { [dir]() -> zv::Result<fs::path> { return dir; }, i.key_file, cs::k_messages_b,
                cs::FolderRule::CreatedWithKey, *locks[n] };
            // Each thread writes a session of its own, so the key file is the only file they
            // compete for.
            EXPECT_TRUE(i.write_sample(store, "p" + std::to_string(n) + ".session"));
        });
    }
    // Joined before the sessions are read and before the mutexes and the captured locals go out of
    // scope.
    for (auto& t : threads)
        t.join();
    // One store reads the eight sessions with the key now on disk. A writer that had sealed with a
    // key of its own, later discarded, would show up here as a decryption error.
    auto store = i.make();
    for (int n = 0; n < k_writers; ++n)
        EXPECT_EQ(i.read(store, "p" + std::to_string(n) + ".session"), "ok") << n;
    EXPECT_EQ(slurp(dir / i.key_file).size(), 32u);
}

// Shows when each kind of store notices a missing data folder: the connectors in the factory, the
// maker account at its first operation.
TEST_F(CredentialStores, TheConnectorFolderNeedsTheDataFolder)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    auto store = cs::connectors_store(k_identifier);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().message.starts_with("app_data_dir : ")) << store.error().message;
    // Building this store succeeds because its folder function has not run yet; the read is the
    // first to call it.
    auto maker = cs::maker_session_store(k_identifier);
    auto read = maker.read_session<zv::oauth_kelvra::SessionData>(cs::k_maker_session_file);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with("app_data_dir: ")) << read.error().message;
}
