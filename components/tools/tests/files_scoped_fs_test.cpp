/*
 * Exercises file access bound to a project: reads, ranged reads, writes, listings and existence
 * checks, each called with a project key and a path. Access depends on a grant stored beforehand
 * through fs_permissions_grant, so most tests call grant_project first and those about consent
 * leave it out or do it late. Failures are compared by kind, by message or by the JSON built from
 * them. The last tests run threads against the same file to check the size limit and the creation
 * of new files under races.
 */
#include "files_temp_dirs.hpp"

#include <fs_permissions/grant_commands.hpp>
#include <tools/files/scoped_fs.hpp>

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::read_whole;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;
using Kind = ScopedFsError::Kind;

class ScopedFs : public ::testing::Test {
protected:
    TempDirs t;
    // The project's path doubles as its key, in grants and in access calls alike. It is built from
    // t, so it must stay declared after it.
    std::string key = t.project().string();
    void grant_project() { ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, key, "dir" })); }
    std::string in_proj(char const* name) { return (t.project() / name).string(); }
};

TEST_F(ScopedFs, NoProjectNeedsConsentEvenWhenSomeProjectGrantsIt)
{
    write_file(t.project() / "a.txt", "hello");
    // The grant is stored under the key, so a call that names no project cannot draw on it, even
    // for the same file.
    grant_project();
    auto refused = read_file_scoped(std::nullopt, in_proj("a.txt"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_json(),
        "{\"kind\":\"needs_consent\",\"op\":\"read\",\"path\":\"" + in_proj("a.txt") + "\"}");
    EXPECT_EQ(read_file_scoped(key, in_proj("a.txt")), "hello");
}

TEST_F(ScopedFs, WriteRefusesLineBreaksInTheNameAndWritesTheNeighbour)
{
    grant_project();
    // The third name has the break in its folder part, so the check must cover the whole path and
    // come before any folder is made; the project is still empty afterwards.
    for (char const* name : { "a\nb.txt", "a\rb.txt", "dir\r\n/x.txt" }) {
        auto refused = write_file_scoped(key, in_proj(name), "x", false, false);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind, Kind::Io);
        EXPECT_EQ(refused.error().message, "path holds a line break");
    }
    EXPECT_TRUE(fs::is_empty(t.project()));
    ASSERT_TRUE(write_file_scoped(key, in_proj("a b\tc.txt"), "x", false, false));
    EXPECT_EQ(read_whole(t.project() / "a b\tc.txt"), "x");
}

TEST_F(ScopedFs, ReadCapIsInclusive)
{
    grant_project();
    // One file of exactly the limit and one a single byte over: 5242880 bytes are read, 5242881
    // are refused. The refusal is asked for through the base64 read, so both forms share the cap.
    write_file(t.project() / "at.bin", std::string(k_scoped_read_limit, 'a'));
    write_file(t.project() / "over.bin", std::string(k_scoped_read_limit + 1, 'a'));
    EXPECT_EQ(read_file_scoped(key, in_proj("at.bin"))->size(), k_scoped_read_limit);
    auto over = read_file_scoped_b64(key, in_proj("over.bin"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_json(),
        "{\"kind\":\"too_large\",\"max_bytes\":5242880,\"path\":\"" + in_proj("over.bin")
            + "\",\"size_bytes\":5242881}");
}

TEST_F(ScopedFs, RangedReadGivesHeadAndTailOfAFileOverTheCap)
{
    grant_project();
    std::string big(k_scoped_read_limit + 100, 'm');
    big.replace(0, 4, "HEAD");
    big.replace(big.size() - 4, 4, "TAIL");
    write_file(t.project() / "big.log", big);
    auto head = read_file_scoped_range_b64(key, in_proj("big.log"), 0, 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size_bytes, big.size());
    EXPECT_EQ(head->data, "SEVBRA==");
    // 100 bytes are asked where 4 are left, and the slice simply ends with the file. An offset
    // past the end gives empty data rather than an error.
    auto tail = read_file_scoped_range_b64(key, in_proj("big.log"), big.size() - 4, 100);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->data, "VEFJTA==");
    EXPECT_EQ(read_file_scoped_range_b64(key, in_proj("big.log"), big.size() + 10, 4)->data, "");
    // The slice never grows past the whole-read cap, whatever length is asked.
    auto wide = read_file_scoped_range_b64(key, in_proj("big.log"), 0, UINT64_MAX);
    ASSERT_TRUE(wide);
    // Base64 turns every started group of 3 bytes into 4 characters: (5242880 + 2) / 3 * 4 =
    // 6990508.
    EXPECT_EQ(wide->data.size(), (k_scoped_read_limit + 2) / 3 * 4);
    // The same scope rules as the whole read.
    auto refused = read_file_scoped_range_b64(std::nullopt, in_proj("big.log"), 0, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::NeedsConsent);
    EXPECT_EQ(refused.error().op, "read");
}

TEST_F(ScopedFs, MissingFileIsNotFoundAsSentThenWritableOnceGranted)
{
    auto sent = in_proj("./sub/../new.txt");
    // No grant exists yet, and a missing file is still reported as not found instead of asking for
    // consent. The write to the same path does ask, since it would create the file.
    auto missing = read_file_scoped(key, t.project().string() + "/new.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_json(), "{\"kind\":\"not_found\",\"path\":\"" + t.project().string() + "/new.txt\"}");
    auto needs = write_file_scoped(key, in_proj("new.txt"), "x", false);
    ASSERT_FALSE(needs);
    EXPECT_EQ(needs.error().op, "write");
    // The page grants the path named by the error unchanged, and the next identical call passes.
    ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, needs.error().path, "file" }));
    ASSERT_TRUE(write_file_scoped(key, in_proj("new.txt"), "x", false));
    EXPECT_EQ(read_whole(t.project() / "new.txt"), "x");
}

TEST_F(ScopedFs, WriteCreatesMissingFoldersAndRefusesBelowAFile)
{
    grant_project();
    // "aGk=" is base64 for "hi"; the last argument asks for decoding before the write. The folders
    // a and a/b do not exist beforehand.
    ASSERT_TRUE(write_file_scoped(key, in_proj("a/b/c.txt"), "aGk=", true));
    EXPECT_EQ(read_whole(t.project() / "a/b/c.txt"), "hi");
    write_file(t.project() / "plain", "x");
    // "plain" is a file, so no folder can be made in its place; this is reported as not found, and
    // not as a plain I/O failure.
    auto under_file = write_file_scoped(key, in_proj("plain/x.txt"), "x", false);
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind, Kind::NotFound);
}

TEST_F(ScopedFs, WriteKeepsModeAndReplacesInsteadOfTruncating)
{
    grant_project();
    write_file(t.project() / "run.sh", "old");
    ::chmod((t.project() / "run.sh").c_str(), 0751);
    ASSERT_TRUE(write_file_scoped(key, in_proj("run.sh"), "new", false));
    struct stat st;
    ::stat((t.project() / "run.sh").c_str(), &st);
    // The mask drops the file type and keeps the permission bits. 0751 is a mode that a newly
    // created file would not get by default, so it must have been carried over from the old one.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(read_whole(t.project() / "run.sh"), "new");
    // Writing onto a folder fails and leaves no temporary file behind.
    fs::create_directories(t.project() / "dir");
    auto onto_dir = write_file_scoped(key, in_proj("dir"), "x", false);
    ASSERT_FALSE(onto_dir);
    EXPECT_TRUE(onto_dir.error().message.starts_with("write: "));
    // run.sh and dir are the two entries expected; a leftover temporary file would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.project()), {}), 2);
}

TEST_F(ScopedFs, DenyListBeatsFolderGrant)
{
    grant_project();
    write_file(t.project() / ".env", "SECRET=1");
    auto denied = read_file_scoped(key, in_proj(".env"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().to_json(),
        "{\"kind\":\"denied\",\"path\":\"" + in_proj(".env")
            + "\",\"reason\":\"Path classé secret/sensible (deny-list non-bypassable)\"}");
    // The probe answers false for a file that does exist, because its name is on the deny-list.
    // The empty name stands for the project folder itself.
    EXPECT_FALSE(resolve_probe_exists(in_proj(".env")));
    EXPECT_TRUE(resolve_probe_exists(in_proj("")));
}

TEST_F(ScopedFs, LinkIntoSecretIsJudgedByItsTarget)
{
    grant_project();
    write_file(t.home() / ".ssh" / "id_rsa", "key");
    // Neither the link's name nor its place is suspicious, and the folder is granted; what decides
    // is the file it leads to.
    fs::create_symlink(t.home() / ".ssh" / "id_rsa", t.project() / "harmless.txt");
    auto via_link = read_file_scoped(key, in_proj("harmless.txt"));
    ASSERT_FALSE(via_link);
    EXPECT_EQ(via_link.error().kind, Kind::Denied);
    // A dangling link pointing out of the granted folder cannot be written through.
    fs::create_symlink(t.root() / "outside.txt", t.project() / "planted.txt");
    auto planted = write_file_scoped(key, in_proj("planted.txt"), "x", false);
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error().kind, Kind::NeedsConsent);
    // The error names the link's target, so consent would be asked for the place really written
    // to, not for the link inside the project.
    EXPECT_EQ(planted.error().path, (t.root() / "outside.txt").string());
    EXPECT_FALSE(fs::exists(t.root() / "outside.txt"));
}

TEST_F(ScopedFs, BadBase64IsReportedBeforeTheAccessCheck)
{
    // This path is on the deny-list and has no grant, so an Io error proves that decoding is tried
    // first.
    auto bad = write_file_scoped(key, in_proj(".env"), "a=b=", true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::Io);
    EXPECT_TRUE(bad.error().message.starts_with("base64: ")) << bad.error().message;
    // Padding is strict: "QQ" has none, "QQ=" too little, and "Q===" holds too few digits for a
    // byte. "QR==" has the right length but sets bits that the single byte does not use. "QQ==" is
    // valid and so gets as far as the consent check.
    for (auto text : { "QQ", "QR==", "QQ=", "Q===" })
        EXPECT_EQ(write_file_scoped(key, in_proj("x"), text, true).error().kind, Kind::Io) << text;
    EXPECT_EQ(write_file_scoped(key, in_proj("x"), "QQ==", true).error().kind, Kind::NeedsConsent);
}

TEST_F(ScopedFs, ListingRowsAndFailures)
{
    grant_project();
    write_file(t.project() / "f.txt", "x");
    fs::create_directories(t.project() / "d");
    fs::create_directory_symlink(t.project() / "d", t.project() / "l");
    auto rows = read_dir_scoped(key, key);
    ASSERT_TRUE(rows);
    std::map<std::string, std::pair<bool, bool>> seen;
    for (auto const& r : *rows)
        seen[r.name] = { r.is_file, r.is_directory };
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["f.txt"], std::make_pair(true, false));
    EXPECT_EQ(seen["d"], std::make_pair(false, true));
    // A link is described as itself and not as its target, so both flags are false even though it
    // leads to a folder.
    EXPECT_EQ(seen["l"], std::make_pair(false, false));
    auto on_file = read_dir_scoped(key, in_proj("f.txt"));
    ASSERT_FALSE(on_file);
    EXPECT_TRUE(on_file.error().message.starts_with("read_dir: "));
    EXPECT_EQ(
        dir_entries_to_json({ { "a", true, false } }), "[{\"name\":\"a\",\"is_file\":true,\"is_directory\":false}]");
}

TEST_F(ScopedFs, ExistsNeedsConsentOutsideGrantsAndAnswersInside)
{
    // Without a grant even the absence of a file is not revealed: the answer is a request for
    // consent, and false comes once the folder is granted.
    auto refused = exists_scoped(key, in_proj("nope"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().op, "exists");
    grant_project();
    EXPECT_EQ(exists_scoped(key, in_proj("nope")), false);
    EXPECT_EQ(exists_scoped(key, key), true);
}

TEST_F(ScopedFs, InvalidUtf8FailsAsTextButReadsAsBase64)
{
    grant_project();
    // 0xFF and 0xFE never occur in UTF-8, so the text read must fail, while base64 carries any
    // bytes: FF FE becomes "//4=".
    write_file(t.project() / "bin", "\xff\xfe");
    auto text = read_file_scoped(key, in_proj("bin"));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message.starts_with("read: "));
    EXPECT_EQ(read_file_scoped_b64(key, in_proj("bin")), "//4=");
}

TEST_F(ScopedFs, ReadRefusesWhatIsNotARegularFileWithoutBlocking)
{
    grant_project();
    ASSERT_EQ(::mkfifo(in_proj("pipe").c_str(), 0600), 0);
    // Granted by name, so that the refusal below comes from the kind of file and not from missing
    // consent.
    ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, "/dev/zero", "file" }));
    struct Row {
        std::string target;
        std::string path;
    };
    for (auto const& row : { Row { in_proj("pipe"), in_proj("pipe") }, Row { "/dev/zero", "/dev/zero" } }) {
        // A FIFO without a writer would hold the read forever; /dev/zero would never end.
        auto text = read_file_scoped(key, row.target);
        ASSERT_FALSE(text) << row.target;
        EXPECT_EQ(text.error().to_json(),
            "{\"kind\":\"io\",\"message\":\"read: not a regular file\",\"path\":\"" + row.path + "\"}");
        EXPECT_FALSE(read_file_scoped_b64(key, row.target));
    }
}

TEST_F(ScopedFs, FileGrowingDuringTheReadNeverComesBackOverTheLimit)
{
    grant_project();
    auto path = t.project() / "growing.log";
    // Starts 4096 bytes under the limit while the writer appends 65536 at a time, so the first
    // append already takes the file over it. Reads race with that step.
    write_file(path, std::string(k_scoped_read_limit - 4096, 'a'));
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::string chunk(65536, 'b');
        while (!stop.load()) {
            out << chunk;
            out.flush();
        }
    });
    bool saw_too_large = false;
    // A read may win the race and return data, which must then fit the limit; the loop ends at the
    // first refusal. The checks in it are EXPECTs on purpose of control flow: an ASSERT would
    // return while the writer is still joinable, and destroying such a thread ends the program.
    for (int round = 0; round < 50 && !saw_too_large; ++round) {
        auto bytes = read_file_scoped_b64(key, path.string());
        if (bytes) {
            EXPECT_LE(bytes->size(), (k_scoped_read_limit + 2) / 3 * 4);
            continue;
        }
        EXPECT_EQ(bytes.error().kind, Kind::TooLarge);
        EXPECT_GT(bytes.error().size_bytes, k_scoped_read_limit);
        saw_too_large = true;
    }
    // Set before the join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_TRUE(saw_too_large);
}

TEST_F(ScopedFs, CreateNewGivesOneWinnerPerNameAndLeavesNoTemporaryFile)
{
    grant_project();
    write_file(t.project() / "taken.txt", "old");
    // The last argument asks for a new file, so a taken name is an Exists error and the old
    // content stays.
    auto kept = write_file_scoped(key, in_proj("taken.txt"), "new", false, true);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind, Kind::Exists);
    EXPECT_EQ(read_whole(t.project() / "taken.txt"), "old");

    // Racing writers of one name: exactly one file, whole, from one of them.
    std::atomic<int> won { 0 };
    std::vector<std::thread> racers;
    // Every racer writes 4096 copies of its own letter, "a" to "h", so the content tells whose
    // write it was.
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&, i] {
            if (write_file_scoped(key, in_proj("raced.txt"), std::string(4096, static_cast<char>('a' + i)), false, true))
                ++won;
        });
    for (auto& racer : racers)
        racer.join();
    EXPECT_EQ(won.load(), 1);
    auto const content = read_whole(t.project() / "raced.txt");
    // Comparing with 4096 copies of the first letter catches both a short file and a mix of two
    // writers.
    EXPECT_EQ(content, std::string(4096, content.at(0)));
    for (auto const& entry : fs::directory_iterator(t.project()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}
