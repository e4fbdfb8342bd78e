// The real windowed host under a display (xvfb-run): a tiny page table, calls through the page,
// events back, the page policy, navigation refusal, the web-view hooks.
#include <shell/app.hpp>
#include <shell/assets.hpp>
#include <shell/webview_hooks.hpp>
#include <shell/desktop_platform.hpp>
#include <shell/command/local_binder.hpp>
#include <shell/testing/test_host.hpp>
#include <os_ui/commands.hpp>
#include <os_ui/dictation.hpp>
#include <os_ui/global_shortcuts.hpp>
#include <os_ui/desktop.hpp>
#include <os_ui/taskbar_badge.hpp>
#include <os_ui/window_mgmt.hpp>
#include <shell/gl_compositing.hpp>
#include <shell/gtk_window_ops.hpp>
#include <shell/windowed_host.hpp>

#include "../../tests/packed_assets.hpp"
#include "windowed_test_support.hpp"

#include <algorithm>
#include <cairo.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <webkit2/webkit2.h>
// Last: the X11 headers define macros and a `Window` type that other headers' names collide with.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include "x_clients.hpp"

using namespace zv::shell;
using nlohmann::json;
namespace fs = std::filesystem;

using zv::test_windowed::command_output;

namespace {

// Applies to one call of run(), not to a whole test. When it expires the loop is quit with
// `timed_out` set, so a page that never reports ends as a failed assertion instead of a hung test
// run.
constexpr int k_give_up_seconds = 90;



// The page: an inline script the policy must block, the test script from our own origin.
constexpr char const* k_index = R"(<!doctype html><html><head><meta charset="utf-8">
<style nonce="__ZV_STYLE_NONCE__">html,body{margin:0;height:100%;background:#cc0033}</style>
<script>window.inlineRan = true;</script>
<script src="/app.js"></script></head><body><h1>page</h1></body></html>)";

// Defines `ipc` and `post` for the scripts put after it. The window header is sent as 'forged' on
// purpose, so a command that still sees the right label got it from the host. `opts.raw` replaces
// the JSON body and `opts.key` the real key. Since post parses the answer with r.json(), a command
// has to resolve with valid JSON, which is why handlers with nothing to say answer "null".
constexpr char const* k_post_helper = R"(
const ipc = window.__ZV_IPC__;
const post = async (cmd, body, opts = {}) => {
  const r = await fetch('/__ipc/' + encodeURIComponent(cmd), { method: 'POST',
    headers: { 'X-Zv-Key': opts.key ?? ipc.key, 'X-Zv-Window': 'forged', 'Content-Type': opts.type ?? 'application/json' },
    body: opts.raw ?? JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
};
)";

// The page: `script` after the post helper, and `more` files beside it.
std::unique_ptr<zv::test_shell::PackedAssetTable> page_table(std::string const& script,
    std::vector<std::pair<std::string, std::string>> more = {})
{
    // "/app.js" is the name k_index loads, so the caller's script runs with the helper in scope.
    // Scripts passed in `more` are stored as they are and have to bring the helper themselves if
    // they call post.
    more.push_back({ "/app.js", std::string(k_post_helper) + script });
    more.push_back({ "/index.html", k_index });
    return std::make_unique<zv::test_shell::PackedAssetTable>(std::move(more));
}

// One application under test with its own home directory. Fill `window_hooks` before build(),
// because build() hands them to the builder there and then. `commands` is searched at the moment
// of a call, so handlers can also be added later. run() may be called again on the same harness to
// let the loop turn once more.
struct Harness {
    fs::path home;
    std::unique_ptr<zv::test_shell::PackedAssetTable> table;
    std::unique_ptr<App> app;
    // Not owned: build() takes this pointer before moving the host into the application builder.
    // It is null until build() has run and must not be used after `app` is gone.
    WindowedHost* host { nullptr };
    // Handlers run by command name. The bool goes straight back to the shell: true means the
    // command was taken, even if its answer comes later from another thread.
    std::map<std::string, std::function<bool(Invoke&)>> commands;
    // Every call the page made, including those no handler was found for. The entries carry the
    // command, body and window label but no app pointer and no usable reply, so they are for
    // inspection after the run.
    std::vector<Invoke> calls;
    std::vector<WindowEventHook> window_hooks;
    // Set by the guard timer in run() and not cleared again. Tests assert on it before reading
    // results, because those stay empty or partial when the loop was given up.
    bool timed_out { false };

    // False when the caller passed a directory in. The destructor then leaves it alone, which lets
    // a second harness find what the first one stored.
    bool owns_home { true };

    // HOME and XDG_DATA_HOME belong to the whole process, so the harness constructed last decides
    // them. They are set here, ahead of build(), so the application starts with them in place.
    explicit Harness(std::string const& script, std::optional<fs::path> shared_home = std::nullopt,
        std::vector<std::pair<std::string, std::string>> more_files = {})
    {
        owns_home = !shared_home;
        // The pid separates test processes running side by side and the counter separates
        // harnesses within one process: with pid 4321 the first two are zv-windowed-4321-0 and
        // zv-windowed-4321-1.
        home = shared_home ? *shared_home : fs::temp_directory_path() / ("zv-windowed-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        table = page_table(script, std::move(more_files));
    }
    ~Harness()
    {
        // The application goes first, so that it is no longer using the home directory when that
        // is deleted.
        app.reset();
        // The error_code overload reports a failed removal here instead of throwing, which out of
        // a destructor would terminate the process.
        std::error_code ec;
        if (owns_home)
            fs::remove_all(home, ec);
    }
    // A function-local static gives one count shared by the harnesses of the process without a
    // definition outside the class.
    static int& counter()
    {
        static int n = 0;
        return n;
    }

    // Returns void because the fatal gtest assertion inside needs it. A build failure is recorded
    // there and leaves `app` null.
    void build()
    {
        Context context;
        context.config.identifier = "com.kelvra.zentrova-desktop.windowed-test";
        WindowConfig main;
        main.label = "main";
        main.title = "Zentrova Desktop";
        main.width = 640;
        main.height = 480;
        context.config.windows.push_back(main);
        // script-src lists 'self' without 'unsafe-inline'. That is what has to stop the inline
        // script of k_index while /app.js, served from the page's own origin, runs. Adding
        // 'unsafe-inline' to script-src would make the policy test fail.
        context.config.security.csp = {
            { "default-src", { "'self'" } },
            { "script-src", { "'self'" } },
            { "style-src", { "'self'", "'unsafe-inline'" } },
        };
        context.assets = std::make_shared<Assets>(table->entries, std::span<std::string_view const> {}, std::span<PageHashes const> {});
        auto windowed = std::make_unique<WindowedHost>();
        // Taken before the unique_ptr is moved into build(); afterwards `windowed` is empty.
        host = windowed.get();
        AppBuilder builder;
        for (auto& hook : window_hooks)
            builder.on_window_event(hook);
        // The handler captures `this`, so the harness must stay at the same address for as long as
        // the application lives.
        builder.invoke_handler([this](Invoke&& call) {
            auto it = commands.find(call.command);
            // Recorded before the handler runs, since a handler may move the call away, as
            // HarnessBinder's do. The copy gets a null app and an empty reply, so it cannot answer
            // the page by accident.
            calls.push_back(Invoke { call.command, call.body, call.window_label, nullptr, {} });
            // False tells the shell that nobody knows the command. The page then gets status 400
            // with "Command … not found", which the first test checks with no_such_command.
            if (it == commands.end())
                return false;
            return it->second(call);
        });
        auto built = builder.build(std::move(context), std::move(windowed));
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
    }

    // Runs the event loop until a command quits it; gives up after a generous time.
    void run()
    {
        // The timer is a source of the same main loop, so it can only fire while the loop turns; a
        // handler that blocks the loop also holds the guard back.
        guint guard = g_timeout_add_seconds(k_give_up_seconds, [](gpointer self) -> gboolean {
            static_cast<Harness*>(self)->timed_out = true;
            static_cast<Harness*>(self)->host->quit();
            return G_SOURCE_REMOVE; }, this);
        host->run_loop(*app);
        // A guard that fired has already removed itself by returning G_SOURCE_REMOVE. Removing its
        // id a second time would make GLib complain about an unknown source, so this is done only
        // when it is still pending.
        if (!timed_out)
            g_source_remove(guard);
    }

    // Quits the loop once `done` holds, checking every 100 ms.
    void quit_when(std::function<bool()> done)
    {
        // The condition outlives this call, so it is moved to the heap. The pair passed as timer
        // data points to it, and the destroy callback frees both when the source goes away.
        auto* check = new std::function<bool()>(std::move(done));
        // `host` is read when the timer fires, not when it is registered, so quit_when may be
        // called before build(). The condition runs on the loop's thread and must not wait for
        // something that same loop has to deliver.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<Harness*, std::function<bool()>*>*>(data);
            if (!(*pair->second)())
                return G_SOURCE_CONTINUE;
            pair->first->host->quit();
            return G_SOURCE_REMOVE; }, new std::pair<Harness*, std::function<bool()>*>(this, check), [](gpointer data) {
            auto* pair = static_cast<std::pair<Harness*, std::function<bool()>*>*>(data);
            delete pair->second;
            delete pair; });
    }
};


} // namespace

TEST(WindowedHost, PageCallsReachCommandsAndEventsReachThePage)
{
    NEED_DISPLAY();
    // The page gathers the outcome of its calls in `out`, installs the event receiver and only
    // then posts the report. The report command emits the event, the receiver posts event_seen,
    // and that command quits the loop. Installing `ipc.dispatch` after the report would let the
    // event arrive before anybody listens.
    Harness h(R"(
(async () => {
  const out = { label: ipc.label, secure: window.isSecureContext, inlineRan: !!window.inlineRan };
  out.echo = await post('echo', { word: 'café' });
  out.fail = await post('fail', {});
  out.later = await post('answer_later', {});
  out.raw = await post('raw_body', null, { type: 'application/octet-stream', raw: new Uint8Array([0, 1, 2, 255]) });
  out.big = await post('raw_size', null, { type: 'application/octet-stream', raw: new Uint8Array(3 * 1024 * 1024).fill(7) });
  out.missing = await post('no_such_command', {});
  try { await post('echo', { stolen: true }, { key: 'not-the-key' }); out.wrongKey = 'answered'; }
  catch (e) { out.wrongKey = 'dropped'; }
  ipc.dispatch = (name, payload) => { post('event_seen', { name, payload }); };
  await post('report', out);
})();
)");
    json report, seen;
    h.commands["echo"] = [](Invoke& call) { return call.reply.resolve(call.body.bytes); };
    h.commands["fail"] = [](Invoke& call) { return call.reply.reject("échec « voulu »"); };
    h.commands["answer_later"] = [](Invoke& call) {
        // The handler returns true before there is an answer, and the detached thread resolves
        // later through its own copy of the reply. Inside the lambda that captured copy is const,
        // hence the fresh Reply made from it.
        std::thread([reply = call.reply] { Reply(reply).resolve("42"); }).detach();
        return true;
    };
    // The bytes 0 and 255 would show a body cut at a NUL or treated as UTF-8 text. They are sent
    // back as a list of numbers because the answer itself has to be JSON.
    h.commands["raw_body"] = [](Invoke& call) {
        json bytes = json::array();
        // The loop variable is unsigned char because plain char may be signed, and the byte 255
        // would then be listed as -1.
        for (unsigned char c : call.body.bytes)
            bytes.push_back(c);
        return call.reply.resolve(json { { "raw", call.body.raw }, { "bytes", bytes } }.dump());
    };
    // The page sends 3 * 1024 * 1024 = 3145728 bytes of value 7. Answering with the size and one
    // flag checks the whole body without sending it back.
    h.commands["raw_size"] = [](Invoke& call) {
        // npos means that no byte differs from 7. An empty body would also give true, so the size
        // is compared as well.
        bool sevens = call.body.bytes.find_first_not_of('\x07') == std::string::npos;
        return call.reply.resolve(json { { "size", call.body.bytes.size() }, { "sevens", sevens } }.dump());
    };
    h.commands["report"] = [&](Invoke& call) {
        report = json::parse(call.body.bytes);
        call.app->emit("test-event", R"({"list":[1,"</script>\u2028"]})");
        // An event for a window that is not open reaches nobody and says so.
        report["emit_closed"] = !call.app->emit_to("conv-9", "test-event", "1");
        // has_value() tells whether emit_to succeeded. "main" is open, so the same event is sent
        // to it a second time after the broadcast above; both copies are equal, so it does not
        // matter which one event_seen stores.
        report["emit_main"] = call.app->emit_to("main", "test-event", R"({"list":[1,"</script>\u2028"]})").has_value();
        return call.reply.resolve("null");
    };
    // Ends the run. It is reached only if the event arrived in the page and the page's dispatch
    // function could post it back.
    h.commands["event_seen"] = [&](Invoke& call) {
        seen = json::parse(call.body.bytes);
        h.host->quit();
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    ASSERT_FALSE(h.timed_out);

    EXPECT_EQ(report["label"], "main");
    EXPECT_EQ(report["secure"], true);
    EXPECT_EQ(report["echo"], (json { { "status", 200 }, { "body", { { "word", "café" } } } }));
    // reject() gives the page status 400 with the message as a JSON string. The accents and
    // guillemets show that the text survives the way out.
    EXPECT_EQ(report["fail"], (json { { "status", 400 }, { "body", "échec « voulu »" } }));
    EXPECT_EQ(report["later"], (json { { "status", 200 }, { "body", 42 } }));
    EXPECT_EQ(report["raw"]["body"], (json { { "raw", true }, { "bytes", { 0, 1, 2, 255 } } }));
    EXPECT_EQ(report["big"]["body"], (json { { "size", 3 * 1024 * 1024 }, { "sevens", true } }));
    EXPECT_EQ(report["missing"], (json { { "status", 400 }, { "body", "Command no_such_command not found" } }));
    // "dropped" means that post threw: either fetch itself was refused or no JSON came back. There
    // is no status to compare in that case.
    EXPECT_EQ(report["wrongKey"], "dropped");
    EXPECT_EQ(report["emit_closed"], true);
    EXPECT_EQ(report["emit_main"], true);
    EXPECT_EQ(seen, (json { { "name", "test-event" }, { "payload", { { "list", { 1, "</script>\u2028" } } } } }));

    // The calling window is the one that made the request, not the label the page sent.
    for (auto const& call : h.calls)
        EXPECT_EQ(call.window_label, "main") << call.command;
    // A wrong key never reaches a command.
    for (auto const& call : h.calls)
        EXPECT_EQ(call.body.bytes.find("stolen"), std::string::npos);
}

TEST(WindowedHost, PagePolicyBlocksInlineScriptsWhileOwnModulesRun)
{
    NEED_DISPLAY();
    Harness h(R"(post('report', { inlineRan: !!window.inlineRan, moduleRan: true });)");
    json report;
    h.commands["report"] = [&](Invoke& call) {
        report = json::parse(call.body.bytes);
        h.host->quit();
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(report["moduleRan"], true);
    EXPECT_EQ(report["inlineRan"], false);
}

TEST(WindowedHost, OutsideAddressesAreRefusedAndOpenedInTheSystemBrowser)
{
    NEED_DISPLAY();
    // The navigation starts once 'ready' has been answered, so the call and the page are known to
    // work before the address is changed.
    Harness h(R"(
post('ready', {}).then(() => { location.href = 'https://example.invalid/elsewhere?x=1'; });
)");
    // A stand-in for xdg-open that notes what it was asked to open.
    auto bin = h.home / "bin";
    fs::create_directories(bin);
    auto opened = h.home / "opened.txt";
    {
        std::ofstream script(bin / "xdg-open");
        // The file is opened for appending, so a second request would add a line and not overwrite
        // the first. The path is single-quoted for the shell.
        script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    }
    // Gives the owner the execute permission; without it a search along PATH would not start the
    // script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv. An unset PATH becomes an empty string.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    h.commands["ready"] = [&](Invoke& call) { return call.reply.resolve("null"); };
    h.build();
    // The shell creates the file for `>>` before echo has written to it, so existence alone could
    // stop the loop while the file is still empty. Nothing else in this test quits the loop, hence
    // the wait for a size above zero.
    h.quit_when([&] { return fs::exists(opened) && fs::file_size(opened) > 0; });
    h.run();
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(h.timed_out);

    std::ifstream in(opened);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "https://example.invalid/elsewhere?x=1");
    auto main = h.app->window("main");
    ASSERT_TRUE(main);
    std::string uri;
    bool looked = false;
    // `looked` shows that the callback really ran, and that it ran before with_webview returned;
    // otherwise an untouched `uri` would be compared below.
    ASSERT_TRUE(with_webview(*main, [&](WebKitWebView* view, GtkWindow*) {
        uri = webkit_web_view_get_uri(view);
        looked = true;
    }));
    EXPECT_TRUE(looked);
    // The address is still that of our page: the click away went to the system browser and the
    // view did not follow it.
    EXPECT_EQ(uri, "zentrova://localhost/index.html");
}

TEST(WebviewHooks, PreviewCaptureIsAPngOfThePage)
{
    NEED_DISPLAY();
    // The callback of the second, nested animation frame runs after the first frame has gone
    // through, so the page has had a chance to be drawn before the capture is asked for.
    Harness h(R"(requestAnimationFrame(() => requestAnimationFrame(() => post('painted', {}))); )");
    // Starts as an error with its own text, so a delivery that never came is told apart from one
    // that came with a failure.
    PreviewResult result = std::unexpected(std::string("nothing delivered"));
    int deliveries = 0;
    h.commands["painted"] = [&](Invoke& call) {
        // The loop is quit from the delivery and not from the command, so it keeps turning while
        // the picture is being made. The slot is shared because the capture may still need it
        // after the command handler has returned.
        auto slot = std::make_shared<PreviewSlot>([&](PreviewResult r) {
            result = std::move(r);
            ++deliveries;
            h.host->quit();
        });
        capture_webview_preview(slot, *call.app->window("main"));
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    ASSERT_FALSE(h.timed_out);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(deliveries, 1);
    ASSERT_GT(result->size(), 8u);
    // The eight bytes of the PNG signature. The literal holds no NUL, so the comparison covers the
    // whole signature, and the size check above keeps the range of eight within the buffer.
    EXPECT_EQ(std::string(result->begin(), result->begin() + 8), "\x89PNG\r\n\x1a\n");

    // A read position over the encoded bytes, passed to cairo as the closure. It borrows `result`,
    // which outlives the call that reads it.
    struct Reader {
        std::vector<unsigned char> const* bytes;
        size_t at;
    } reader { &*result, 0 };
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto& r = *static_cast<Reader*>(closure);
            // Refuses a read past the end instead of copying what is left: with 100 bytes, `at` 96
            // and a request for 8, 104 > 100 gives a read error, and the surface status check
            // below fails.
            if (r.at + length > r.bytes->size())
                return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r.bytes->data() + r.at, length, data);
            r.at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    int width = cairo_image_surface_get_width(image);
    int height = cairo_image_surface_get_height(image);
    EXPECT_GT(width, 100);
    EXPECT_GT(height, 100);
    // A pixel near the bottom right shows the page's own background, not an empty window.
    auto* row = cairo_image_surface_get_data(image) + (height - 5) * cairo_image_surface_get_stride(image);
    // The stride counts bytes, so the row was found with byte arithmetic, and only then is it seen
    // as 32-bit pixels. In a 640 pixel wide picture this reads column 635.
    uint32_t pixel = reinterpret_cast<uint32_t*>(row)[width - 5];
    // The mask drops the top byte, which holds alpha or nothing depending on the picture's format.
    // What remains is red, green and blue in that order, as in the #cc0033 background of k_index.
    EXPECT_EQ(pixel & 0xffffff, 0xcc0033u);
    cairo_surface_destroy(image);
}

// Without a GPU the view composites without GL, and its frames still come.
TEST(WindowedHost, AViewCompositesWithoutGlWhereNoGpuIsReachable)
{
    NEED_DISPLAY();
    Harness h(R"(requestAnimationFrame(() => requestAnimationFrame(() => post('painted', {}))); )");
    // Empty until the view has been looked at, so the assertion below tells a callback that did
    // not run from a policy that differs.
    std::optional<WebKitHardwareAccelerationPolicy> policy;
    h.commands["painted"] = [&](Invoke& call) {
        (void)with_webview(*call.app->window("main"), [&](WebKitWebView* view, GtkWindow*) {
            policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
            h.host->quit();
        });
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    ASSERT_FALSE(h.timed_out);
    ASSERT_TRUE(policy);
    // An equality of two truths, so the test means something on both kinds of machine: NEVER where
    // composite_without_gl() is true, and any other policy where it is false.
    EXPECT_EQ(*policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, composite_without_gl());
}

TEST(WebviewHooks, PreviewOfAWindowWithoutWebViewFailsAtOnce)
{
    // Implements the Window interface without a web view behind it. Its methods return plain
    // success, so a failure of the capture comes from the missing view and not from the window's
    // own answers.
    struct Bare final : zv::shell::Window {
        WindowConfig m_config;
        std::string m_label { "bare" };
        std::string const& label() const override { return m_label; }
        zv::Result<std::string> title() const override { return std::string(); }
        zv::Result<void> set_title(std::string const&) override { return {}; }
        zv::Result<void> show() override { return {}; }
        zv::Result<void> hide() override { return {}; }
        zv::Result<void> set_focus() override { return {}; }
        zv::Result<bool> is_visible() const override { return true; }
        zv::Result<void> close() override { return {}; }
        zv::Result<void> eval(std::string const&) override { return {}; }
        zv::Result<void> reload() override { return {}; }
        WindowConfig const& config() const override { return m_config; }
    } bare;
    std::optional<PreviewResult> result;
    // No event loop runs in this test. The slot must therefore be answered before
    // capture_webview_preview returns, or `result` stays empty and the next assertion fails.
    capture_webview_preview(std::make_shared<PreviewSlot>([&](PreviewResult r) { result = std::move(r); }), bare);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().starts_with("CapturePreview setup: CoreWebView2: ")) << result->error();
}

TEST(WebviewHooks, PreviewSlotDeliversOnceAndNothingAfterTheWaiterLeft)
{
    // One counter for both slots: staying at 1 to the end shows that the first slot delivered once
    // and that the closed one delivered nothing.
    int delivered = 0;
    PreviewSlot slot([&](PreviewResult) { ++delivered; });
    // deliver() returns whether the value reached the waiter, so the second attempt on the same
    // slot has to return false.
    EXPECT_TRUE(slot.deliver(std::vector<unsigned char> { 1 }));
    EXPECT_FALSE(slot.deliver(std::unexpected(std::string("late"))));
    EXPECT_EQ(delivered, 1);

    PreviewSlot abandoned([&](PreviewResult) { ++delivered; });
    // Stands for a waiter that gave up before the result came. A later delivery is turned down and
    // the callback is not run.
    abandoned.close();
    EXPECT_FALSE(abandoned.deliver(std::vector<unsigned char> { 1 }));
    EXPECT_EQ(delivered, 1);
}

TEST(WebviewHooks, MicrophoneIsGrantedToOurPagesOnly)
{
    struct Case {
        PermissionKind kind;
        char const* page;
        bool granted;
    } cases[] = {
        { PermissionKind::Microphone, "zentrova://localhost/index.html", true },
        { PermissionKind::Microphone, "zentrova://localhost/dictation.html?front=1", true },
        { PermissionKind::Camera, "zentrova://localhost/index.html", false },
        { PermissionKind::Geolocation, "zentrova://localhost/index.html", false },
        { PermissionKind::Microphone, "https://example.com/", false },
        { PermissionKind::Microphone, "zentrova://localhost.example.com/", false },
        { PermissionKind::Microphone, "zentrova://localhost@example.com/", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(grant_without_prompt(c.kind, c.page), c.granted) << c.page << " kind " << static_cast<int>(c.kind);
}

TEST(WebviewHooks, EachWindowGetsTheHooksOfItsLabel)
{
    // A chat label needs a number after "conv-": "conv-2" and "conv-17" match, "conv-" and
    // "conv-x" get no hooks. Other labels must match in full, which is why "dictation-placeholder"
    // does not inherit the hooks of "dictation".
    struct Case {
        char const* label;
        WebviewHookSet hooks;
    } cases[] = {
        { "main", { true, true } },
        { "dictation", { true, true } },
        { "conv-2", { false, true } },
        { "conv-17", { false, true } },
        { "conv-", { false, false } },
        { "conv-x", { false, false } },
        { "dictation-placeholder", { false, false } },
        { "recovery", { false, false } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(webview_hooks_for_label(c.label), c.hooks) << c.label;
}

TEST(WebviewHooks, SecondBirthHookIsIgnored)
{
    std::vector<std::string> first, second;
    // The first hook installed in the process stays, so this test needs to be the first in its
    // process to install one.
    zv::os_ui::install_webview_birth_hook([&](std::string const& label) { first.push_back(label); });
    zv::os_ui::install_webview_birth_hook([&](std::string const& label) { second.push_back(label); });
    zv::os_ui::notify_webview_birth("dictation");
    zv::os_ui::notify_webview_birth("conv-3");
    EXPECT_EQ(first, (std::vector<std::string> { "dictation", "conv-3" }));
    EXPECT_TRUE(second.empty());
}

TEST(WebviewHooks, ActivationGivesTheKeyboardFocusToThePage)
{
    NEED_DISPLAY();
    Harness h(R"(post('ready', {});)");
    bool view_focused = false;
    bool was_active = false;
    h.commands["ready"] = [&](Invoke& call) {
        auto main = call.app->window("main");
        focus_webview_hwnd(*main);
        EXPECT_TRUE(with_webview(*main, [&](WebKitWebView* view, GtkWindow* top) {
            h.host->quit();
            // Read before anything is changed, because the outcome at the end is compared with it.
            was_active = gtk_window_is_active(top);
            // Move the focus away, then play an activation of the window.
            gtk_window_set_focus(top, nullptr);
            EXPECT_FALSE(gtk_widget_has_focus(GTK_WIDGET(view)));
            // Emits the property notification without changing the property, so the handlers run
            // and find the window's real active state.
            g_object_notify(G_OBJECT(top), "is-active");
            // Asks whether the view is the focus widget within its window. Unlike
            // gtk_widget_has_focus above, this does not need the window to hold the display's
            // input focus.
            view_focused = gtk_widget_is_focus(GTK_WIDGET(view));
        }));
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    ASSERT_FALSE(h.timed_out);
    // Activated: the page takes the focus. Not active (another window of a shared display holds
    // the activation): the notification is a deactivation and moves nothing.
    EXPECT_EQ(view_focused, was_active);
}

namespace {

// A window of "another application" whose only content is a drag source of file addresses.
GtkWidget* file_drag_source(std::vector<std::string> const& uris, int x, int y)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    // The one type offered. The cast is there because the struct wants a non-const string; the
    // literal is not written to.
    GtkTargetEntry target { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    // A copy on the heap, since the caller's vector may be gone when the drag asks for the data.
    // The signal connection owns it and its destroy callback deletes it when the box is destroyed.
    auto* list = new std::vector<std::string>(uris);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect_data(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
        auto const& uris = *static_cast<std::vector<std::string>*>(data);
        std::vector<gchar*> raw;
        for (auto const& uri : uris)
            raw.push_back(const_cast<gchar*>(uri.c_str()));
        // GTK expects a null-terminated array. The strings are borrowed from the list and only
        // need to last for the call, as GTK makes its own encoded copy.
        raw.push_back(nullptr);
        gtk_selection_data_set_uris(selection, raw.data());
    }), list, [](gpointer data, GClosure*) { delete static_cast<std::vector<std::string>*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(window);
    return window;
}

// Plays pointer steps through the X server (XTest), one every 80 ms, as a hand would.
struct PointerScript {
    // The steps capture `this`, so the script must not be copied or moved once something has been
    // queued.
    std::vector<std::function<void()>> steps;
    size_t next { 0 };
    int x { 0 }, y { 0 };
    // Id of the running timer, or 0 when none runs. The destructor relies on it, so that a timer
    // still pending does not fire on a destroyed script.
    guint source { 0 };

    ~PointerScript()
    {
        if (source)
            g_source_remove(source);
    }

    // Only queues the step; the pointer moves when the timer gets to it. Coordinates are those of
    // the whole screen, not of a window.
    void move(int to_x, int to_y)
    {
        steps.push_back([this, to_x, to_y] {
            x = to_x;
            y = to_y;
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
            gdk_device_warp(pointer, gdk_screen_get_default(), to_x, to_y);
        });
    }
    void button(bool down)
    {
        steps.push_back([this, down] {
            Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            // The X server produces the button event itself, so the toolkit treats it like one
            // from a real mouse and starts a real drag.
            XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
            // Xlib buffers requests; without the flush the button change could reach the server
            // later than its step.
            XFlush(display);
        });
    }
    void pause(int ms)
    {
        // Queues empty steps at one per 80 ms and rounds down: 1500 gives 18 steps, or 1440 ms. A
        // pause below 80 ms adds nothing.
        for (int i = 0; i < ms / 80; ++i)
            steps.push_back([] {});
    }
    void press_at(int at_x, int at_y)
    {
        move(at_x, at_y);
        button(true);
    }
    void travel(int fx, int fy, int tx, int ty)
    {
        // Multiplying before dividing makes the twelfth step land exactly on the target. From 960
        // to 600 the steps are 930, 900 and so on down to 600; the starting point itself is not
        // queued.
        for (int i = 1; i <= 12; ++i)
            move(fx + (tx - fx) * i / 12, fy + (ty - fy) * i / 12);
    }
    void start()
    {
        source = g_timeout_add(80, [](gpointer data) -> gboolean {
            auto& self = *static_cast<PointerScript*>(data);
            if (self.next >= self.steps.size()) {
                // Cleared before the source removes itself, so the destructor does not try to
                // remove it again.
                self.source = 0;
                return G_SOURCE_REMOVE;
            }
            self.steps[self.next++]();
            return G_SOURCE_CONTINUE; }, this);
    }
};

} // namespace

TEST(WindowedHost, FilesDraggedInFromOutsideReachThePageAsPathsAndNoDomDrop)
{
    NEED_DISPLAY();
    Harness h(R"(
for (const name of ['dragenter', 'drop']) window.addEventListener(name, () => post('dom_drag', { name }), true);
ipc.dispatch = (name, payload) => { post('event_seen', { name, payload }); };
post('ready', {});
)");
    std::vector<std::string> paths { "/tmp/zv dnd/photo.png", "/tmp/zv dnd/résumé final.pdf" };
    std::vector<std::string> uris;
    for (auto const& path : paths) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        uris.emplace_back(uri);
        g_free(uri);
    }
    uris.emplace_back("https://example.org/page"); // a link has no path
    std::vector<json> events;
    std::vector<std::string> dom;
    PointerScript pointer;
    GtkWidget* source = nullptr;
    h.commands["ready"] = [&](Invoke& call) {
        // Asked for at (900, 100) with 120 by 120 pixels, so the press at (960, 160) falls in its
        // middle.
        source = file_drag_source(uris, 900, 100);
        EXPECT_TRUE(with_webview(*call.app->window("main"), [&](WebKitWebView* view, GtkWindow*) {
            int vx = 0, vy = 0;
            // Gives the view's place on the screen, which is what the pointer steps need. The
            // target is then 300 by 240 pixels into the page.
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &vx, &vy);
            int px = vx + 300, py = vy + 240;
            // Across the page and back out, released over the source: no drop.
            pointer.press_at(960, 160);
            pointer.travel(960, 160, px, py);
            pointer.travel(px, py, 960, 160);
            pointer.button(false);
            // GTK slides the refused drag back before the next one may start.
            pointer.pause(1500);
            // Then dropped on the page.
            pointer.press_at(960, 160);
            pointer.travel(960, 160, px, py);
            pointer.button(false);
        }));
        // Started after both drags are queued, because the timer stops for good once it finds no
        // step left.
        pointer.start();
        return call.reply.resolve("null");
    };
    h.commands["event_seen"] = [&](Invoke& call) {
        auto seen = json::parse(call.body.bytes);
        if (seen["name"] == "shell://drag-drop")
            events.push_back(seen["payload"]);
        // Quits from a timer about 100 ms later and not at once, so this call is answered and a
        // stray DOM event posted around the drop can still be recorded.
        if (seen["payload"].value("type", "") == "drop")
            h.quit_when([&] { return true; });
        return call.reply.resolve("null");
    };
    h.commands["dom_drag"] = [&](Invoke& call) {
        dom.push_back(json::parse(call.body.bytes).value("name", ""));
        return call.reply.resolve("null");
    };
    h.build();
    h.run();
    // Still null if the page never became ready.
    if (source)
        gtk_widget_destroy(source);
    ASSERT_FALSE(h.timed_out);

    // The page hears enter, then over while the pointer moves, then leave or drop: the paths
    // with every message but leave, links left out.
    std::vector<std::string> kinds;
    for (auto const& e : events) {
        std::string type = e.value("type", "");
        // A run of "over" messages counts as one, since their number depends on timing: enter,
        // over, over, over, leave is noted as enter, over, leave.
        if (type != "over" || kinds.empty() || kinds.back() != "over")
            kinds.push_back(type);
        if (type == "leave")
            EXPECT_FALSE(e.contains("paths"));
        else
            EXPECT_EQ(e["paths"], json(paths)) << e.dump();
    }
    EXPECT_EQ(kinds, (std::vector<std::string> { "enter", "over", "leave", "enter", "over", "drop" }));
    // The message after << is only evaluated when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(dom.empty()) << dom.front();
}

TEST(WindowedHost, PageStoragePersistsAcrossRuns)
{
    NEED_DISPLAY();
    // Given to both harnesses as a shared home, so neither destructor removes it; the test does so
    // at the end.
    auto home = fs::temp_directory_path() / ("zv-windowed-storage-" + std::to_string(::getpid()));
    fs::create_directories(home);
    // The store is created only in onupgradeneeded, which fires when the database is new. If the
    // second run finds nothing kept, it gets an empty store and reports null, so the comparison
    // fails with a readable value.
    auto open_db = R"(
const openDb = () => new Promise((ok, ko) => {
  const r = indexedDB.open('zv-test', 1);
  r.onupgradeneeded = () => r.result.createObjectStore('kv');
  r.onsuccess = () => ok(r.result);
  r.onerror = () => ko(r.error);
});
)";
    {
        // 'done' is posted after the transaction's oncomplete and the close, so the loop is not
        // quit while the write is still under way. The braces destroy this application before the
        // second one opens the same home.
        Harness first(std::string(open_db) + R"(
(async () => {
  localStorage.setItem('zv-local', 'kept');
  const db = await openDb();
  await new Promise((ok) => { const t = db.transaction('kv', 'readwrite'); t.objectStore('kv').put('stored', 'k'); t.oncomplete = ok; });
  db.close();
  await post('done', {});
})();
)", home);
        first.commands["done"] = [&](Invoke& call) {
            first.host->quit();
            return call.reply.resolve("null");
        };
        first.build();
        first.run();
        ASSERT_FALSE(first.timed_out);
    }
    json report;
    {
        Harness second(std::string(open_db) + R"(
(async () => {
  const db = await openDb();
  const value = await new Promise((ok) => { const r = db.transaction('kv').objectStore('kv').get('k'); r.onsuccess = () => ok(r.result ?? null); });
  await post('report', { local: localStorage.getItem('zv-local'), indexed: value });
})();
)", home);
        second.commands["report"] = [&](Invoke& call) {
            report = json::parse(call.body.bytes);
            second.host->quit();
            return call.reply.resolve("null");
        };
        second.build();
        second.run();
        ASSERT_FALSE(second.timed_out);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    EXPECT_EQ(report, (json { { "local", "kept" }, { "indexed", "stored" } }));
}

TEST(WindowedHost, StopSignalsEndTheAppThroughItsCleanShutdown)
{
    NEED_DISPLAY();
    // In this style gtest starts the test program anew for the child instead of only forking. A
    // bare fork would carry over the toolkit's state without the threads that belong to it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test from the start, so the home it uses is named without a pid.
    auto home = fs::temp_directory_path() / "zv-windowed-stop-signal";
    for (int signal : { SIGTERM, SIGINT }) {
        // The child has to leave with code 0, so being killed by the signal counts as a failure.
        // Its stderr must show the three messages in this order; `(.|\n)*` lets other output stand
        // between them.
        EXPECT_EXIT(
            {
                Harness h("post('ready', {});", home);
                h.commands["ready"] = [signal](Invoke& call) {
                    // Answered before the signal is raised, because the handler then keeps the
                    // loop busy.
                    call.reply.resolve("null");
                    ::kill(::getpid(), signal);
                    // The main loop is held here: only the handler itself can note the stop.
                    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    // Waits up to 20 seconds and then goes on, so a stop that is not noted shows
                    // up in the printed text and not as a hang.
                    while (!App::stop_signal_received() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::fprintf(stderr, "stop %s before the loop ran\n", App::stop_signal_received() ? "noted" : "not noted");
                    return true;
                };
                h.build();
                h.app->run([](App&, RunEvent& event) {
                    // A missing exit code is printed as -1, which cannot match the expected 0.
                    if (event.kind == RunEventKind::ExitRequested)
                        std::fprintf(stderr, "exit requested with %d\n", event.exit_code.value_or(-1));
                    if (event.kind == RunEventKind::Exit)
                        std::fprintf(stderr, "exit with %d\n", event.exit_code.value_or(-1));
                });
            },
            ::testing::ExitedWithCode(0), "stop noted before the loop ran\n(.|\n)*exit requested with 0\n(.|\n)*exit with 0")
            << signal;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

namespace {

// The page's commands of desktop integration, reached from the harness's pages.
class HarnessBinder final : public CommandBinder {
public:
    // Lets bind_commands fill the harness's command map, so the real commands sit beside those a
    // test defines itself. A name attached again replaces the earlier entry.
    explicit HarnessBinder(Harness& h)
        : m_h(h)
    {
    }
    void attach(std::string_view name, CommandKind, Launch launch) override
    {
        // The closure holds its own copy of `launch` and no reference to the binder. It is mutable
        // because `launch` is called through that copy, and it returns true at once because the
        // launched command answers the call on its own.
        m_h.commands[std::string(name)] = [launch](Invoke& call) mutable {
            launch(std::move(call));
            return true;
        };
    }

private:
    Harness& m_h;
};

// The popup page: records events, and on each press returns to the application in front and
// types Return into it, then hides (the third press leaves the popup up for the window manager).
constexpr char const* k_dictation_page = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/dictation.js"></script></head><body>dictée</body></html>)";
// splice(0) empties the list while copying it, so a report holds just the events since the one
// before. For presses one and two the page goes back, types Return and hides; the third only
// reports. A refused keystroke is tried up to ten times, and the last answer is what the report
// shows.
constexpr char const* k_dictation_script = R"(
const events = [];
let presses = 0;
ipc.dispatch = async (name, payload) => {
  events.push({ name, payload });
  if (name !== 'global-shortcut:dictation' || payload !== 'pressed') return;
  presses += 1;
  const report = { events: events.splice(0), query: location.search };
  if (presses < 3) {
    // As the real popup does: a keystroke refused because the return has not landed yet (a busy
    // window manager can take longer than the guard waits) goes again after another return.
    for (let attempt = 0; attempt < 10; attempt++) {
      report.back = await post('dictation_return_previous_app', {});
      report.enter = await post('dictation_send_keystroke', { kind: 'enter' });
      if (report.enter.status === 200) break;
    }
    report.hide = await post('dictation_window_hide', {});
  }
  await post('report', report);
};
post('dictation_popup_ready', {});
)";

} // namespace

TEST(DictationDesktop, PressesOpenThePopupAndTypeBackIntoTheApplicationInFront)
{
    NEED_DISPLAY();
    zv::test_x::WindowManager wm;
    auto dir = fs::temp_directory_path() / ("zv-dictation-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Harness h(R"(post('ready', {});)", std::nullopt,
        { { "/dictation.html", k_dictation_page }, { "/dictation.js", std::string(k_post_helper) + k_dictation_script } });
    // Has to come before build(), which copies the hooks into the builder.
    h.window_hooks.push_back(zv::os_ui::on_dictation_window_event);
    // Filled after build() further down. The driver thread uses it, but that thread starts from
    // the 'ready' command, which cannot run before the loop does.
    std::shared_ptr<zv::os_ui::DesktopPlatform> platform;
    HarnessBinder binder(h);
    zv::os_ui::bind_commands(binder);

    // Guards `reports`, which the command handler fills while the driver thread counts its
    // entries.
    std::mutex mutex;
    std::vector<json> reports;
    auto report_count = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };
    h.commands["report"] = [&](Invoke& call) {
        std::lock_guard lock(mutex);
        reports.push_back(json::parse(call.body.bytes));
        return call.reply.resolve("null");
    };
    std::thread driver;
    std::optional<zv::test_x::XevWindow> xev;
    struct Seen {
        bool registered { false };
        bool placeholder_during_cold { false };
        int placeholder_icon_width { 0 };
        std::optional<bool> main_dark_default, main_dark_asked;
        int width { 0 }, height { 0 };
        bool decorated_hint { true };
        bool hidden_after_close { false };
        bool front_returned_after_close { false };
        std::string xev_log;
    } seen;
    h.commands["ready"] = [&](Invoke& call) {
        App& app = *call.app;
        // The presses are played from a thread of their own, because each step waits for something
        // the main loop has to do: load the popup, serve its commands, show or hide windows.
        // Waiting in the handler would stop that loop.
        driver = std::thread([&] {
            using namespace std::chrono_literals;
            xev.emplace("zv-dictation-target", (dir / "xev.log").string());
            platform->restore_and_activate(xev->window);
            // The window in front at the press is the one the popup returns to, so the target has
            // to be there before the keys are sent.
            zv::test_x::eventually([&] { return platform->foreground().window == xev->window; });
            seen.registered = static_cast<bool>(zv::os_ui::set_global_dictation_shortcut(app, "CommandOrControl+Alt+D"));
            // The theme "main" is drawn with, as the placeholder asks it under "auto".
            auto on_main = [](std::function<void()> step) {
                // Runs a step on the main loop's thread and waits for it, because GTK may only be
                // used from there. The promise is shared with the task, so it still exists if the
                // task runs after the wait has given up at 30 seconds.
                auto done = std::make_shared<std::promise<void>>();
                auto future = done->get_future();
                auto* task = new std::function<void()>([done, step = std::move(step)] {
                    step();
                    done->set_value();
                });
                g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
                    // Takes the task over from the raw pointer, so it is freed once it has run.
                    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
                    (*task)();
                    return G_SOURCE_REMOVE;
                }, task);
                future.wait_for(30s);
            };
            if (auto main = app.window("main")) {
                seen.main_dark_default = platform->prefers_dark(*main);
                // Turns the preference on, asks again and turns it back, so the two answers show
                // that prefers_dark follows the setting and the rest of the test runs under the
                // default.
                on_main([] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); });
                seen.main_dark_asked = platform->prefers_dark(*main);
                on_main([] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr); });
            }
            // Cold: the placeholder comes at once, the popup once its page is ready.
            zv::test_x::run("xdotool key ctrl+alt+d");
            // It carries the application's icon, seen as soon as it is there.
            seen.placeholder_during_cold = zv::test_x::eventually([&] {
                bool found = false;
                on_main([&] {
                    GList* tops = gtk_window_list_toplevels();
                    for (GList* l = tops; l; l = l->next)
                        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "dictation-placeholder") == 0) {
                            found = true;
                            GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(l->data));
                            seen.placeholder_icon_width = icon ? gdk_pixbuf_get_width(icon) : 0;
                        }
                    // Frees the list only; the windows in it belong to GTK.
                    g_list_free(tops);
                });
                return found;
            }, 10s);
            zv::test_x::eventually([&] { return report_count() >= 1; }, 60s);
            zv::test_x::eventually([&] { return xev->seen().find("Return") != std::string::npos; }, 5s);
            if (auto popup = app.window("dictation")) {
                // A connection of its own for this thread, so the one the toolkit uses on the main
                // thread is not shared.
                Display* display = XOpenDisplay(nullptr);
                XWindowAttributes attributes {};
                XGetWindowAttributes(display, platform->native_window(*popup), &attributes);
                seen.width = attributes.width;
                seen.height = attributes.height;
                XCloseDisplay(display);
            }
            // Warm: the loaded page is shown at once.
            zv::test_x::eventually([&] { return platform->foreground().window == xev->window; });
            zv::test_x::run("xdotool key ctrl+alt+d");
            zv::test_x::eventually([&] { return report_count() >= 2; }, 30s);
            // The third press leaves the popup up; the window manager's close hides it.
            zv::test_x::eventually([&] { return platform->foreground().window == xev->window; });
            zv::test_x::run("xdotool key ctrl+alt+d");
            zv::test_x::eventually([&] { return report_count() >= 3; }, 30s);
            auto popup = app.window("dictation");
            // Alt+F4 goes to whatever window is in front, so the popup must be there first;
            // otherwise the target window would be closed.
            zv::test_x::eventually([&] { return popup && platform->foreground().window == platform->native_window(*popup); });
            zv::test_x::run("xdotool key alt+F4");
            // A visibility that cannot be read counts as still visible, so an error does not pass
            // for a hidden popup.
            seen.hidden_after_close = zv::test_x::eventually([&] { return popup && !popup->is_visible().value_or(true); });
            seen.front_returned_after_close = zv::test_x::eventually([&] { return platform->foreground().window == xev->window; });
            seen.xev_log = xev->seen();
            h.host->quit();
        });
        return call.reply.resolve("null");
    };
    h.build();
    // As the setup hook does: once the host (and its toolkit) is up.
    platform = zv::windowed::make_desktop_platform();
    ASSERT_TRUE(platform);
    zv::os_ui::set_desktop_platform(platform);
    h.run();
    // The thread exists only if 'ready' arrived. Joining comes before the checks, since `seen` has
    // no lock and `reports` is read without one from here on.
    if (driver.joinable())
        driver.join();
    ASSERT_FALSE(h.timed_out);
    ASSERT_TRUE(seen.registered);
    EXPECT_TRUE(seen.placeholder_during_cold);
    EXPECT_EQ(seen.placeholder_icon_width, 512);
    EXPECT_EQ(seen.main_dark_default, false);
    EXPECT_EQ(seen.main_dark_asked, true);
    ASSERT_EQ(reports.size(), 3u);

    // Each report: the timing, then the press (a release may come first).
    auto timing_then_press = [](json const& events) {
        // Drops the release events, whose place among the others depends on timing, and keeps the
        // rest in order.
        json kept = json::array();
        for (auto const& e : events)
            if (e["payload"] != "released")
                kept.push_back(e);
        return kept;
    };
    auto cold = timing_then_press(reports[0]["events"]);
    ASSERT_EQ(cold.size(), 2u) << reports[0].dump();
    EXPECT_EQ(cold[0]["name"], "dictation-popup:open-timing");
    EXPECT_EQ(cold[0]["payload"]["path"], "cold");
    // On the cold path a placeholder was shown, so its time is a number; on the warm path the same
    // field is null.
    EXPECT_TRUE(cold[0]["payload"]["placeholder_show_ms"].is_number());
    EXPECT_TRUE(cold[0]["payload"]["press_to_show_ms"].is_number());
    EXPECT_EQ(cold[1], (json { { "name", "global-shortcut:dictation" }, { "payload", "pressed" } }));
    EXPECT_EQ(reports[0]["query"], "?front=0&theme=auto");
    EXPECT_EQ(reports[0]["back"]["status"], 200);
    EXPECT_EQ(reports[0]["enter"], (json { { "status", 200 }, { "body", nullptr } })) << reports[0].dump();
    EXPECT_EQ(seen.width, 420);
    EXPECT_EQ(seen.height, 220);

    auto warm = timing_then_press(reports[1]["events"]);
    ASSERT_EQ(warm.size(), 2u) << reports[1].dump();
    EXPECT_EQ(warm[0]["payload"]["path"], "warm");
    EXPECT_TRUE(warm[0]["payload"]["placeholder_show_ms"].is_null());
    EXPECT_EQ(warm[1]["payload"], "pressed");

    EXPECT_TRUE(seen.hidden_after_close);
    EXPECT_TRUE(seen.front_returned_after_close);
    // Two Returns reached the application that was in front at the press.
    size_t returns = 0;
    // Goes from one "KeyPress event" to the next and compares the 18 characters at the following
    // "keysym". KeyRelease entries are not counted. Two are expected because the page types Return
    // for the first two presses only.
    for (size_t at = seen.xev_log.find("KeyPress event"); at != std::string::npos; at = seen.xev_log.find("KeyPress event", at + 1))
        returns += seen.xev_log.compare(seen.xev_log.find("keysym", at), 18, "keysym 0xff0d, Ret") == 0;
    EXPECT_EQ(returns, 2u) << seen.xev_log;
    fs::remove_all(dir);
}

TEST(DictationDesktop, PasteGuardAndKeystrokeKinds)
{
    NEED_DISPLAY();
    // There is no harness here to bring the toolkit up, so it is initialised by hand; the _check
    // form returns false without a display instead of ending the process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    zv::test_x::WindowManager wm;
    auto dir = fs::temp_directory_path() / ("zv-guard-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto platform = zv::windowed::make_desktop_platform();
    ASSERT_TRUE(platform);
    zv::os_ui::set_desktop_platform(platform);
    // Calls the commands directly and returns their answer, with no page or window of our own in
    // between.
    zv::shell::LocalBinder binder;
    zv::os_ui::bind_commands(binder);
    zv::test_x::XevWindow target("zv-guard-target", (dir / "target.log").string());
    zv::test_x::XevWindow other("zv-guard-other", (dir / "other.log").string());
    platform->restore_and_activate(target.window);
    ASSERT_TRUE(zv::test_x::eventually([&] { return platform->foreground().window == target.window; }));
    // With true the window in front becomes the return target at once. With false, used further
    // down, it is only noted as a candidate.
    EXPECT_TRUE(zv::os_ui::capture_return_target(*platform, true));

    // Another window raised during the guard: refused after the wait, text on the clipboard.
    platform->restore_and_activate(other.window);
    ASSERT_TRUE(zv::test_x::eventually([&] { return platform->foreground().window == other.window; }));
    auto refused = binder.invoke("dictation_send_keystroke", R"({"kind":"paste"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "Collage annulé : « fenêtre du processus " + std::to_string(other.child.pid)
            + " » est passé au premier plan. Le texte est dans le presse-papiers.");

    // The target has to be in front again, or the guard would refuse the keystrokes below that are
    // expected to succeed.
    platform->restore_and_activate(target.window);
    ASSERT_TRUE(zv::test_x::eventually([&] { return platform->foreground().window == target.window; }));
    struct Case {
        char const* args;
        bool ok;
        char const* answer;
    };
    // Kinds are case-sensitive, so "Paste" is unknown. A text must be exactly one Unicode
    // character: "ab" and "" are refused, "é" passes although it takes two bytes in UTF-8, and so
    // does the emoji with four. A missing text has its own message.
    for (auto c : std::vector<Case> {
             { R"({"kind":"Paste"})", false, "keystroke kind inconnu : Paste" },
             { R"({"kind":"text","text":"ab"})", false, "la frappe texte doit contenir un caractère Unicode" },
             { R"({"kind":"text","text":""})", false, "la frappe texte doit contenir un caractère Unicode" },
             { R"({"kind":"text"})", false, "texte de frappe manquant" },
             { R"({"kind":"text","text":"é"})", true, "null" },
             { R"({"kind":"text","text":"😀"})", true, "null" },
             { R"({"kind":"paste"})", true, "null" },
         }) {
        auto answer = binder.invoke("dictation_send_keystroke", c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.args;
        EXPECT_EQ(answer.payload, c.answer) << c.args;
    }
    // Characters outside Latin-1 have the keysym 0x1000000 plus their code point, so U+1F600 gives
    // 0x101f600. "é" keeps its Latin-1 value 0xe9, and the paste shows up as a `v`.
    for (char const* keysym : { "keysym 0xe9, eacute", "keysym 0x101f600", "keysym 0x76, v" })
        EXPECT_TRUE(zv::test_x::eventually([&] { return target.seen().find(keysym) != std::string::npos; })) << keysym;

    // A press while the popup is up only notes the window in front; adoption makes it the target.
    platform->restore_and_activate(other.window);
    ASSERT_TRUE(zv::test_x::eventually([&] { return platform->foreground().window == other.window; }));
    EXPECT_TRUE(zv::os_ui::capture_return_target(*platform, false));
    EXPECT_FALSE(zv::os_ui::check_paste_target(*platform)) << "the target is still the first window";
    EXPECT_TRUE(binder.invoke("dictation_adopt_press_target").ok);
    EXPECT_TRUE(zv::os_ui::check_paste_target(*platform));
    // Adopting again with no candidate keeps that target.
    EXPECT_TRUE(binder.invoke("dictation_adopt_press_target").ok);
    EXPECT_TRUE(zv::os_ui::check_paste_target(*platform));
    fs::remove_all(dir);
}

TEST(DictationDesktop, RebindingKeepsTheOldShortcutWhenTheNewOneIsRefused)
{
    NEED_DISPLAY();
    auto home = fs::temp_directory_path() / ("zv-rebind-" + std::to_string(::getpid()));
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    Context context;
    context.config.identifier = "com.kelvra.zentrova-desktop.rebind-test";
    auto owned = std::make_unique<zv::shell::testing::RecordingHost>(true);
    auto* host = owned.get();
    auto built = AppBuilder().build(std::move(context), std::move(owned));
    ASSERT_TRUE(built) << built.error().message;
    App& app = **built;
    WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(app.create_window(main));
    auto platform = zv::windowed::make_desktop_platform();
    ASSERT_TRUE(platform);
    zv::os_ui::set_desktop_platform(platform);
    // Copies the matching events under the host's lock, as events may be recorded meanwhile. The
    // payload is JSON text, so the quotes belong to it: main "pressed".
    auto focus_events = [&] {
        std::lock_guard lock(host->mutex);
        std::vector<std::string> out;
        for (auto const& e : host->events)
            if (e.event == "global-shortcut:focus")
                out.push_back(e.label.value_or("") + " " + e.payload);
        return out;
    };

    // Another client holds Control+Alt+L.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Made on a separate connection, so the server counts it as another client's grab. X gives a
    // key combination on a window to one client at a time, and a later request for it fails.
    XGrabKey(other, XKeysymToKeycode(other, XK_l), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab; otherwise our own registration could get there
    // first and succeed.
    XSync(other, False);
    std::string const taken = "`CommandOrControl+Alt+L` is already grabbed by another X client";
    std::string const tail = " — combinaison invalide ou déjà prise par une autre application";

    // An absent `accel` and an empty one are different cases: for dictation absent removes the
    // shortcut, while an empty text for focus is refused as an accelerator.
    struct Step {
        char const* what;
        bool focus;
        std::optional<std::string> accel;
        std::optional<std::string> error; // none: success
    };
    // The steps build on one another and must stay in this order. The ending about the old
    // shortcut staying active is expected only where one was registered before, so the same
    // refusal is shorter for dictation, which had none.
    for (auto const& step : std::vector<Step> {
             { "first focus shortcut", true, "Control+Alt+J", std::nullopt },
             { "same again", true, "Control+Alt+J", std::nullopt },
             { "taken, old kept", true, "CommandOrControl+Alt+L",
                 "impossible d'enregistrer « CommandOrControl+Alt+L » : " + taken + tail + " ; l'ancien raccourci « Control+Alt+J » reste actif" },
             { "empty focus", true, "",
                 "impossible d'enregistrer «  » : empty accelerator" + tail + " ; l'ancien raccourci « Control+Alt+J » reste actif" },
             { "null dictation with none", false, std::nullopt, std::nullopt },
             { "taken, nothing before", false, "CommandOrControl+Alt+L", "impossible d'enregistrer « CommandOrControl+Alt+L » : " + taken + tail },
             { "dictation shortcut", false, "Control+Alt+M", std::nullopt },
             { "dictation removed", false, std::nullopt, std::nullopt },
             // Registered again: the removal really let the combination go.
             { "dictation again", false, "Control+Alt+M", std::nullopt },
         }) {
        auto done = step.focus ? zv::os_ui::set_global_focus_shortcut(app, step.accel.value_or(""))
                               : zv::os_ui::set_global_dictation_shortcut(app, step.accel);
        if (step.error) {
            // Fatal, because reading the error of a result that succeeded is not allowed.
            ASSERT_FALSE(done) << step.what;
            EXPECT_EQ(done.error().message, *step.error) << step.what;
        } else {
            EXPECT_TRUE(done) << step.what << ": " << (done ? "" : done.error().message);
        }
    }
    XCloseDisplay(other);

    // The old focus shortcut still fires: with no window of ours focused, "main" gets the press
    // and its release.
    ASSERT_EQ(zv::test_x::run("xdotool key ctrl+alt+j"), 0);
    // Waits for two events, since the release follows the press and may come later.
    ASSERT_TRUE(zv::test_x::eventually([&] { return focus_events().size() >= 2; }));
    EXPECT_EQ(focus_events(), (std::vector<std::string> { "main \"pressed\"", "main \"released\"" }));
    fs::remove_all(home);
}

namespace {


// The main window asks for two chat windows and tries the other window commands; each chat
// window reports that its page runs there.
constexpr char const* k_chat_windows_script = R"(
(async () => {
  if (ipc.label !== 'main') { await post('chat_page', { label: ipc.label }); return; }
  const out = {};
  out.first = await post('open_new_chat_window', {});
  out.second = await post('open_new_chat_window', {});
  out.unknown = await post('focus_chat_window', { label: 'conv-99' });
  out.web = await post('open_os_settings_url', { url: 'https://example.com/' });
  out.capital = await post('open_os_settings_url', { url: 'MS-SETTINGS:privacy-microphone' });
  out.settings = await post('open_os_settings_url', { url: 'ms-settings:privacy-microphone' });
  out.focus = await post('focus_chat_window', { label: 'conv-2' });
  out.list = await post('list_chat_windows', {});
  await post('report', out);
})();
)";

} // namespace

// The live process /proc describes as `identity` says, when there is one.
std::optional<uint32_t> process_described_by(zv::shell::WebProcessIdentity const& identity)
{
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Only the entries of /proc whose names are digits are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code ec;
        // A process may end during the scan, or its link may not be readable. The path is then
        // empty, and testing `ec` as well keeps that from matching an empty namespace in
        // `identity`.
        if (fs::read_symlink(entry.path() / "ns" / "pid", ec).string() != identity.pid_namespace || ec)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The second field of stat is the program's name in parentheses and may itself contain
        // spaces or parentheses, as in "12 (a) b) S 1". Counting fields is reliable only after the
        // last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        // The first field after the name is number 3, the state. Skipping 3 to 21, nineteen
        // fields, leaves number 22, the start time in clock ticks.
        for (int i = 3; i <= 21; ++i)
            fields >> field;
        uint64_t start = 0;
        fields >> start;
        std::ifstream status(entry.path() / "status");
        std::optional<uint32_t> inner;
        for (std::string l; std::getline(status, l);)
            if (l.starts_with("NSpid:")) {
                std::istringstream ids(l.substr(6));
                // NSpid lists the pid in each nested namespace from the outside in, and the last
                // one read is kept: for "NSpid: 4321 7" that is 7, the number the process sees for
                // itself.
                for (uint32_t v = 0; ids >> v;)
                    inner = v;
            }
        // A pid can be used again after its process has ended, so the start time has to agree too.
        // What is returned is the pid as this /proc shows it.
        if (start == identity.start_ticks && inner == identity.inner_pid)
            return static_cast<uint32_t>(std::stoul(name));
    }
    return std::nullopt;
}

TEST(ChatWindows, OpenFocusListAndTheSlotIcon)
{
    NEED_DISPLAY();
    zv::test_x::WindowManager wm;
    Harness h(k_chat_windows_script);
    HarnessBinder binder(h);
    zv::os_ui::bind_commands(binder);
    std::mutex mutex;
    std::set<std::string> chat_pages;
    std::optional<json> report;
    h.commands["chat_page"] = [&](Invoke& call) {
        std::lock_guard lock(mutex);
        chat_pages.insert(json::parse(call.body.bytes)["label"].get<std::string>());
        return call.reply.resolve("null");
    };
    h.commands["report"] = [&](Invoke& call) {
        std::lock_guard lock(mutex);
        report = json::parse(call.body.bytes);
        return call.reply.resolve("null");
    };
    // web_process() is empty until a window's web process has named itself, which can come later
    // than the page's own report. The loop therefore waits for the three windows.
    auto all_named = [&] {
        for (auto const& label : { "main", "conv-2", "conv-3" }) {
            auto window = h.app->window(label);
            if (!window || !window->web_process())
                return false;
        }
        return true;
    };
    h.quit_when([&] {
        std::lock_guard lock(mutex);
        // Registered before build(), so the order matters: all_named uses `h.app` and is reached
        // only once a report has arrived.
        return report && chat_pages.size() == 2 && all_named();
    });
    h.build();
    zv::os_ui::set_window_ops(zv::shell::gtk_window_ops());
    zv::os_ui::set_desktop_platform(zv::windowed::make_desktop_platform());
    // The window operations, the platform and this state are set between build() and run(),
    // because the page calls the commands that use them as soon as the loop turns.
    h.app->manage(std::make_shared<zv::os_ui::WindowMgrState>(2));
    h.run();
    ASSERT_FALSE(h.timed_out);
    ASSERT_TRUE(report);
    auto& r = *report;
    EXPECT_EQ(r["first"], (json { { "status", 200 }, { "body", "conv-2" } })) << r.dump();
    EXPECT_EQ(r["second"]["body"], "conv-3");
    EXPECT_EQ(r["unknown"]["body"], "no webview window with label 'conv-99'");
    EXPECT_EQ(r["web"]["body"], "open_os_settings_url: scheme non autorisé (https://example.com/)");
    // The scheme is compared with its case, so the capital form is refused with the same message
    // as a web address.
    EXPECT_EQ(r["capital"]["body"], "open_os_settings_url: scheme non autorisé (MS-SETTINGS:privacy-microphone)");
    // No application handles the settings scheme here: the opener's failure is the answer.
    EXPECT_NE(r["settings"]["status"], 200);
    EXPECT_EQ(r["focus"]["body"], nullptr);
    std::set<std::string> labels;
    for (auto const& w : r["list"]["body"]) {
        labels.insert(w["label"].get<std::string>());
        EXPECT_TRUE(w["title"].is_string());
        EXPECT_TRUE(w["focused"].is_boolean());
    }
    EXPECT_EQ(labels, (std::set<std::string> { "main", "conv-2", "conv-3" }));

    // Each window's web process named itself to its view: three processes, each a live one of
    // ours that /proc describes the same way (start time, pid namespace, pid there).
    std::set<uint32_t> processes;
    for (auto const& label : { "main", "conv-2", "conv-3" }) {
        auto identity = h.app->window(label)->web_process();
        ASSERT_TRUE(identity) << label;
        auto pid = process_described_by(*identity);
        ASSERT_TRUE(pid) << label << " " << identity->pid_namespace;
        processes.insert(*pid);
    }
    // A set, so two windows served by one process would give fewer than three entries.
    EXPECT_EQ(processes.size(), 3u);
    EXPECT_EQ(chat_pages, (std::set<std::string> { "conv-2", "conv-3" }));

    // Titles, sizes and placement as the display reports them.
    auto const* ops = zv::shell::gtk_window_ops();
    auto main = h.app->window("main");
    auto second = h.app->window("conv-2");
    ASSERT_TRUE(main && second);
    auto found = command_output("xdotool search --name '^Zentrova Desktop — 2$'");
    ASSERT_FALSE(found.empty());
    // With several matches the first line is taken. With no line break find gives npos, and substr
    // then returns the whole text.
    auto id = found.substr(0, found.find('\n'));
    auto geometry = command_output("xdotool getwindowgeometry " + id);
    EXPECT_NE(geometry.find("Geometry: 1200x800"), std::string::npos) << geometry;
    EXPECT_NE(command_output("xprop -id " + id + " _NET_WM_NAME").find("\"Zentrova Desktop — 2\""), std::string::npos);
    // Asked 22 pixels below and right of "main" (the window manager may still keep it on screen).
    auto main_frame = ops->outer_frame(*main);
    ASSERT_TRUE(main_frame);
    EXPECT_EQ(second->config().x, main_frame->x + 22);
    EXPECT_EQ(second->config().y, main_frame->y + 22);

    // The slot badge becomes the window icon of "main".
    auto icon = ops->decode_png(zv::os_ui::embedded_icon_png());
    // Checks the embedded picture and its size by itself first, so a broken picture is not
    // mistaken for a failure of the badge.
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 512u);
    EXPECT_EQ(icon->height, 512u);
    ASSERT_TRUE(zv::os_ui::set_slot_badge_icon(*main, 7));
    // The loop runs while the display is asked, so the property reaches the server. Under a busy
    // window manager the property may come late: the icon held by the main window counts as well.
    bool icon_seen = false;
    bool icon_held = false;
    int polls = 0;
    // Ends by itself after 101 fruitless looks, at least ten seconds, well before run()'s guard
    // under normal conditions. `icon_held` does not end the loop; it is kept for the check after
    // it.
    h.quit_when([&] {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
            auto* top = GTK_WINDOW(l->data);
            GdkPixbuf* held = gtk_window_get_icon(top);
            if (g_strcmp0(gtk_window_get_title(top), "Zentrova Desktop") == 0 && held && gdk_pixbuf_get_width(held) == 512)
                icon_held = true;
        }
        g_list_free(tops);
        // A window manager may give the name to more windows than the toplevel: look at each of them.
        std::istringstream ids(command_output("xdotool search --name '^Zentrova Desktop$'"));
        // Stops at the first window that has the property. The output is cut to 200 bytes because
        // the property holds the pixels of the whole icon and only its heading is looked for.
        for (std::string id; std::getline(ids, id) && !icon_seen;)
            icon_seen = command_output("xprop -id " + id + " _NET_WM_ICON | head -c 200").find("_NET_WM_ICON(CARDINAL) = ") != std::string::npos;
        return icon_seen || ++polls > 100;
    });
    h.run();
    EXPECT_TRUE(icon_seen || icon_held) << command_output("xdotool search --name '^Zentrova Desktop$'") << command_output("xprop -root _NET_CLIENT_LIST");

    // The fit leaves a window that lies inside the work area where it is.
    auto before = ops->outer_frame(*main);
    zv::os_ui::fit_main_window_to_work_area(*main);
    auto work = ops->work_area(*main);
    ASSERT_TRUE(work && before);
    // The precondition of the last check: a window that began left of the work area could rightly
    // be moved.
    EXPECT_GE(before->x, work->x);
    EXPECT_EQ(ops->outer_frame(*main)->x, before->x);
}
