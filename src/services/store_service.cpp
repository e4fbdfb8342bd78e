#include <services/args.hpp>
#include <services/services.hpp>

#include <core/damaged_file.hpp>
#include <core/fs.hpp>

#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <optional>

namespace zv::services {

namespace {

using nlohmann::json;

// One settings store: a JSON object kept in memory and written to its file on every change.
struct Store {
    std::filesystem::path file;
    json values = json::object();
    bool auto_save { true };
    // The file holds `values` as they are (read intact, or written since the last change): a save
    // has nothing to write. Every page boot saves its settings once; that needs no disk write.
    bool on_disk { false };
};

struct Stores {
    std::mutex mutex;
    std::map<std::string, Store> open;
};

// Store names are relative file names inside the application data folder, outside the folder
// where the back end records what the user picked.
bool valid_store_name(std::string const& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return false;
    std::filesystem::path const path(name);
    if (path.begin() != path.end() && *path.begin() == std::string(k_file_picks_folder))
        return false;
    for (auto const& part : path)
        if (part == ".." || part == ".")
            return false;
    return true;
}

Result<void> save(Store& store)
{
    if (store.on_disk)
        return {};
    TRY(fs::create_dirs(store.file.parent_path(), 0700));
    TRY(fs::atomic_write(store.file, store.values.dump(2), 0600));
    store.on_disk = true;
    return {};
}

// The values the file holds, when it reads as a JSON object.
std::optional<json> stored_values(std::filesystem::path const& file)
{
    auto text = fs::read_file(file);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// A missing file starts from the defaults. A damaged one does too, once it is set aside whole:
// the next change would otherwise replace every setting it held with that one key.
Result<Store> open_store(std::filesystem::path file)
{
    Store store { std::move(file) };
    std::error_code ec;
    auto const status = std::filesystem::symlink_status(store.file, ec);
    // Only a file can hold settings; anything else in its place fails its saves on its own.
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status))
        return store;
    if (auto values = stored_values(store.file)) {
        store.values = std::move(*values);
        store.on_disk = true;
        return store;
    }
    auto aside = fs::set_damaged_file_aside(store.file);
    if (!aside) {
        spdlog::warn("[store] damaged store {} not set aside: {}", store.file.string(), aside.error().message);
        return make_error("store " + store.file.filename().string() + " unreadable and not set aside: " + aside.error().message);
    }
    spdlog::warn("[store] damaged store set aside as {}; it starts again from its defaults", aside->string());
    return store;
}

void handle(Stores& stores, shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    auto path = string_arg(call, *args, "path");
    if (!path)
        return;
    if (!valid_store_name(*path)) {
        call.reply.reject("invalid store path: " + *path);
        return;
    }
    std::lock_guard lock(stores.mutex);
    auto it = stores.open.find(*path);
    if (command == "load" || it == stores.open.end()) {
        if (it == stores.open.end()) {
            auto store = open_store(app.app_data_dir() / *path);
            if (!store) {
                call.reply.reject(store.error().message);
                return;
            }
            it = stores.open.emplace(*path, std::move(*store)).first;
        }
        if (command == "load") {
            json const options = args->value("options", json::object());
            it->second.auto_save = options.value("autoSave", true);
            json const defaults = options.value("defaults", json::object());
            for (auto const& [key, value] : defaults.items())
                if (!it->second.values.contains(key)) {
                    it->second.values[key] = value;
                    it->second.on_disk = false;
                }
            resolve_json(call, nullptr);
            return;
        }
    }
    auto& store = it->second;
    auto changed = [&]() -> bool {
        store.on_disk = false;
        if (!store.auto_save)
            return true;
        if (auto saved = save(store); !saved) {
            call.reply.reject(saved.error().message);
            return false;
        }
        return true;
    };
    if (command == "get") {
        auto key = string_arg(call, *args, "key");
        if (key)
            resolve_json(call, store.values.contains(*key) ? store.values[*key] : json(nullptr));
    } else if (command == "has") {
        if (auto key = string_arg(call, *args, "key"))
            resolve_json(call, store.values.contains(*key));
    } else if (command == "set") {
        auto key = string_arg(call, *args, "key");
        if (!key)
            return;
        store.values[*key] = args->value("value", json(nullptr));
        if (changed())
            resolve_json(call, nullptr);
    } else if (command == "delete") {
        auto key = string_arg(call, *args, "key");
        if (!key)
            return;
        bool was = store.values.erase(*key) > 0;
        if (changed())
            resolve_json(call, was);
    } else if (command == "clear" || command == "reset") {
        store.values = json::object();
        if (changed())
            resolve_json(call, nullptr);
    } else if (command == "save") {
        if (auto saved = save(store); !saved)
            call.reply.reject(saved.error().message);
        else
            resolve_json(call, nullptr);
    } else if (command == "reload") {
        stores.open.erase(it);
        resolve_json(call, nullptr);
    } else if (command == "entries" || command == "keys" || command == "values" || command == "length") {
        json out = json::array();
        for (auto const& [key, value] : store.values.items()) {
            if (command == "entries")
                out.push_back(json::array({ key, value }));
            else if (command == "keys")
                out.push_back(key);
            else
                out.push_back(value);
        }
        resolve_json(call, command == "length" ? json(store.values.size()) : out);
    } else if (command == "get_store") {
        resolve_json(call, *path);
    } else {
        call.reply.reject("Command plugin:store|" + std::string(command) + " not found");
    }
}

} // namespace

shell::Service store()
{
    auto stores = std::make_shared<Stores>();
    return { "store", [stores](shell::App& app, shell::Invoke&& call, std::string_view command) {
                handle(*stores, app, std::move(call), command);
            } };
}

} // namespace zv::services
