#pragma once
// Every entry below a folder with what it holds, to see that a test left it as it was: a link
// as its target, a file with its bytes, a folder as "<dir>"; `skip` leaves paths out by their
// name relative to the folder.
#include <zv_test/temp_home.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace zv::test {

inline std::map<std::string, std::string> tree_snapshot(
    fs::path const& folder, std::function<bool(std::string const&)> const& skip = {})
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto rel = it->path().lexically_relative(folder).string();
        if (skip && skip(rel))
            continue;
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = read_text(it->path());
        else
            out[rel] = "<dir>";
    }
    return out;
}

} // namespace zv::test
