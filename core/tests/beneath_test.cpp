#include <core/beneath.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using zv::fs::FdResult;

struct Tree {
    stdfs::path root;
    stdfs::path outside;
    zv::fs::UniqueFd root_fd;

    Tree()
    {
        char tmpl[] = "/tmp/zv-beneath-XXXXXX";
        stdfs::path base = ::mkdtemp(tmpl);
        root = base / "root";
        outside = base / "outside";
        stdfs::create_directories(root / "a" / "b");
        stdfs::create_directories(outside / "b");
        write(root / "a" / "b" / "f.txt", "inside");
        write(outside / "b" / "f.txt", "outside");
        stdfs::create_directory_symlink(outside, root / "link");
        stdfs::create_symlink(outside / "b" / "f.txt", root / "a" / "flink");
        root_fd = zv::fs::UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ~Tree() { stdfs::remove_all(root.parent_path()); }

    static void write(stdfs::path const& p, std::string const& text) { std::ofstream(p) << text; }
    static std::string read(int fd)
    {
        std::string out(64, '\0');
        auto n = ::pread(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
};

using Opener = std::function<FdResult(int, stdfs::path const&, int, mode_t)>;

struct Road {
    char const* name;
    Opener open;
};

class BothRoads : public ::testing::TestWithParam<Road> { };

// The same cases hold on kernels with openat2 and on the walk that stands in for it.
TEST_P(BothRoads, reaches_only_what_lies_beneath_without_a_link)
{
    Tree t;
    struct Case {
        char const* path;
        int expected_errno; // 0: opened
    } const cases[] = {
        { "a/b/f.txt", 0 },
        { "./a/b/f.txt", 0 },
        { "link/b/f.txt", ELOOP }, // a folder swapped for a link
        { "a/flink", ELOOP }, // the last name is a link
        { "a/../a/b/f.txt", EXDEV },
        { "a/missing/f.txt", ENOENT },
        { "a/b/f.txt/x", ENOTDIR },
    };
    for (auto const& c : cases) {
        auto fd = GetParam().open(t.root_fd.get(), c.path, O_RDONLY, 0);
        if (c.expected_errno == 0) {
            ASSERT_TRUE(fd) << c.path << ": " << std::strerror(fd.error());
            EXPECT_EQ(Tree::read(fd->get()), "inside") << c.path;
        } else {
            ASSERT_FALSE(fd) << c.path;
            EXPECT_EQ(fd.error(), c.expected_errno) << c.path;
        }
    }
    EXPECT_FALSE(GetParam().open(t.root_fd.get(), t.root / "a/b/f.txt", O_RDONLY, 0)) << "absolute paths are refused";
}

INSTANTIATE_TEST_SUITE_P(Roads, BothRoads,
    ::testing::Values(Road { "openat2", zv::fs::open_beneath }, Road { "walk", zv::fs::open_beneath_walk }),
    [](auto const& info) { return std::string(info.param.name) == "openat2" ? "openat2" : "walk"; });

TEST(OpenDirBeneath, makes_missing_folders_inside_and_never_through_a_link)
{
    Tree t;
    auto made = zv::fs::open_dir_beneath(t.root_fd.get(), "a/new/deeper", true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(stdfs::is_directory(t.root / "a" / "new" / "deeper"));

    auto through_link = zv::fs::open_dir_beneath(t.root_fd.get(), "link/fresh", true);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), ELOOP);
    EXPECT_FALSE(stdfs::exists(t.outside / "fresh"));

    auto without_create = zv::fs::open_dir_beneath(t.root_fd.get(), "a/other", false);
    ASSERT_FALSE(without_create);
    EXPECT_EQ(without_create.error(), ENOENT);
}

TEST(OpenNofollow, an_absolute_canonical_path_opens_and_a_link_in_it_is_met)
{
    Tree t;
    auto plain = zv::fs::open_nofollow(t.root / "a" / "b" / "f.txt", O_RDONLY);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Tree::read(plain->get()), "inside");
    auto linked = zv::fs::open_nofollow(t.root / "link" / "b" / "f.txt", O_RDONLY);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), ELOOP);
    EXPECT_FALSE(zv::fs::open_nofollow("relative/path", O_RDONLY));
}

TEST(StatNofollow, reports_what_the_path_names_and_meets_a_link_anywhere_on_it)
{
    Tree t;
    auto file = zv::fs::stat_nofollow(t.root / "a" / "b" / "f.txt");
    ASSERT_TRUE(file);
    EXPECT_TRUE(S_ISREG(file->st_mode));
    EXPECT_EQ(file->st_size, 6);
    auto folder = zv::fs::stat_nofollow(t.root / "a");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(S_ISDIR(folder->st_mode));
    EXPECT_EQ(zv::fs::stat_nofollow(t.root / "a" / "missing").error(), ENOENT);
    for (auto const& linked : { t.root / "link" / "b" / "f.txt", t.root / "link", t.root / "a" / "flink" }) {
        auto met = zv::fs::stat_nofollow(linked);
        ASSERT_FALSE(met) << linked;
        EXPECT_EQ(met.error(), ELOOP) << linked;
    }
}

TEST(OpenDirFixedLinks, a_link_in_a_writable_folder_is_refused_and_a_real_folder_opens)
{
    Tree t;
    EXPECT_TRUE(zv::fs::open_dir_fixed_links(t.root / "a" / "b"));
    auto linked = zv::fs::open_dir_fixed_links(t.root / "link" / "b");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), ELOOP);
}

// The trust given says which links are followed; the answer is the place itself, free of links.
TEST(ResolveFixedLinks, follows_only_the_links_it_is_told_to_and_answers_the_real_place)
{
    Tree t;
    auto const only = [](std::string wanted) {
        return [wanted](int, stdfs::path const&, std::string const& name) { return name == wanted; };
    };
    auto const none = [](int, stdfs::path const&, std::string const&) { return false; };
    stdfs::create_symlink("flink", t.root / "a" / "chain");
    stdfs::create_directory_symlink("../link", t.root / "a" / "up");
    struct Case {
        stdfs::path asked;
        zv::fs::LinkTrust trust;
        stdfs::path answer;
    };
    for (auto const& c : std::vector<Case> {
             // Without a link: the path itself, "." and "//" gone, ".." climbing back.
             { t.root / "a" / "." / "b" / ".." / "b" / "f.txt", none, t.root / "a" / "b" / "f.txt" },
             // A followed link is replaced by where it leads, absolute or relative, a link to a link too.
             { t.root / "link" / "b" / "f.txt", only("link"), t.outside / "b" / "f.txt" },
             { t.root / "a" / "up" / "b", [](int, stdfs::path const&, std::string const&) { return true; },
                 t.outside / "b" },
             // ".." after a followed link climbs from where the link led, as the kernel does.
             { t.root / "link" / "b" / ".." / "..", only("link"), t.outside.parent_path() },
             // Names past a missing one are kept, a ".." among them drops the one before.
             { t.root / "a" / "new" / "x" / ".." / "y", none, t.root / "a" / "new" / "y" },
             { t.root / "a" / "new" / ".." / "b", none, t.root / "a" / "b" },
         }) {
        auto got = zv::fs::resolve_fixed_links(c.asked, c.trust);
        ASSERT_TRUE(got) << c.asked << ": " << std::strerror(got.error());
        EXPECT_EQ(*got, c.answer) << c.asked;
    }
    // A link not trusted, anywhere on the way or last, a link to a link whose second is not,
    // and a name below a file.
    for (auto const& [asked, trust, err] : std::vector<std::tuple<stdfs::path, zv::fs::LinkTrust, int>> {
             { t.root / "link" / "b" / "f.txt", none, ELOOP },
             { t.root / "a" / "flink", none, ELOOP },
             { t.root / "a" / "chain", only("chain"), ELOOP },
             { t.root / "link" / "..", none, ELOOP },
             { t.root / "a" / "b" / "f.txt" / "x", none, ENOTDIR },
             { t.root / "a" / "b" / "f.txt" / "..", none, ENOTDIR },
         }) {
        auto got = zv::fs::resolve_fixed_links(asked, trust);
        ASSERT_FALSE(got) << asked << " gave " << *got;
        EXPECT_EQ(got.error(), err) << asked;
    }
    EXPECT_EQ(zv::fs::resolve_fixed_links("relative/path", none).error(), EINVAL);
}

TEST(WritesAt, replace_a_link_in_place_and_never_write_through_it)
{
    Tree t;
    auto dir = zv::fs::open_dir_beneath(t.root_fd.get(), "a", false);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(zv::fs::write_replacing_at(dir->get(), "flink", "new"));
    EXPECT_FALSE(stdfs::is_symlink(t.root / "a" / "flink"));
    std::ifstream back(t.outside / "b" / "f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "outside");

    EXPECT_EQ(zv::fs::write_replacing_at(dir->get(), "b", "x").error(), EISDIR);

    auto first = zv::fs::write_new_only_at(dir->get(), "fresh.txt", "one");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    auto second = zv::fs::write_new_only_at(dir->get(), "fresh.txt", "two");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    for (auto const& entry : stdfs::directory_iterator(t.root / "a"))
        EXPECT_EQ(entry.path().string().find(".zv-"), std::string::npos) << entry.path();
}

TEST(RemoveAllAt, removes_a_tree_and_only_the_link_of_a_linked_folder)
{
    Tree t;
    auto dir = zv::fs::open_dir_beneath(t.root_fd.get(), ".", false);
    ASSERT_TRUE(dir);
    stdfs::create_directory_symlink(t.outside, t.root / "a" / "b" / "inner-link");
    ASSERT_TRUE(zv::fs::remove_all_at(dir->get(), "link"));
    ASSERT_TRUE(zv::fs::remove_all_at(dir->get(), "a"));
    EXPECT_FALSE(stdfs::exists(t.root / "a"));
    EXPECT_FALSE(stdfs::is_symlink(t.root / "link"));
    EXPECT_TRUE(stdfs::exists(t.outside / "b" / "f.txt"));
    EXPECT_EQ(zv::fs::remove_all_at(dir->get(), "a").error(), ENOENT);
}

TEST(WritesAt, keep_the_mode_of_the_file_they_replace)
{
    Tree t;
    auto dir = zv::fs::open_dir_beneath(t.root_fd.get(), "a/b", false);
    ASSERT_TRUE(dir);
    ::chmod((t.root / "a" / "b" / "f.txt").c_str(), 0751);
    ASSERT_TRUE(zv::fs::write_replacing_at(dir->get(), "f.txt", "again"));
    struct stat st;
    ASSERT_EQ(::stat((t.root / "a" / "b" / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

} // namespace
