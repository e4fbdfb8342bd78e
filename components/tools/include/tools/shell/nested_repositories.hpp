#pragma once
// A repository a confined command makes below its project runs its configuration (fsmonitor,
// hooks, helpers) in the user's own git once git enters it: git recurses into the folder of a
// submodule, a gitlink of the index (mode 160000) whose folder holds a `.git` folder or a `.git`
// file naming a repository, and `git submodule update` into the repository `.git/modules` holds
// under the submodule's name. Before a confined command, the repositories of the gitlinks below
// the folders it may write are found, so that the plan seals them like the main one; after it, a
// gitlink whose repository is none of them, and a module repository that was not there, are
// refused: the gitlink's index entry is put back as it was, and the repository is moved out of
// git's way into `.git/sandbox-refused/`, so that no commit naming it brings it back either. The
// gitlinks of a commit the command made (HEAD moved) or stashed are judged the same way, since
// one restore, reset or stash pop puts them in the index.
#include <core/error.hpp>
#include <tools/shell/git_view.hpp>
#include <tools/shell/sandbox_classifier.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zv::tools {

struct Gitlink {
    // In the work tree, '/'-separated, as the index holds it.
    std::string path;
    // The commit it names, in hexadecimal.
    std::string object;
};

// The gitlinks of an index file (versions 2 to 4), in index order. `hash_bytes` is 20 for SHA-1
// repositories, 32 for SHA-256 ones. A split index (whose entries lie partly in a shared file)
// gives an error, as does a truncated or malformed one.
Result<std::vector<Gitlink>> read_index_gitlinks(std::filesystem::path const& index, size_t hash_bytes = 20);

class NestedRepositories {
public:
    // Before a command that may write beneath `trees` (its project and the project's worktrees).
    static NestedRepositories watch(std::vector<std::filesystem::path> const& trees);
    // The repositories to seal, those lying beneath the trees: one per populated gitlink,
    // submodules of submodules included, and the trees' own where a `.git` file names one there.
    std::vector<std::filesystem::path> const& repositories() const { return m_repositories; }
    // After the command, or while it runs: each refusal made, named by its path relative to
    // `project`. A commit judged once is not judged again.
    std::vector<SandboxBlock> refuse_new(std::filesystem::path const& project);

    struct Tree {
        std::filesystem::path folder;
        GitView view;
        std::vector<Gitlink> gitlinks;
        std::optional<std::string> head;
        std::optional<std::string> stash;
        // The commits last judged, and the gitlinks found in them, whose folders are judged again.
        std::optional<std::string> judged_head;
        std::optional<std::string> judged_stash;
        std::set<std::string> committed;
    };

private:
    bool writable(std::filesystem::path const& path) const;
    void refuse_redirection(std::filesystem::path const& repository, GitView const& view,
        std::filesystem::path const& project, std::vector<SandboxBlock>& blocks) const;

    std::vector<std::filesystem::path> m_roots;
    std::vector<Tree> m_trees;
    std::vector<std::filesystem::path> m_repositories;
    std::set<std::pair<dev_t, ino_t>> m_known;
};

} // namespace zv::tools
