#include "relative_path.hpp"

#include <fs_permissions/path_text.hpp>
#include <optional>

namespace zv::tools {

namespace {

    // The usual case of a path made by joining names onto the root, read on its text alone.
    std::optional<std::string> joined_below(std::string_view whole, std::filesystem::path const& root, char separator)
    {
        std::string_view prefix = root.native();
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.remove_suffix(1);
        if (prefix.empty() || prefix == "/" || whole.size() <= prefix.size() || !whole.starts_with(prefix)
            || whole[prefix.size()] != '/' || whole.find("//", prefix.size()) != std::string_view::npos
            || whole.find("/./", prefix.size()) != std::string_view::npos || whole.ends_with('/'))
            return std::nullopt;
        auto rest = fs_permissions::utf8_lossy(whole.substr(prefix.size() + 1));
        if (separator != '/')
            for (auto& c : rest)
                if (c == '/')
                    c = separator;
        return rest;
    }

} // namespace

std::string relative_path_text(std::filesystem::path const& path, std::filesystem::path const& root, char separator)
{
    if (auto fast = joined_below(path.native(), root, separator))
        return std::move(*fast);
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue;
        if (p == path.end() || p->native() != r->native())
            return fs_permissions::path_text(path);
        ++p;
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (p->empty())
            continue;
        if (!out.empty())
            out += separator;
        out += fs_permissions::utf8_lossy(p->native());
    }
    return out;
}

std::string relative_path_text(std::string_view path, std::filesystem::path const& root, char separator)
{
    if (auto fast = joined_below(path, root, separator))
        return std::move(*fast);
    return relative_path_text(std::filesystem::path(path), root, separator);
}

} // namespace zv::tools
