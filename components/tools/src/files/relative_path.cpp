#include "relative_path.hpp"

#include <fs_permissions/path_text.hpp>

namespace zv::tools {

std::string relative_path_text(std::filesystem::path const& path, std::filesystem::path const& root, char separator)
{
    // Fast path for the usual case of a path built by joining names onto the root.
    std::string_view whole = path.native();
    std::string_view prefix = root.native();
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (!prefix.empty() && prefix != "/" && whole.size() > prefix.size() && whole.starts_with(prefix)
        && whole[prefix.size()] == '/' && whole.find("//", prefix.size()) == std::string_view::npos
        && whole.find("/./", prefix.size()) == std::string_view::npos && !whole.ends_with('/')) {
        auto rest = fs_permissions::utf8_lossy(whole.substr(prefix.size() + 1));
        if (separator != '/')
            for (auto& c : rest)
                if (c == '/')
                    c = separator;
        return rest;
    }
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

} // namespace zv::tools
