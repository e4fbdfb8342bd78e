#include <os_ui/welcome_copy.hpp>

#include <core/paths.hpp>

#include <nlohmann/json.hpp>

namespace zv::os_ui {

namespace fs = std::filesystem;

namespace {

bool valid_dir_name(std::string const& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos
        && name.find("..") == std::string::npos;
}

Result<void> failed(std::error_code const& ec) { return make_error(ec.message()); }

// Whatever stands at `to` and is not a folder gives way, so a link planted there is not written through.
Result<void> clear_non_directory(fs::path const& to)
{
    std::error_code ec;
    auto status = fs::symlink_status(to, ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory)
        return {};
    if (!fs::remove(to, ec) && ec)
        return failed(ec);
    return {};
}

} // namespace

Result<void> copy_dir_recursive(fs::path const& from, fs::path const& to)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return failed(ec);
    fs::directory_iterator it(from, ec);
    if (ec)
        return failed(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return failed(ec);
        auto const& source = it->path();
        auto target = to / source.filename();
        auto status = fs::symlink_status(source, ec);
        if (ec)
            return failed(ec);
        if (status.type() == fs::file_type::directory) {
            TRY(copy_dir_recursive(source, target));
            continue;
        }
        TRY(clear_non_directory(target));
        if (status.type() == fs::file_type::symlink) {
            auto link_target = fs::read_symlink(source, ec);
            if (!ec)
                fs::create_symlink(link_target, target, ec);
        } else {
            fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        }
        if (ec)
            return failed(ec);
    }
    if (ec)
        return failed(ec);
    return {};
}

Result<std::string> welcome_save_copy(std::string const& dir_name, std::string const& dest_parent)
{
    if (!valid_dir_name(dir_name))
        return make_error("nom de dossier invalide : "
            + nlohmann::json(dir_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    auto home = TRY(home_dir());
    auto source = home / ".kelvra" / "welcome-project" / dir_name;
    std::error_code ec;
    if (fs::symlink_status(source, ec).type() != fs::file_type::directory)
        return make_error("projet d'accueil introuvable : " + source.string());
    auto dest = fs::path(dest_parent) / dir_name;
    if (auto copied = copy_dir_recursive(source, dest); !copied)
        return make_error("copie échouée : " + copied.error().message);
    return dest.string();
}

} // namespace zv::os_ui
