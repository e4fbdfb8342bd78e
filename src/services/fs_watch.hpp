#pragma once
// File-change watching for the file service, on inotify.
//   plugin:fs|watch   {paths: [path…], options: {recursive?, delayMs?}} -> id
//   plugin:fs|unwatch {id} -> null (an unknown or ended id too)
// Each batch of changes reaches the calling window as the event "fs-watch://<id>" with the
// payload {changes: [{path, kind}…]}, kind "create", "modify" or "remove"; a batch gathers what
// happened during delayMs after its first change. A watch whose every root is removed ends after
// its last batch. A queue overflow of the kernel reaches every watch as {changes: [], overflow:
// true}: changes were lost, the page reads again what it watches. A watch started with
// `pageLoad` (the page load's time origin) ends when a newer load of its window starts a watch,
// or when the window is gone.
#include <nlohmann/json.hpp>
#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <memory>

namespace zv::services {

// Owns one inotify descriptor and the thread "fs-watch" that serves every watch; both are made
// at the first watch and end with this object.
class FsWatches {
public:
    FsWatches();
    ~FsWatches();
    FsWatches(FsWatches const&) = delete;
    FsWatches& operator=(FsWatches const&) = delete;

    void watch(shell::App& app, shell::Invoke&& call, nlohmann::json const& args);
    void unwatch(shell::Invoke&& call, nlohmann::json const& args);

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};

} // namespace zv::services
