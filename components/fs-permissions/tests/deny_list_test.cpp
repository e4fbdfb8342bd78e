/*
 * Pins which paths count as secret by name and which are refused for where they lie in the home.
 * The table checks the name rules on fixed texts, while the other tests change environment
 * variables to steer the configuration roots and the home. Those tests alter the whole process, so
 * they must restore the old values and must not run beside threads that read the environment.
 */
#include <fs_permissions/deny_list.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using zv::fs_permissions::classify_sensitive_path;

// One row of the table. The test creates none of these paths, so a row must hold for names alone.
struct DenyCase {
    char const* path;
    bool sensitive;
};

class DenyListNames : public ::testing::TestWithParam<DenyCase> { };

TEST_P(DenyListNames, ClassifiesPath)
{
    auto c = GetParam();
    // The path is printed because the generated test names carry only an index, which would not
    // tell which row failed.
    EXPECT_EQ(classify_sensitive_path(c.path), c.sensitive) << c.path;
}

// Rows often come in pairs that mark a boundary. id_rsa.bak is secret but id_rsa.pub.bak is not,
// since .pub directly after the key name exempts it; id_ecdsa_work counts as a key but id_rsafoo
// does not. Two-part folders need both names next to each other and in order:
// /h/.config/gcloud/a.db matches, while /h/.config/other/gcloud and /h/gcloud/.config do not. When
// a rule changes, add both sides of its boundary.
INSTANTIATE_TEST_SUITE_P(Table, DenyListNames,
    ::testing::Values(
        // Private keys, whatever the case; public keys and other suffixes stay readable.
        DenyCase { "/p/ID_RSA", true }, DenyCase { "/p/id_ed25519_sk", true }, DenyCase { "/p/id_ecdsa_work", true },
        DenyCase { "/p/id_dsa", true }, DenyCase { "/p/id_rsa.pub", false }, DenyCase { "/p/id_rsa.pub.bak", false },
        DenyCase { "/p/id_rsa.old", true }, DenyCase { "/p/id_rsa.bak", true }, DenyCase { "/p/id_ed25519~", true },
        DenyCase { "/p/id_rsafoo", false }, DenyCase { "/p/id_ecdsa.pub.bak", false },
        // Extensions and dotenv files.
        DenyCase { "/p/notes.PEM", true }, DenyCase { "/p/server.key", true }, DenyCase { "/p/vault.kdbx", true },
        DenyCase { "/p/login.keychain-db", true }, DenyCase { "/p/.ENV.local", true }, DenyCase { "/p/.env", true },
        DenyCase { "/p/.envrc", true }, DenyCase { "/p/prod.env", true }, DenyCase { "/p/keynote.txt", false },
        DenyCase { "/p/env.txt", false }, DenyCase { "/p/environment.ts", false },
        // Exact file names, anywhere.
        DenyCase { "/p/src/config", true }, DenyCase { "/p/Credentials", true }, DenyCase { "/p/.netrc", true },
        DenyCase { "/p/client_secret.json", true }, DenyCase { "/p/config.json", false },
        DenyCase { "/h/.git-credentials", true }, DenyCase { "/h/.GIT-CREDENTIALS", true },
        DenyCase { "/h/.gitconfig", false },
        // The application's own key files, grants and journal; its switches stay readable.
        DenyCase { "/h/.kelvra/desktop_api_key", true }, DenyCase { "/h/.kelvra/preprod_api_key.txt", true },
        DenyCase { "/h/.kelvra/mistral_api_key", true }, DenyCase { "/d/kelvra_session.key", true },
        DenyCase { "/p/secrets.env", true }, DenyCase { "/h/.kelvra/fs_permissions/0a1b.json", true },
        DenyCase { "/h/.kelvra/park-events.jsonl", true }, DenyCase { "/h/.kelvra/park-events.jsonl.1", true },
        DenyCase { "/h/.kelvra/guard-bypass/b.token", true }, DenyCase { "/h/.kelvra/guard-bypass", true },
        DenyCase { "/h/.kelvra/unsafe_bash_enabled", false }, DenyCase { "/h/fs_permissions/a.json", false },
        // The connectors' registrations and the image-generation key under any configuration root.
        DenyCase { "/h/.kelvra/google/config.json", true }, DenyCase { "/h/.kelvra/Graph/config.json", true },
        DenyCase { "/h/.kelvra/google", true }, DenyCase { "/p/google/config.json", false },
        DenyCase { "/h/.kelvra/google-notes.txt", false },
        DenyCase { "/h/.config/K.Elvra/image-generation.dpapi", true },
        DenyCase { "/x/cfg/K.Elvra/image-generation.dpapi", true }, DenyCase { "/appdata/k.elvra", true },
        DenyCase { "/h/.config/kelvra/image-generation.dpapi", false }, DenyCase { "/h/K.Elvra.txt", false },
        // Credential folders.
        DenyCase { "/h/.SSH/known_hosts", true }, DenyCase { "/h/.Docker/x.json", true }, DenyCase { "/h/.ssh", true },
        DenyCase { "/h/.config/gcloud/a.db", true }, DenyCase { "/h/other/gcloud", false },
        DenyCase { "/h/gcloud/.config", false }, DenyCase { "/h/.config/other/gcloud", false },
        DenyCase { "/h/project/readme.md", false }, DenyCase { "", false }, DenyCase { "/", false }));

// Every root the image-generation key may lie under is a secret location, the home's table with it.
TEST(SecretLocations, TheImageKeyFolderUnderEachConfigurationRoot)
{
    // Copies the value, because the pointer from getenv may not survive a later setenv. An empty
    // optional means unset, which is different from set to an empty string.
    auto had = [](char const* name) {
        char const* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // Both old values must be read before the first setenv below.
    auto appdata = had("APPDATA"), config = had("XDG_CONFIG_HOME");
    ::setenv("APPDATA", "/appdata", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // Both lists are taken while the changed variables are in force; the checks further down need
    // only these copies, so the environment can be restored first.
    auto paths = zv::fs_permissions::secret_location_paths("/h");
    auto roots = zv::fs_permissions::configuration_roots(std::filesystem::path("/h"));
    for (auto [name, old] : { std::pair { "APPDATA", appdata }, std::pair { "XDG_CONFIG_HOME", config } }) {
        // A variable that was not set is removed again, since leaving it empty would be a
        // different state for later tests.
        if (old)
            ::setenv(name, old->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Looks for the exact path, so listing only a parent folder would not satisfy the checks.
    auto holds
        = [&](std::filesystem::path const& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    EXPECT_TRUE(holds("/appdata/K.Elvra"));
    EXPECT_TRUE(holds("/h/.config/K.Elvra"));
    EXPECT_TRUE(holds("/h/.kelvra/google"));
    EXPECT_TRUE(holds("/h/.kelvra/desktop_api_key"));
    // A relative root names no fixed place; the app does not pick it either.
    EXPECT_FALSE(holds("relative/config/K.Elvra"));
    // Order counts here: the APPDATA root comes before the home's .config, which stands in for the
    // relative XDG_CONFIG_HOME.
    EXPECT_EQ(roots, (std::vector<std::filesystem::path> { "/appdata", "/h/.config" }));
}

// The home's start-up files are refused where they lie in the home, with everything in their
// folders; the same names elsewhere (a project's own `.profile`) are plain files.
TEST(DenyList, TheHomesStartFilesAreOnItWhereTheyLieInTheHomeOnly)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zv-deny-home-XXXXXX";
    std::filesystem::path home = ::mkdtemp(tmpl);
    char const* old = std::getenv("HOME");
    // The old HOME is copied before setenv, which may invalidate the pointer. The checks below are
    // EXPECT and not ASSERT, so a failure still reaches the lines that restore HOME and delete the
    // folder.
    std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    // The paths need not exist; apart from the temporary home itself, nothing is created for these
    // cases.
    struct Case {
        std::filesystem::path path;
        bool denied;
    };
    // The allowed cases mark the edges. A file in .config/systemd/user is denied but
    // .config/systemd/x is not, .bashrc.d does not match .bashrc, and neither .config nor the home
    // is denied for containing denied entries. .BASH_PROFILE shows that case is ignored.
    for (auto const& c :
        std::vector<Case> { { home / ".bashrc", true }, { home / ".profile", true }, { home / ".BASH_PROFILE", true },
            { home / ".zshrc", true }, { home / ".config" / "autostart" / "x.desktop", true },
            { home / ".config" / "autostart", true }, { home / ".config" / "systemd" / "user" / "x.service", true },
            { home / ".config" / "fish" / "config.fish", true }, { home / ".ssh" / "authorized_keys", true },
            { home / ".kelvra" / "desktop_api_key", true }, { home / "work" / "p" / ".bashrc", false },
            { home / "work" / "p" / ".profile", false },
            { home / "work" / ".config" / "autostart" / "x.desktop", false },
            { home / ".config" / "systemd" / "x", false }, { home / ".bashrc.d", false },
            { home / ".gitconfig", false }, { home / ".config", false }, { "/etc/profile", false }, { home, false } }) {
        // Entries such as .ssh and desktop_api_key show that this check also takes in the secret
        // locations, not just the start files.
        EXPECT_EQ(zv::fs_permissions::on_deny_list(c.path), c.denied) << c.path;
        // Start files are refused, not hidden: confined commands read them in their login shell.
        if (c.denied && c.path.filename().string().starts_with(".b"))
            EXPECT_FALSE(classify_sensitive_path(c.path)) << c.path;
    }
    auto hidden = zv::fs_permissions::secret_location_paths(home);
    // The list of secret locations must leave out .bashrc as well, although the path itself is
    // refused above.
    EXPECT_EQ(std::find(hidden.begin(), hidden.end(), home / ".bashrc"), hidden.end());
    if (kept)
        ::setenv("HOME", kept->c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}
