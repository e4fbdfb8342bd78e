// The shell's HTTP service: the page's requests carried by libcurl on one transfer thread.
//   plugin:http|fetch             {method, url, headers: [[name, value]…], body?: base64,
//                                  connectTimeoutMs?, maxRedirections?}        -> rid
//   plugin:http|fetch_send        {rid} -> {status, statusText, url, headers: [[name, value]…], rid}
//                                  (answers once the response head is in)
//   plugin:http|fetch_read_body   {rid} -> {data: base64, done}  (answers once bytes are in)
//   plugin:http|fetch_cancel      {rid} -> null
//   plugin:http|fetch_cancel_body {rid} -> null
// The body keeps the request's rid. Every address, redirect targets included, is checked
// against the call's scope; only http and https are carried.
#include <services/args.hpp>
#include <services/services.hpp>

#include <core/crypto_library.hpp>
#include <core/curl_library.hpp>
#include <core/paths.hpp>
#include <shell/capabilities.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace zv::services {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Past this many unread bytes the transfer stalls until the page reads.
constexpr size_t k_max_buffered = 1 << 20;
// A request or body the page neither sends, reads nor cancels for this long is forgotten.
constexpr auto k_idle_limit = std::chrono::seconds(60);
// Applies when maxRedirections is missing or not an integer.
constexpr long k_default_redirections = 20;
constexpr char const* k_aborted = "the request was aborted";
constexpr char const* k_no_library = k_curl_unavailable;

// Atomic because a test changes it while the transfer thread reads it.
std::atomic<Clock::duration> g_clock_offset { Clock::duration::zero() };

// The engine's time, which tests move forward instead of waiting out the idle limit.
Clock::time_point now() { return Clock::now() + g_clock_offset.load(); }

// Four characters for every started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8. The
// lengths are passed as int, which the cap on buffered bytes keeps in range.
std::string base64_encode(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    auto n = crypto_library().encode_block(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

// Refuses text whose length is not a multiple of four. "aGk=" has room for 3 bytes, decodes to 3
// and loses 1 for the padding, which leaves "hi".
std::optional<std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(3 * (text.size() / 4), '\0');
    auto n = crypto_library().decode_block(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// For code that runs only once a request was accepted, so after the library loaded.
Curl const& lib() { return *curl_library(); }

// Used for bad schemes and unreadable addresses too, so the page gets one text for all of them.
std::string refusal(std::string_view url) { return fmt::format("url not allowed on the configured scope: {}", url); }

// The address as curl will read it; refused unless both the given and the parsed form are in the
// scope, so that the two parsers can never disagree on the host.
Result<std::string> checked_url(shell::ResolvedScope const& scope, std::string const& url)
{
    // The address as given is checked before curl parses it; the parsed form is checked again
    // below.
    if (!shell::url_allowed(scope, url))
        return make_error(refusal(url));
    // The first place that needs the library. As fetch passes here before a transfer exists, the
    // later code can use lib() without a check.
    auto const* c = curl_library();
    if (!c)
        return make_error(std::string(k_no_library));
    std::unique_ptr<CURLU, decltype(c->url_cleanup)> parsed(c->url(), c->url_cleanup);
    if (!parsed || c->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return make_error(refusal(url));
    // A part that cannot be read comes back empty, which the check below refuses.
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (c->url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text)
            out = text;
        c->free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto normal = part(CURLUPART_URL);
    if ((scheme != "http" && scheme != "https") || normal.empty() || !shell::url_allowed(scope, normal))
        return make_error(refusal(url));
    // The parsed form is what gets stored and sent, so the address that was checked is the address
    // that is used.
    return normal;
}

// Builds text such as "https|host|443|" for comparison. Asking for the default port makes an
// address with :443 written out equal to the same https address without it.
std::string origin_of(std::string const& url)
{
    auto const& c = lib();
    std::unique_ptr<CURLU, decltype(c.url_cleanup)> parsed(c.url(), c.url_cleanup);
    if (!parsed || c.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    std::string out;
    for (auto which : { CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT }) {
        char* text = nullptr;
        c.url_get(parsed.get(), which, &text, CURLU_DEFAULT_PORT);
        out += text ? text : "";
        out += '|';
        c.free(text);
    }
    return out;
}

// The result points into the argument, so callers copy it before that text goes away.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blank = " \t\r\n";
    auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Accepts the characters HTTP allows in a token. Methods and header names pass through here, so a
// space, colon or line break in them cannot change the shape of the request.
bool is_token(std::string_view text)
{
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return true;
}

// A line break would start another header, and a zero byte would cut the text where it is passed
// on as a C string. The length 3 is given because the set itself contains a zero byte.
bool is_header_value(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Header names compare without regard to case: "Location" matches "location".
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// What to send next. It begins as the page's request, and redirect rewrites its method, address,
// headers and body for each hop.
struct Request {
    std::string method;
    std::string url;
    HeaderList headers;
    // None and empty differ: an empty body still makes apply_request send a body of length 0.
    std::optional<std::string> body;
    std::optional<long> connect_timeout_ms;
    long max_redirections { k_default_redirections };
};

// Reads everything but the address, which fetch checks against the scope and fills in afterwards.
Result<Request> request_from(json const& args)
{
    Request r;
    r.method = args.value("method", std::string("GET"));
    if (!is_token(r.method))
        return make_error(fmt::format("invalid method `{}`", r.method));
    if (auto h = args.find("headers"); h != args.end() && !h->is_null()) {
        if (!h->is_array())
            return make_error("`headers` must be a list of [name, value] pairs");
        for (auto const& pair : *h) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return make_error("`headers` must be a list of [name, value] pairs");
            auto name = pair[0].get<std::string>();
            auto value = pair[1].get<std::string>();
            // The name alone goes into the message, not the value, which may hold a credential.
            if (!is_token(name) || !is_header_value(value))
                return make_error(fmt::format("invalid header `{}`", name));
            r.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    if (auto b = args.find("body"); b != args.end() && !b->is_null()) {
        // A body that is not a string takes the same path as bad base64 and is refused.
        auto bytes = b->is_string() ? base64_decode(b->get<std::string>()) : std::nullopt;
        if (!bytes)
            return make_error("`body` must be base64 text");
        r.body = std::move(*bytes);
    }
    // Zero, a negative number or another type leaves curl's own timeout in force.
    if (auto t = args.find("connectTimeoutMs"); t != args.end() && t->is_number() && t->get<double>() > 0)
        r.connect_timeout_ms = static_cast<long>(t->get<double>());
    // A negative number becomes 0, which follows nothing: the page then receives the redirect
    // response itself.
    if (auto m = args.find("maxRedirections"); m != args.end() && m->is_number_integer())
        r.max_redirections = std::max<long>(0, m->get<long>());
    return r;
}

// A transfer moves forward through these and never back. Following a redirect keeps it in Sending,
// since the page has not had its answer yet.
enum class Stage {
    Created, // checked, not sent
    Sending, // on the transfer thread, head not in yet
    Body, // head answered, body arriving
    Finished, // curl is done; the buffer may still hold bytes for the page
};

class Engine;

// Shared by up to three holders: m_transfers while the page may use the id, m_actions while work
// is queued, and m_active while curl has the handle. Dropping the id therefore does not pull it
// away from a running transfer.
struct Transfer {
    Engine* engine { nullptr };
    uint64_t id { 0 };
    Request request;
    std::shared_ptr<shell::ResolvedScope const> scope;

    // Guarded by the engine's mutex.
    Stage stage { Stage::Created };
    // Tells the transfer thread to stop: start does nothing, and the curl callbacks return 0,
    // which makes curl abort.
    bool cancelled { false };
    // Emptied with std::exchange as they are answered, so that no reply is answered twice.
    std::optional<shell::Reply> send_reply, read_reply;
    long status { 0 };
    std::string status_text;
    HeaderList headers;
    // Set while the response being received is a redirect that will be followed; its body is
    // thrown away.
    bool redirecting { false };
    long redirects { 0 };
    std::string buffer;
    // Set when curl was told to hold back the body; the read that empties the buffer clears it and
    // queues Resume.
    bool paused { false };
    // A failure in mid-body is kept here until the page has read the bytes that came before it.
    std::optional<std::string> failure;
    // The last sign of interest from the page or of progress; forget_idle measures from here.
    Clock::time_point touched { now() };

    // The transfer thread's own.
    CURL* easy { nullptr };
    // Curl keeps the pointer and does not copy the list, so it must live until the handle is
    // cleaned up or given another list.
    curl_slist* header_list { nullptr };
    // Curl writes into this array for as long as the handle exists, so it lives and dies with the
    // transfer.
    char error[CURL_ERROR_SIZE] {};
};

// Replies are sent after the engine's lock is released: a reply may run code that calls back in.
class Answers {
public:
    Answers() = default;
    Answers(Answers const&) = delete;
    // Sends what was gathered. In functions that lock, the Answers object is declared before the
    // lock guard: locals are destroyed in reverse, so the mutex is free by the time the replies
    // run. Swapping the two lines could deadlock on a reply that calls back in.
    ~Answers()
    {
        for (auto& [reply, ok, payload] : m_pending)
            ok ? reply.resolve(std::move(payload)) : reply.reject(std::move(payload));
    }
    void resolve(shell::Reply reply, json const& value)
    {
        // Turned into text right away. Response headers may hold bytes that are not UTF-8, and
        // these are replaced where dump would otherwise throw.
        m_pending.emplace_back(std::move(reply), true, value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    void reject(shell::Reply reply, std::string text)
    {
        m_pending.emplace_back(std::move(reply), false, std::move(text));
    }

private:
    std::vector<std::tuple<shell::Reply, bool, std::string>> m_pending;
};

// One thread runs every transfer through a curl multi handle; the page's calls only queue work
// for it and wake it. The thread starts with the first send and ends with the service.
class Engine {
public:
    Engine() = default;
    // Ends in steps: stop the thread, answer those still waiting, then free the handles. After the
    // join nothing else uses curl's handles, so this thread may touch them.
    ~Engine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        if (m_thread.joinable()) {
            // Ends a wait in multi_poll, so the join does not have to sit out the rest of its
            // second.
            lib().multi_wakeup(m_multi);
            m_thread.join();
        }
        Answers answers;
        std::lock_guard lock(m_mutex);
        for (auto& [id, t] : m_transfers)
            answer_pending(*t, answers, "the HTTP service stopped");
        // The loop ends because release erases the handle from m_active.
        while (!m_active.empty())
            release(*m_active.begin()->second);
        // Comes last, when every easy handle has been taken out of it.
        if (m_multi)
            lib().multi_cleanup(m_multi);
    }

    void handle(shell::Invoke&& call, std::string_view command)
    {
        auto args = args_of(call);
        if (!args)
            return;
        if (command == "fetch")
            return fetch(call, *args);
        // Checked before the rid, so an unknown command is named as such even when it brings no
        // arguments.
        if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel"
            && command != "fetch_cancel_body")
            return (void)call.reply.reject(fmt::format("Command {} not found", call.command));
        auto rid = args->find("rid");
        if (rid == args->end() || !rid->is_number_unsigned())
            return (void)call.reply.reject("missing argument `rid`");
        auto id = rid->get<uint64_t>();
        if (command == "fetch_send")
            return send(call, id);
        if (command == "fetch_read_body")
            return read_body(call, id);
        // Both cancel commands end here, as request and body share one id.
        cancel(call, id);
    }

private:
    // Work that must run on the transfer thread, because a multi handle and its easy handles may
    // not be used from two threads at once.
    enum class Action { Start, Resume, Release };

    // Checks and stores the request; nothing goes out on the network until fetch_send.
    void fetch(shell::Invoke& call, json const& args)
    {
        auto url = string_arg(call, args, "url");
        if (!url)
            return;
        auto request = request_from(args);
        if (!request)
            return (void)call.reply.reject(request.error().message);
        auto normal = checked_url(*call.scope, *url);
        if (!normal)
            return (void)call.reply.reject(normal.error().message);
        // The request takes the address in the form that passed the check, not the page's
        // spelling.
        request->url = std::move(*normal);
        auto t = std::make_shared<Transfer>();
        t->request = std::move(*request);
        t->scope = call.scope;
        t->engine = this;
        Answers answers;
        std::lock_guard lock(m_mutex);
        t->id = m_next_id++;
        m_transfers.emplace(t->id, t);
        answers.resolve(call.reply, t->id);
    }

    // Parks the reply in the transfer. It is answered later by head_complete, or by abandon if no
    // response head arrives.
    void send(shell::Invoke& call, uint64_t id)
    {
        Answers answers;
        std::lock_guard lock(m_mutex);
        auto t = find(id);
        if (!t)
            return answers.reject(call.reply, fmt::format("unknown request id {}", id));
        if (t->stage != Stage::Created)
            return answers.reject(call.reply, fmt::format("request {} was already sent", id));
        // Changed under the same lock as the check above, so a second send of this id is refused.
        t->stage = Stage::Sending;
        t->send_reply = call.reply;
        t->touched = now();
        post(t, Action::Start);
    }

    void read_body(shell::Invoke& call, uint64_t id)
    {
        Answers answers;
        std::lock_guard lock(m_mutex);
        auto t = find(id);
        // Until the response head has been answered there is no body, so such an id is reported as
        // unknown.
        if (!t || t->stage == Stage::Created || t->stage == Stage::Sending)
            return answers.reject(call.reply, fmt::format("unknown body id {}", id));
        // There is one place for a waiting reader; a second would overwrite the first reply, which
        // would then go unanswered.
        if (t->read_reply)
            return answers.reject(call.reply, fmt::format("a read of body {} is already pending", id));
        t->read_reply = call.reply;
        t->touched = now();
        // Answers at once if bytes or the end are already there; otherwise on_body or conclude
        // does so later.
        settle_read(*t, answers);
    }

    void cancel(shell::Invoke& call, uint64_t id)
    {
        Answers answers;
        std::lock_guard lock(m_mutex);
        // A waiting send or read is rejected first and the cancel answered after it, as replies go
        // out in the order they were added. An unknown id is answered with null too.
        if (auto t = find(id))
            abandon(t, answers, k_aborted);
        answers.resolve(call.reply, nullptr);
    }

    // Call under the lock. The shared pointer returned keeps the transfer alive even if its id is
    // erased meanwhile.
    std::shared_ptr<Transfer> find(uint64_t id) const
    {
        auto it = m_transfers.find(id);
        return it == m_transfers.end() ? nullptr : it->second;
    }

    // Under the lock: queues work for the transfer thread and wakes it.
    void post(std::shared_ptr<Transfer> const& t, Action action)
    {
        m_actions.emplace_back(t, action);
        // Made before the thread, which uses it from its first round without checking.
        if (!m_multi)
            m_multi = lib().multi_init();
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        // Needed even when the thread is busy: a wakeup with nobody waiting makes the next
        // multi_poll return at once, so the queued action does not wait for the timeout.
        lib().multi_wakeup(m_multi);
    }

    static void answer_pending(Transfer& t, Answers& answers, std::string const& text)
    {
        if (t.send_reply)
            answers.reject(*std::exchange(t.send_reply, std::nullopt), text);
        if (t.read_reply)
            answers.reject(*std::exchange(t.read_reply, std::nullopt), text);
    }

    // Under the lock: the page is done with this id; the transfer thread frees its handle.
    void abandon(std::shared_ptr<Transfer> const& t, Answers& answers, std::string const& text)
    {
        // Set first, under the lock, so that a callback running next sees it and aborts. Later
        // calls with this id find nothing.
        t->cancelled = true;
        answer_pending(*t, answers, text);
        m_transfers.erase(t->id);
        // A transfer that was never sent has no handle to free. For the others, Release is
        // harmless if the handle has gone already.
        if (t->stage != Stage::Created)
            post(t, Action::Release);
    }

    // Under the lock: answers a pending read with the buffered bytes, the end or the failure.
    void settle_read(Transfer& t, Answers& answers)
    {
        if (!t.read_reply)
            return;
        bool finished = t.stage == Stage::Finished;
        // Nothing to tell yet, so the read stays pending.
        if (t.buffer.empty() && !finished)
            return;
        // Bytes go before the failure. If 300 bytes came and the connection then broke, one read
        // returns those 300 with done false, and the next is rejected with the reason and forgets
        // the id.
        if (t.buffer.empty() && t.failure) {
            answers.reject(*std::exchange(t.read_reply, std::nullopt), *t.failure);
            m_transfers.erase(t.id);
            return;
        }
        // True together with the last bytes, so a page that has read everything needs no extra
        // call to learn of the end.
        bool done = finished && !t.failure;
        answers.resolve(
            *std::exchange(t.read_reply, std::nullopt), json { { "data", base64_encode(t.buffer) }, { "done", done } });
        t.buffer.clear();
        t.touched = now();
        // The buffer has just been emptied, so curl may go on. Resuming is queued because the
        // handle belongs to the transfer thread.
        if (t.paused) {
            t.paused = false;
            if (auto shared = find(t.id))
                post(shared, Action::Resume);
        }
        // After done the id is used up; a further read is told that it is unknown.
        if (done)
            m_transfers.erase(t.id);
    }

    // --- The transfer thread.

    void run()
    {
        set_current_thread_name("http-fetch");
        for (;;) {
            std::vector<std::pair<std::shared_ptr<Transfer>, Action>> actions;
            {
                // Released again before curl is called. The callbacks run inside multi_perform on
                // this same thread and take this mutex, so holding it there would deadlock.
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                actions.swap(m_actions);
            }
            // The pairs hold shared pointers, so a transfer whose id was just erased is still
            // there for its Release.
            for (auto& [t, action] : actions)
                perform(t, action);
            int running = 0;
            // Moves every active transfer as far as it goes without blocking; on_header and
            // on_body are called from in here.
            lib().multi_perform(m_multi, &running);
            int left = 0;
            // The result is handed on by value, as the message is no longer valid once its handle
            // leaves the multi handle.
            while (CURLMsg* msg = lib().multi_info_read(m_multi, &left))
                if (msg->msg == CURLMSG_DONE)
                    if (auto it = m_active.find(msg->easy_handle); it != m_active.end())
                        finished(it->second, msg->data.result);
            // The wait below lasts at most a second, so idle requests are looked for about that
            // often even when nothing happens.
            forget_idle();
            lib().multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    void perform(std::shared_ptr<Transfer> const& t, Action action)
    {
        switch (action) {
        case Action::Start:
            return start(t);
        // The handle may be gone by now, if the transfer ended between the queuing and this round.
        case Action::Resume:
            if (t->easy)
                lib().easy_pause(t->easy, CURLPAUSE_CONT);
            return;
        case Action::Release:
            return release(*t);
        }
    }

    void start(std::shared_ptr<Transfer> const& t)
    {
        {
            // The page may have cancelled after the send was queued. No handle is made then, and
            // the Release that follows finds nothing to free.
            std::lock_guard lock(m_mutex);
            if (t->cancelled)
                return;
        }
        t->easy = lib().easy_init();
        if (!t->easy) {
            Answers answers;
            std::lock_guard lock(m_mutex);
            // Rejects the waiting send and forgets the id, as nothing will ever run for it.
            abandon(t, answers, "cannot start an HTTP transfer");
            return;
        }
        lib().easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
        lib().easy_setopt(t->easy, CURLOPT_ERRORBUFFER, t->error);
        // Keeps curl from using signals for timeouts, which does not go together with several
        // threads.
        lib().easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
        // A second barrier behind checked_url, enforced by curl itself.
        lib().easy_setopt(t->easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one checked target at a time.
        lib().easy_setopt(t->easy, CURLOPT_FOLLOWLOCATION, 0L);
        lib().easy_setopt(t->easy, CURLOPT_ACCEPT_ENCODING, "");
        // Without this the answer of a proxy to CONNECT would reach on_header and be taken for the
        // server's response head.
        lib().easy_setopt(t->easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        lib().easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &Engine::on_header);
        lib().easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
        lib().easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &Engine::on_body);
        lib().easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
        lib().easy_setopt(t->easy, CURLOPT_USERAGENT, "zentrova-desktop");
        if (t->request.connect_timeout_ms)
            lib().easy_setopt(t->easy, CURLOPT_CONNECTTIMEOUT_MS, *t->request.connect_timeout_ms);
        // Must come before the handle is added, as the transfer then starts with whatever has been
        // set.
        apply_request(*t);
        lib().multi_add_handle(m_multi, t->easy);
        // Curl holds plain pointers to the transfer for its callbacks; this entry keeps it alive
        // for as long as the handle is in use.
        m_active.emplace(t->easy, t);
    }

    // Method, address, headers and body of the request as it stands (redirects change them).
    static void apply_request(Transfer& t)
    {
        // Called for the first request and again for each redirect, while the handle is outside
        // the multi handle. It therefore has to undo what an earlier hop has set.
        auto& r = t.request;
        lib().easy_setopt(t.easy, CURLOPT_URL, r.url.c_str());
        // Back to a plain GET first: a redirect may have dropped the body.
        lib().easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        lib().easy_setopt(t.easy, CURLOPT_POSTFIELDS, nullptr);
        lib().easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, nullptr);
        // Also switches off the no-body mode that an earlier HEAD may have left on.
        lib().easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
        // HEAD needs curl's own mode: merely renaming the method would leave curl waiting for a
        // body that never comes.
        if (r.method == "HEAD")
            lib().easy_setopt(t.easy, CURLOPT_NOBODY, 1L);
        else if (r.body || r.method == "POST") {
            // A POST without a body still needs a pointer that is not null; given null, curl would
            // ask its read callback for the data.
            static char const empty[] = "";
            // The size is set explicitly, so a body may contain zero bytes. Curl does not copy the
            // data: r.body must stay unchanged while the handle is active.
            lib().easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
            lib().easy_setopt(t.easy, CURLOPT_POSTFIELDS, r.body ? r.body->data() : empty);
        }
        // The three common methods are set by the options above. Others change just the word that
        // is sent: a PUT with a body goes out like a POST, a DELETE without one like a GET.
        if (r.method != "GET" && r.method != "HEAD" && r.method != "POST")
            lib().easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        lib().slist_free_all(std::exchange(t.header_list, nullptr));
        // "Name;" is curl's way to send a header with an empty value; "Name:" would instead remove
        // that header from the request.
        for (auto const& [name, value] : r.headers)
            t.header_list
                = lib().slist_append(t.header_list, (value.empty() ? name + ";" : name + ": " + value).c_str());
        // No "Expect: 100-continue" round trip before large bodies.
        t.header_list = lib().slist_append(t.header_list, "Expect:");
        lib().easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list);
    }

    // For the transfer thread, or the destructor after the join. A transfer without a handle is
    // left alone, so a second call does no harm.
    void release(Transfer& t)
    {
        if (!t.easy)
            return;
        m_active.erase(t.easy);
        // The handle must leave the multi handle before it is cleaned up. The header list goes
        // last, since the handle points to it.
        lib().multi_remove_handle(m_multi, t.easy);
        lib().easy_cleanup(std::exchange(t.easy, nullptr));
        lib().slist_free_all(std::exchange(t.header_list, nullptr));
    }

    // Curl calls this once for each header line, status line and closing blank line included. The
    // data is not zero-terminated, hence the view with a length.
    static size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        auto& self = *t.engine;
        size_t length = size * count;
        std::string_view line(data, length);
        Answers answers;
        std::lock_guard lock(self.m_mutex);
        // Any result other than the given length makes curl abort the transfer.
        if (t.cancelled)
            return 0;
        if (t.stage != Stage::Sending)
            return length; // trailers
        line = trimmed(line);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 200 OK", "HTTP/2 200": a new head begins.
            t.headers.clear();
            t.redirecting = false;
            // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found", giving status 404 and text
            // "Not Found". For "HTTP/2 200" the text stays empty, and a line without a space gives
            // status 0.
            auto rest = trimmed(line.substr(std::min(line.find(' '), line.size())));
            t.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            t.status_text = std::string(trimmed(rest.substr(std::min<size_t>(3, rest.size()))));
        } else if (line.empty())
            self.head_complete(t, answers);
        else if (auto colon = line.find(':'); colon != std::string_view::npos)
            t.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
        return length;
    }

    // Under the lock, at the blank line that ends a response head.
    void head_complete(Transfer& t, Answers& answers)
    {
        // Also catches status 0, which stands for no head received yet.
        if (t.status < 200)
            return; // an interim answer; the real head follows
        bool redirect = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
        bool has_location = std::any_of(
            t.headers.begin(), t.headers.end(), [](auto const& h) { return iequals(h.first, "location"); });
        // With a limit of 20, twenty redirects are followed; a twenty-first is handed to the page
        // like any other response. So is a redirect status without a Location header.
        if (redirect && has_location && t.redirects < t.request.max_redirections) {
            // The page hears nothing yet. The transfer runs to its end, and conclude then turns it
            // to the new address.
            t.redirecting = true;
            return;
        }
        char* effective = nullptr;
        // The text belongs to curl; building the JSON below copies it.
        lib().easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
        json headers = json::array();
        for (auto const& [name, value] : t.headers)
            headers.push_back(json::array({ name, value }));
        // From here on further header lines are trailers and are skipped, and reads are accepted.
        t.stage = Stage::Body;
        t.touched = now();
        if (t.send_reply)
            answers.resolve(*std::exchange(t.send_reply, std::nullopt),
                json { { "status", t.status }, { "statusText", t.status_text },
                    { "url", effective ? effective : t.request.url }, { "headers", std::move(headers) },
                    { "rid", t.id } });
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        auto& self = *t.engine;
        size_t length = size * count;
        Answers answers;
        std::lock_guard lock(self.m_mutex);
        if (t.cancelled)
            return 0;
        // Reported as taken, so curl finishes the redirect response normally.
        if (t.redirecting)
            return length;
        // Tested before the append, so the buffer can pass the limit by up to one piece from curl.
        if (t.buffer.size() >= k_max_buffered) {
            // curl keeps these bytes and hands them over again once resumed.
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t.buffer.append(data, length);
        // A read already waiting gets these bytes right away, which also empties the buffer again.
        self.settle_read(t, answers);
        return length;
    }

    // Curl is done with this handle: follow a redirect, or record the end or the failure.
    void finished(std::shared_ptr<Transfer> t, CURLcode result)
    {
        Answers answers;
        // Decided under the lock but acted on after it, so that the mutex is not held during the
        // curl calls below.
        bool follow = false;
        {
            std::lock_guard lock(m_mutex);
            if (!t->cancelled)
                follow = conclude(t, result, answers);
        }
        // The same handle is used again, as settings may change only while it is out of the multi
        // handle. Its entry in m_active stays. The shared pointer is held by value here, because
        // release erases that entry.
        if (follow) {
            lib().multi_remove_handle(m_multi, t->easy);
            apply_request(*t);
            lib().multi_add_handle(m_multi, t->easy);
        } else
            release(*t);
    }

    // Under the lock; true when the transfer goes on towards a redirect target.
    bool conclude(std::shared_ptr<Transfer> const& t, CURLcode result, Answers& answers)
    {
        // A redirect response that broke off is not followed; it falls through to the error
        // branch.
        if (result == CURLE_OK && t->redirecting)
            return redirect(t, answers);
        if (result != CURLE_OK) {
            // The error buffer tells more than the general text for the code, but curl does not
            // fill it for every error.
            auto reason = t->error[0] ? std::string(t->error) : std::string(lib().easy_strerror(result));
            // Without a response head there is no body to read, so the send itself fails and the
            // id is forgotten.
            if (t->stage == Stage::Sending) {
                abandon(t, answers, fmt::format("error sending request for url ({}): {}", t->request.url, reason));
                return false;
            }
            t->failure = fmt::format("error reading the response body: {}", reason);
        } else if (t->stage == Stage::Sending) {
            // The transfer ended well but no blank line closed the head. What was collected is
            // offered as the response; if the reply is still waiting afterwards, there was no
            // usable status.
            head_complete(*t, answers);
            if (t->send_reply) {
                abandon(
                    t, answers, fmt::format("error sending request for url ({}): no response head", t->request.url));
                return false;
            }
        }
        // Set before settle_read, which needs it to tell the end of the body from a pause in it.
        // Without a waiting read the rest stays buffered.
        t->stage = Stage::Finished;
        settle_read(*t, answers);
        return false;
    }

    // Under the lock: checks the redirect target and turns the request towards it; refused, the
    // send fails with the scope's text.
    bool redirect(std::shared_ptr<Transfer> const& shared, Answers& answers)
    {
        auto& t = *shared;
        char* location = nullptr;
        // Curl's own reading of the Location header, with a relative target already resolved
        // against the current address.
        lib().easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
        std::string target = location ? location : "";
        // Uses the scope of the original call, so a redirect cannot lead anywhere the page could
        // not have asked for directly.
        auto normal = checked_url(*t.scope, target);
        if (!normal) {
            abandon(shared, answers, normal.error().message);
            return false;
        }
        auto& r = t.request;
        // A POST answered with 301 or 302 becomes a GET, while a PUT keeps its method and body.
        // 303 turns everything except HEAD into a GET. 307 and 308 repeat the request unchanged.
        bool to_get
            = (t.status == 303 && r.method != "HEAD") || ((t.status == 301 || t.status == 302) && r.method == "POST");
        auto drop
            = [&](auto predicate) { std::erase_if(r.headers, [&](auto const& h) { return predicate(h.first); }); };
        if (to_get) {
            r.method = "GET";
            r.body.reset();
            // These headers describe the body that has just been dropped.
            drop([](std::string const& name) {
                return iequals(name, "content-type") || iequals(name, "content-encoding")
                    || iequals(name, "content-language") || iequals(name, "content-length");
            });
        }
        // Credentials stay with the origin they were meant for.
        if (origin_of(*normal) != origin_of(r.url))
            drop([](std::string const& name) { return iequals(name, "authorization") || iequals(name, "cookie"); });
        // Replaced after the origins have been compared, as that comparison needs the old address.
        r.url = std::move(*normal);
        t.redirects += 1;
        t.redirecting = false;
        // Cleared so that a next response without a head is not mistaken for this one.
        t.status = 0;
        t.headers.clear();
        return true;
    }

    void forget_idle()
    {
        Answers answers;
        // Collected first, because abandon erases from m_transfers while the loop would still be
        // walking it.
        std::vector<std::shared_ptr<Transfer>> idle;
        std::lock_guard lock(m_mutex);
        // One time for all. A transfer with a waiting reply is never idle, however slow the
        // server; one that waits for the page to send or read is.
        auto at = now();
        for (auto const& [id, t] : m_transfers)
            if (!t->send_reply && !t->read_reply && at - t->touched > k_idle_limit)
                idle.push_back(t);
        for (auto const& t : idle)
            abandon(t, answers, k_aborted);
    }

    std::mutex m_mutex;
    // The ids the page may still use. Leaving this map does not stop a transfer; that takes the
    // cancelled flag and a Release.
    std::map<uint64_t, std::shared_ptr<Transfer>> m_transfers;
    uint64_t m_next_id { 1 };
    std::vector<std::pair<std::shared_ptr<Transfer>, Action>> m_actions;
    bool m_stop { false };
    // Made under the lock by the first post, then used by the transfer thread without it, and
    // freed after the join.
    CURLM* m_multi { nullptr };
    std::thread m_thread;
    // The transfer thread's own: the handles in the multi handle and their transfers.
    std::map<CURL*, std::shared_ptr<Transfer>> m_active;
};

} // namespace

shell::Service http()
{
    // Owned by the handler below, so the engine and its thread last as long as the last copy of
    // that handler.
    auto engine = std::make_shared<Engine>();
    return { "http", [engine](shell::App&, shell::Invoke&& call, std::string_view command) {
                engine->handle(std::move(call), command);
            } };
}

// Steps add up over several calls. The transfer thread is not woken; it sees the new time at its
// next idle check, normally within a second.
void advance_http_clock_for_tests(std::chrono::steady_clock::duration by)
{
    g_clock_offset.store(g_clock_offset.load() + by);
}

} // namespace zv::services
