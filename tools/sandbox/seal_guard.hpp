#pragma once
// Where no mount layer can make a repository's configuration read-only, the supervisor holds it:
// the command's calls that create, rename, link, truncate or open for writing come to it through
// the seccomp filter's user notification, and it makes them itself, from its own copy of the
// path, one folder at a time without following a link it has not read, so that what it judged
// is what it creates or opens. It refuses (EPERM) a write to a sealed file, a new entry in a
// sealed place (a planted commondir, a hook, a replacement .git) and moving a sealed one away.
// It runs in the command's Landlock rules, so it can do nothing the command could not.
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zv::sandbox {

class SealGuard {
public:
    // From the launcher's sealed paths (absolute), read before the command starts.
    static SealGuard from_sealed(std::vector<std::string> const& sealed);
    bool empty() const { return m_names.empty(); }
    // Waits for one notification on `listener` and answers it; false once no process is left to ask.
    bool serve_one(int listener) const;
    // Each refused path is written to `fd` (opened before the command's rules applied, and never
    // handed to it), once per path and NUL-ended, so that the answer names it even when the
    // command swallowed the EPERM.
    void record_refusals_to(int fd) { m_record = fd; }

    struct Id {
        dev_t dev;
        ino_t ino;
        auto operator<=>(Id const&) const = default;
    };

private:
    bool sealed_name(Id folder, std::string const& name) const;
    void note_refusal(int folder, std::string const& name) const;

    static constexpr size_t k_recorded_paths = 64;
    int m_record { -1 };
    mutable std::set<std::string> m_recorded;

    // (folder, name) where no entry may appear or be replaced.
    std::set<std::pair<Id, std::string>> m_names;
    // Sealed files, and the folders leading to them: none is written or moved away.
    std::set<Id> m_objects;
    // Folders nothing is added to or written in (the hooks).
    std::set<Id> m_whole;
    // procfs's root, where the caller's "self" is translated.
    Id m_proc_root {};
};

// Whether this kernel hands notifications to a supervisor and lets it give the caller a file.
bool seal_guard_available();

} // namespace zv::sandbox
