#include <media/tts_service.hpp>

#include <core/base64.hpp>
#include <core/curl_library.hpp>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>
#include <telemetry/network_audit.hpp>
#include <tools/shell/run_folder.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

#ifndef ZV_MISTRAL_API_BASE
#define ZV_MISTRAL_API_BASE "https://api.mistral.ai"
#endif

namespace zv::media {

namespace {

struct TtsJob {
    std::string text;
    std::string voice;
    std::string mistral_voice_id;
    bool mistral { false };
};

// A started player: its own process group, so a stop reaches whatever it started.
struct Player {
    pid_t pid { -1 };
};

struct TtsPlayerState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<TtsJob> queue;
    std::optional<Player> player;
    uint64_t generation { 0 };
    bool worker_started { false };
};

// Never destroyed: the worker lives until the process ends and may be waiting at exit.
TtsPlayerState& state()
{
    static auto* s = new TtsPlayerState;
    return *s;
}

std::atomic<uint64_t> g_file_counter { 0 };

void kill_and_reap(Player const& player)
{
    ::kill(-player.pid, SIGKILL);
    int status = 0;
    while (::waitpid(player.pid, &status, 0) < 0 && errno == EINTR) { }
}

// Starts argv[0] from PATH in a new process group; `stdin_fd` (or /dev/null) as its input,
// output and errors on /dev/null.
Result<pid_t> spawn_player(std::vector<std::string> const& argv, int stdin_fd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    std::vector<char*> raw;
    for (auto const& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    auto program = find_program_on_path(raw[0]);
    int rc = program ? posix_spawn(&pid, program->c_str(), &actions, &attr, raw.data(), environ) : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return make_error(std::strerror(rc));
    return pid;
}

// Runs a program to its end and answers its standard output; none when it cannot run.
std::optional<std::string> run_for_output(std::vector<std::string> const& argv)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> raw;
    for (auto const& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    auto program = find_program_on_path(raw[0]);
    int rc = program ? posix_spawn(&pid, program->c_str(), &actions, nullptr, raw.data(), environ) : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return text;
}

// The first `max` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, size_t max)
{
    size_t count = 0, i = 0;
    while (i < text.size() && count < max) {
        i += std::max<size_t>(1, utf8_lead_length(static_cast<unsigned char>(text[i])));
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

size_t char_count(std::string_view text)
{
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

void warn(std::string const& message) { spdlog::warn("[tts] {}", message); }

struct Prepared {
    Player player;
    std::optional<std::filesystem::path> file;
};

std::optional<Prepared> local_engine(TtsJob const& job)
{
    std::vector<std::string> argv { "espeak-ng" };
    // Only a listed voice reaches -v; anything else speaks with the default voice.
    auto voice = std::string(trim_ascii(job.voice));
    if (!voice.empty()) {
        for (auto const& known : list_tts_voices())
            if (known.id == voice) {
                argv.push_back("-v");
                argv.push_back(voice);
                break;
            }
    }
    argv.push_back("--stdin");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        warn(fmt::format("moteur local indisponible : {}", std::strerror(errno)));
        return std::nullopt;
    }
    auto pid = spawn_player(argv, pair[0]);
    ::close(pair[0]);
    if (!pid) {
        ::close(pair[1]);
        warn("moteur local indisponible : " + pid.error().message);
        return std::nullopt;
    }
    std::string text = job.text;
    for (auto& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    text += '\n';
    // The child reads while it speaks; a stop kills it and the send ends with an error.
    std::thread([fd = pair[1], text = std::move(text)] {
        size_t done = 0;
        while (done < text.size()) {
            auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }).detach();
    return Prepared { Player { *pid }, std::nullopt };
}

std::optional<std::filesystem::path> key_file_path()
{
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".kelvra" / "mistral_api_key";
}

size_t collect_body(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

bool loopback_http(std::string_view base)
{
    for (auto const* prefix : { "http://127.0.0.1", "http://localhost", "http://[::1]" }) {
        std::string_view p(prefix);
        if (base.starts_with(p) && (base.size() == p.size() || base[p.size()] == ':' || base[p.size()] == '/'))
            return true;
    }
    return false;
}

// `stopped` tells whether a stop came while the request ran: its answer is then not played.
std::optional<Prepared> mistral_engine(TtsJob const& job, std::function<bool()> const& stopped)
{
    auto fail = [](std::string const& detail) {
        warn("moteur mistral : " + detail);
        return std::nullopt;
    };
    if (job.mistral_voice_id.empty())
        return fail("aucune voix clonée réglée (voice_id vide) — rien n'a été appelé");
    auto home = home_dir();
    if (!home)
        return fail(home.error().message);
    auto path = *home / ".kelvra" / "mistral_api_key";
    auto read = fs::read_file(path);
    if (!read)
        return fail(fmt::format("clé Mistral illisible ({}) : {}", path.string(), read.error().message));
    if (!is_valid_utf8(*read))
        return fail(fmt::format("clé Mistral illisible ({}) : stream did not contain valid UTF-8", path.string()));
    auto key = std::string(trim_ascii(*read));
    if (key.empty())
        return fail(fmt::format("clé Mistral vide ({})", path.string()));

    auto base = mistral_api_base();
    auto const* curl = curl_library();
    if (!curl)
        return fail(std::string("client HTTP indisponible : ") + k_curl_unavailable);
    CURL* easy = curl->easy_init();
    if (!easy)
        return fail("client HTTP indisponible : curl_easy_init");
    nlohmann::json body { { "model", "voxtral-mini-tts-2603" }, { "voice_id", job.mistral_voice_id }, { "input", job.text }, { "response_format", "wav" } };
    auto payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto url = base + "/v1/audio/speech";
    std::string answer;
    curl_slist* headers = nullptr;
    headers = curl->slist_append(headers, "Content-Type: application/json");
    auto auth = "Authorization: Bearer " + key;
    headers = curl->slist_append(headers, auth.c_str());
    curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
    curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30'000L);
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    // The key travels over https only; plain http is for a loopback stand-in.
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, loopback_http(base) ? "http,https" : "https");
    auto origin = telemetry::derive_audit_origin(base).value_or(telemetry::k_unknown_audit_origin);
    auto performed = telemetry::audited_curl_perform(easy, "synthese-vocale", origin, "POST");
    std::string error = curl->easy_strerror(static_cast<CURLcode>(performed.curl_code));
    curl->slist_free_all(headers);
    curl->easy_cleanup(easy);
    if (!performed.status)
        return fail("appel réseau échoué : " + error);
    if (performed.curl_code != CURLE_OK)
        return fail(fmt::format("corps de réponse illisible (HTTP {}) : {}", *performed.status, error));
    auto status = *performed.status;
    auto text = utf8_lossy(answer);
    if (status < 200 || status > 299)
        return fail(fmt::format("HTTP {} — {}", status, speech_body_excerpt(text)));
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return fail("réponse JSON illisible : JSON invalide — corps : " + speech_body_excerpt(text));
    auto audio = parsed.is_object() ? parsed.find("audio_data") : parsed.end();
    if (!parsed.is_object() || audio == parsed.end() || !audio->is_string())
        return fail("champ `audio_data` absent — corps : " + speech_body_excerpt(text));
    auto wav = base64_decode(audio->get<std::string>());
    if (!wav)
        return fail("base64 `audio_data` invalide : " + wav.error());
    if (wav->size() <= 3 || !wav->starts_with("RIFF"))
        return fail(fmt::format("réponse décodée non-WAV ({} octets) — corps : {}", wav->size(), speech_body_excerpt(text)));

    if (stopped())
        return std::nullopt;
    auto name = fmt::format("zentrova-tts-{}-{}.wav", static_cast<long>(::getpid()), g_file_counter.fetch_add(1));
    auto folder = tools::run_folder();
    if (!folder)
        return fail(fmt::format("écriture du fichier temporaire échouée ({}) : {}", name, folder.error().message));
    auto file = tools::create_private_file(*folder, name);
    if (!file)
        return fail(fmt::format("écriture du fichier temporaire échouée ({}) : {}", (*folder / name).string(), file.error().message));
    {
        fs::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        bool written = bool(fd);
        size_t done = 0;
        while (written && done < wav->size()) {
            auto n = ::write(fd.get(), wav->data() + done, wav->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                written = false;
            else
                done += static_cast<size_t>(n);
        }
        if (!written) {
            std::string why = std::strerror(errno);
            std::error_code ec;
            std::filesystem::remove(*file, ec);
            return fail(fmt::format("écriture du fichier temporaire échouée ({}) : {}", file->string(), why));
        }
    }
    auto pid = spawn_player({ "paplay", file->string() });
    if (!pid)
        pid = spawn_player({ "aplay", file->string() });
    if (!pid) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
        return fail("lecteur audio indisponible : " + pid.error().message);
    }
    return Prepared { Player { *pid }, *file };
}

void remove_file(std::optional<std::filesystem::path> const& file)
{
    if (file) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
    }
}

[[noreturn]] void run_tts_worker()
{
    set_current_thread_name("zv-tts");
    auto& s = state();
    for (;;) {
        TtsJob job;
        uint64_t generation;
        {
            std::unique_lock lock(s.mutex);
            s.cv.wait(lock, [&] { return !s.queue.empty(); });
            job = std::move(s.queue.front());
            s.queue.pop_front();
            generation = s.generation;
        }
        auto stopped = [&] {
            std::lock_guard lock(s.mutex);
            return s.generation != generation;
        };
        auto prepared = job.mistral ? mistral_engine(job, stopped) : local_engine(job);
        if (!prepared)
            continue;
        std::unique_lock lock(s.mutex);
        if (s.generation != generation) {
            lock.unlock();
            kill_and_reap(prepared->player);
            remove_file(prepared->file);
            continue;
        }
        s.player = prepared->player;
        lock.unlock();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            std::lock_guard poll(s.mutex);
            if (!s.player)
                break;
            int status = 0;
            auto done = ::waitpid(s.player->pid, &status, WNOHANG);
            if (done != 0) {
                s.player.reset();
                break;
            }
        }
        remove_file(prepared->file);
    }
}

} // namespace

std::string espeak_voice_lines(std::string_view output)
{
    std::string lines;
    std::istringstream in { std::string(output) };
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            if (line.find("VoiceName") != std::string::npos)
                continue;
        }
        std::istringstream columns(line);
        std::string priority, language, gender, name;
        if (!(columns >> priority >> language >> gender >> name))
            continue;
        lines += name + "|" + language + "\n";
    }
    return lines;
}

std::vector<TtsVoice> list_tts_voices()
{
    auto output = run_for_output({ "espeak-ng", "--voices" });
    if (!output)
        return {};
    return tts_voices_from_lines(espeak_voice_lines(utf8_lossy(*output)));
}

accounts::TtsKeyStatus tts_mistral_status()
{
    auto path = key_file_path();
    if (!path)
        return {};
    return accounts::tts_key_status(*path);
}

void tts_play(std::string_view text, std::optional<std::string> const& voice, std::optional<std::string> const& engine,
    std::optional<std::string> const& mistral_voice_id)
{
    auto trimmed = trim_ascii(text);
    if (trimmed.empty())
        return;
    TtsJob job { first_chars(trimmed, k_tts_max_chars), voice.value_or(""), std::string(trim_ascii(mistral_voice_id.value_or(""))),
        engine && trim_ascii(*engine) == "mistral" };
    auto& s = state();
    bool start = false;
    {
        std::lock_guard lock(s.mutex);
        if (!s.worker_started)
            start = s.worker_started = true;
    }
    if (start)
        std::thread(run_tts_worker).detach();
    std::lock_guard lock(s.mutex);
    while (s.queue.size() > k_tts_queue_max - 1)
        s.queue.pop_front();
    s.queue.push_back(std::move(job));
    s.cv.notify_all();
}

void tts_stop()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.queue.clear();
    ++s.generation;
    if (auto player = std::exchange(s.player, std::nullopt))
        kill_and_reap(*player);
    s.cv.notify_all();
}

std::string speech_body_excerpt(std::string_view body)
{
    if (char_count(body) <= 400)
        return std::string(body);
    return first_chars(body, 400) + "…(tronqué)";
}

std::string mistral_api_base()
{
    std::string base = ZV_MISTRAL_API_BASE;
    if (auto const* given = std::getenv("ZV_MISTRAL_API_BASE"); given && *given) {
        std::string_view g(given);
        if (g.starts_with("https://") || loopback_http(g))
            base = g;
    }
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

} // namespace zv::media
