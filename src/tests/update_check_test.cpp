// What the signed-update service takes for an update: a release above the running version, and
// an installer whose signed comment names the file asked for and the version announced.
#include <services/updater.hpp>

#include <gtest/gtest.h>

using namespace zv::services;

TEST(UpdateCheck, OnlyAReleaseAboveTheRunningVersionIsAnUpdate)
{
    // The running version is the same for all rows, 1.0.663, so a row differs only in what the
    // manifest announces.
    struct Row {
        char const* manifest;
        // Three outcomes: true for an update, false for a version that reads well but is not
        // offered, nullopt for text that is not taken as a release version. An empty optional
        // never equals one holding false, so a malformed manifest cannot pass as merely old.
        std::optional<bool> newer;
    };
    Row const rows[] = {
        { "1.0.664", true },
        { "v1.0.664", true },
        { "1.1.0", true },
        { "1.0.664+build.7", true },
        { "1.0.663", false },
        { "1.0.662", false },
        { "1.0.664-rc1", false }, // a pre-release is never offered
        { "2.0.0-beta", false },
        { "01.0.664", std::nullopt }, // zero-padded
        { "1.00.664", std::nullopt },
        { "1.0.664.1", std::nullopt }, // four numbers
        { "1.0", std::nullopt },
        { "1.0.x", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& row : rows)
        EXPECT_EQ(is_newer_release(row.manifest, "1.0.663"), row.newer) << row.manifest;
    // Comparing is wider than offering: pre-releases have an order here, though is_newer_release
    // turns them down. The sign tells how the first argument stands to the second, so rc1 against
    // its own release gives -1.
    EXPECT_EQ(compare_release_versions("1.0.664-rc1", "1.0.664"), -1);
    EXPECT_EQ(compare_release_versions("1.0.664-rc2", "1.0.664-rc1"), 1);
}

TEST(UpdateCheck, TheSignedCommentMustNameTheInstallerAndTheAnnouncedVersion)
{
    struct Row {
        char const* comment;
        char const* file;
        // The announced version has to be found in the signed text, either within the file name or
        // in a separate version field. The bare name "installer" carries no number, so its rows
        // depend on that field: 1.0.664 passes and 1.0.663 does not.
        char const* version;
        bool accepted;
    };
    Row const rows[] = {
        { "timestamp:1700000000\tfile:Zentrova-Desktop_1.0.664_x86_64.AppImage", "Zentrova-Desktop_1.0.664_x86_64.AppImage", "1.0.664", true },
        { "timestamp:1700000000\tfile:zentrova-v1.0.664.tar.gz", "zentrova-v1.0.664.tar.gz", "1.0.664", true },
        { "timestamp:1700000000\tfile:installer\tversion:1.0.664", "installer", "1.0.664", true },
        // An older release's true signature, served as the newer version.
        { "timestamp:1700000000\tfile:Zentrova-Desktop_1.0.663_x86_64.AppImage", "Zentrova-Desktop_1.0.663_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000\tfile:installer\tversion:1.0.663", "installer", "1.0.664", false },
        // The version inside a longer number is not the version.
        { "timestamp:1700000000\tfile:Zentrova-Desktop_11.0.664_x86_64.AppImage", "Zentrova-Desktop_11.0.664_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000\tfile:Zentrova-Desktop_1.0.6640_x86_64.AppImage", "Zentrova-Desktop_1.0.6640_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000\tfile:Zentrova-Desktop_1.0.664.1_x86_64.AppImage", "Zentrova-Desktop_1.0.664.1_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000\tfile:Zentrova-Desktop_1.0.664-rc1_x86_64.AppImage", "Zentrova-Desktop_1.0.664-rc1_x86_64.AppImage", "1.0.664", false },
        // Another file, or none named.
        { "timestamp:1700000000\tfile:Zentrova-Tools_1.0.664_x86_64.AppImage", "Zentrova-Desktop_1.0.664_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000", "Zentrova-Desktop_1.0.664_x86_64.AppImage", "1.0.664", false },
        { "timestamp:1700000000\tfile:", "", "1.0.664", false },
    };
    // Only the presence of a result is compared, so these rows do not pin down what a refusal
    // carries.
    for (auto const& row : rows)
        EXPECT_EQ(check_signed_comment(row.comment, row.file, row.version).has_value(), row.accepted) << row.comment;
}

TEST(UpdateCheck, TheInstallerFileNameIsTheDecodedLastSegment)
{
    EXPECT_EQ(installer_file_name("https://r.example/desktop/Zentrova-Desktop_1.0.664_x86_64.AppImage?sig=1#x"),
        "Zentrova-Desktop_1.0.664_x86_64.AppImage");
    // The path is split before it is decoded. Decoding first would turn %2F into a separator and
    // leave only "b c" as the last segment.
    EXPECT_EQ(installer_file_name("https://r.example/files/a%2Fb%20c"), "a/b c");
    // A URL ending in a slash has an empty last segment. The signed comment check refuses that
    // empty name even when the comment's own file field is empty too.
    EXPECT_EQ(installer_file_name("https://r.example/files/"), "");
}
