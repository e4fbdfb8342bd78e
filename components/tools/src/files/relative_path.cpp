#include "relative_path.hpp"

#include <fs_permissions/path_text.hpp>

namespace zv::tools {

std::string relative_path_text(std::filesystem::path const& path, std::filesystem::path const& root, char separator)
{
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
