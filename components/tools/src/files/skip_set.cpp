#include <tools/files/file_listing.hpp>

#include <array>

namespace zv::tools {

namespace {

    using namespace std::string_view_literals;

    constexpr std::array k_skipped_dir_names = {
        ".git"sv,
        "dist"sv,
        "build"sv,
        ".next"sv,
        "target"sv,
        ".claude"sv,
        ".svelte-kit"sv,
        "__pycache__"sv,
        "node_modules"sv,
        ".cargo-target"sv,
        ".cargo-target-dev"sv,
        ".cargo-shared-target"sv,
    };

} // namespace

bool is_skipped_dir_name(std::string_view name)
{
    for (auto skipped : k_skipped_dir_names)
        if (name == skipped)
            return true;
    return false;
}

bool has_skipped_component(std::filesystem::path const& path, std::filesystem::path const& root)
{
    std::string_view whole = path.native();
    std::string_view prefix = root.native();
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (!prefix.empty() && prefix != "/" && whole.size() > prefix.size() && whole.starts_with(prefix)
        && whole[prefix.size()] == '/') {
        auto rest = whole.substr(prefix.size() + 1);
        while (!rest.empty()) {
            auto slash = rest.find('/');
            if (is_skipped_dir_name(rest.substr(0, slash)))
                return true;
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        return false;
    }
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue;
        if (p == path.end() || p->native() != r->native())
            return false;
        ++p;
    }
    // The names are ASCII, so a name with invalid bytes can never equal one: compare the bytes.
    for (; p != path.end(); ++p)
        if (is_skipped_dir_name(p->native()))
            return true;
    return false;
}

} // namespace zv::tools
