/*
 * Turns paths into the link-free form that the deny-list and the grants compare. The strict form
 * asks the system for a full resolution; the lenient form tries that first, then climbs to the
 * nearest resolvable parent, restarting from the target whenever it meets a link it cannot
 * resolve. Failures come back as nullopt, not as exceptions.
 */
#include <fs_permissions/canonicalize.hpp>

#include <system_error>
#include <vector>

namespace zv::fs_permissions {

namespace fs = std::filesystem;

namespace {

    constexpr int k_max_link_hops = 40;

    // Drops "." parts and trailing separators, so the last name is the one the caller means.
    fs::path tidy(fs::path const& path)
    {
        fs::path out;
        for (auto const& part : path) {
            // ".." is kept: after a link it means the parent of the link's target, so folding it
            // as text could name another place.
            if (part == "." || part.empty())
                continue;
            out /= part;
        }
        return out;
    }

} // namespace

std::optional<fs::path> canonicalize_strict(fs::path const& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    auto result = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return result;
}

std::optional<fs::path> canonicalize_lenient(fs::path const& input)
{
    if (input.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path current = input.is_absolute() ? input : fs::current_path(ec) / input;
    if (ec)
        return std::nullopt;
    current = tidy(current);

    // Each pass follows at most one dangling link; the bound makes links that point at each other
    // end in nullopt.
    for (int hops = 0; hops <= k_max_link_hops; ++hops) {
        if (auto whole = canonicalize_strict(current))
            return whole;

        std::vector<fs::path> missing;
        fs::path probe = current;
        std::optional<fs::path> base;
        bool followed_link = false;
        while (true) {
            auto name = probe.filename();
            auto parent = probe.parent_path();
            // The climb has reached the root, or a ".." whose meaning depends on a folder that
            // cannot be resolved.
            if (name.empty() || name == ".." || parent == probe)
                return std::nullopt;
            // A name that exists but cannot be resolved is a dangling link (or a loop): follow it.
            auto status = fs::symlink_status(probe, ec);
            if (!ec && fs::is_symlink(status)) {
                auto target = fs::read_symlink(probe, ec);
                if (ec)
                    return std::nullopt;
                // A relative target counts from the link's own folder: /p/link to ../q with "f"
                // missing below it gives /p/../q/f, resolved on the next pass.
                fs::path next = target.is_absolute() ? target : parent / target;
                for (auto it = missing.rbegin(); it != missing.rend(); ++it)
                    next /= *it;
                current = tidy(next);
                followed_link = true;
                break;
            }
            missing.push_back(name);
            if ((base = canonicalize_strict(parent)))
                break;
            probe = parent;
        }
        if (followed_link)
            continue;
        // Nothing can lie below a file; the Linux counterpart of a drive that does not exist.
        if (!fs::is_directory(*base, ec))
            return std::nullopt;
        fs::path result = *base;
        // Names were gathered from the last one up, hence the reverse walk: for /p/new/a.txt with
        // only /p present, `missing` is [a.txt, new] and the result /p/new/a.txt.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            result /= *it;
        if (!result.is_absolute())
            return std::nullopt;
        return result;
    }
    return std::nullopt;
}

bool path_starts_with(fs::path const& path, fs::path const& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue; // a trailing separator of the root
        // Whole names are compared, so /a/bc is not below /a/b.
        if (p == path.end() || p->native() != r->native())
            return false;
        ++p;
    }
    return true;
}

} // namespace zv::fs_permissions
