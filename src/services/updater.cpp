/*
 * Reads a release manifest over HTTP, decides whether it offers something newer, and fetches the
 * installer it points to. build fixes the endpoint, its origin, the key and the extra headers;
 * check fetches the manifest and fills an UpdateRelease, which the caller then passes to download.
 * Both requests have a size limit and a timeout. download sends the stored headers only when the
 * installer shares the endpoint's origin, and returns the bytes only after the signature, and then
 * the comment signed with it, have matched the file name and version. The free functions work on
 * text alone and keep no state.
 */
#include <services/update_signature.hpp>
#include <services/updater.hpp>

#include <core/http_exchange.hpp>
#include <core/text.hpp>

#include <fmt/format.h>
#include <cctype>
#include <regex>

namespace zv::services {

namespace {

using nlohmann::json;

// Body limits in bytes: 1 MiB for the manifest and 1 GiB for the installer, whose body is held
// whole as one string while it is verified.
constexpr uint64_t k_manifest_max = 1024 * 1024;
constexpr uint64_t k_installer_max = 1024ull * 1024 * 1024;

// "scheme://host[:port]" of an address; nothing for one that is neither https nor loopback http.
std::optional<std::string> trusted_origin(std::string_view url)
{
    static std::regex const pattern(R"(^(https://[^/?#@\s]+|http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?)([/?#].*)?$)", std::regex::icase);
    std::cmatch m;
    if (!std::regex_match(url.begin(), url.end(), m, pattern))
        return std::nullopt;
    auto origin = m[1].str();
    for (auto& c : origin)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

struct Parsed {
    std::vector<uint64_t> numbers;
    std::string pre;
};

// A decimal number as a release writes it: "0", or digits without a leading zero.
std::optional<uint64_t> release_number(std::string_view part)
{
    // Eighteen digits are at most 10^18 - 1, which fits in 64 bits, so stoull below cannot throw
    // for range. The digit test also keeps out the signs and blanks that stoull would accept.
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (part.size() > 1 && part.front() == '0')
        return std::nullopt;
    return std::stoull(std::string(part));
}

// Takes the text apart from the outside in: "v1.4.0-rc.1+b7" loses its "v", then "+b7", then gives
// pre "rc.1" and numbers 1, 4, 0.
std::optional<Parsed> parse_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // The build tail goes first, so that a dash inside it, as in "1.2.3+a-b", is not taken for the
    // start of a pre-release. Without a "+", find gives npos and the whole text stays.
    text = text.substr(0, text.find('+'));
    Parsed out;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        out.pre = std::string(text.substr(dash + 1));
        if (out.pre.empty() || out.pre.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.") != std::string::npos)
            return std::nullopt;
        text = text.substr(0, dash);
    }
    // The last part has no dot after it and ends the loop. A trailing or doubled dot leaves an
    // empty part, which release_number refuses, so "1.2." is no version.
    while (true) {
        auto dot = text.find('.');
        auto number = release_number(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        out.numbers.push_back(*number);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    if (out.numbers.size() != 3)
        return std::nullopt;
    return out;
}

// The `name:` field of a tab-separated trusted comment.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name)
{
    while (!comment.empty()) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        // The size test comes first because it makes the read at name.size() valid. The colon must
        // follow the name directly, so "files:x" does not answer for "file". The first matching
        // field wins, and its value may be empty.
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return field.substr(name.size() + 1);
        if (tab == std::string_view::npos)
            break;
        comment.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

// `version` within `file_name` as a whole: what precedes it is an end, "_", "-", "." or a "v"
// after one of those; what follows is an end, "_" or "." and a letter (an extension).
bool names_version(std::string_view file_name, std::string_view version)
{
    // A hit inside a longer number must not end the search. For "1.2.3" in "app-11.2.3_1.2.3.deb"
    // the first hit follows a "1" and fails; the second follows "_" and precedes ".d", and passes.
    for (auto at = file_name.find(version); at != std::string_view::npos; at = file_name.find(version, at + 1)) {
        auto before = at;
        if (before > 0 && file_name[before - 1] == 'v')
            --before;
        bool start_ok = before == 0 || std::string_view("_-.").find(file_name[before - 1]) != std::string_view::npos;
        auto end = at + version.size();
        bool end_ok = end == file_name.size() || file_name[end] == '_'
            || (file_name[end] == '.' && end + 1 < file_name.size() && std::isalpha(static_cast<unsigned char>(file_name[end + 1])));
        if (start_ok && end_ok)
            return true;
    }
    return false;
}

std::string status_failure(long status) { return fmt::format("Download request failed with status: {}", status); }

} // namespace

std::string update_platform_key()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::optional<bool> is_newer_release(std::string_view manifest, std::string_view running)
{
    auto offered = parse_version(manifest);
    if (!offered)
        return std::nullopt;
    // A pre-release is never offered as an update, whatever its numbers.
    if (!offered->pre.empty())
        return false;
    // If the running version cannot be parsed, order is empty and the result is false, not
    // nullopt: the caller sees no update and not a bad manifest.
    auto order = compare_release_versions(manifest, running);
    return order && *order > 0;
}

std::string installer_file_name(std::string_view url)
{
    auto path = url.substr(0, url.find_first_of("?#"));
    auto raw = path.substr(path.rfind('/') + 1);
    return percent_decode(raw).value_or(std::string(raw));
}

Result<void> check_signed_comment(std::string_view comment, std::string_view file_name, std::string_view version)
{
    // The file field is mandatory and must match to the letter.
    auto file = comment_field(comment, "file");
    if (!file || *file != file_name)
        return make_error(fmt::format("the signature names another file than the installer `{}`", file_name.substr(0, 200)));
    auto named = comment_field(comment, "version");
    // A version field decides alone when there is one; the file name is searched only without it.
    // Both compare text and not parsed versions, so a field "1.2.3" does not match a manifest's
    // "v1.2.3".
    if (named ? *named != version : !names_version(*file, version))
        return make_error(fmt::format("the signature names another version than {}", version.substr(0, 64)));
    return {};
}

std::optional<int> compare_release_versions(std::string_view a, std::string_view b)
{
    auto pa = parse_version(a);
    auto pb = parse_version(b);
    if (!pa || !pb)
        return std::nullopt;
    for (size_t i = 0; i < std::max(pa->numbers.size(), pb->numbers.size()); ++i) {
        auto x = i < pa->numbers.size() ? pa->numbers[i] : 0;
        auto y = i < pb->numbers.size() ? pb->numbers[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (pa->pre == pb->pre)
        return 0;
    // With equal numbers, the side without a pre-release part ranks higher: 1.4.0 comes after
    // 1.4.0-rc.1.
    if (pa->pre.empty() || pb->pre.empty())
        return pa->pre.empty() ? 1 : -1;
    return pa->pre < pb->pre ? -1 : 1;
}

Result<void> UpdateChecker::check_header(std::string_view name, std::string_view value)
{
    static std::regex const token(R"(^[!#$%&'*+.^_`|~0-9A-Za-z-]+$)");
    // The whole name must be token characters, so an empty name, a blank or a colon is refused.
    if (!std::regex_match(name.begin(), name.end(), token))
        return make_error(fmt::format("invalid header name `{}`", name));
    // A line break in the value would end the header line and let the rest be read as another
    // header.
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == 0)
            return make_error(fmt::format("invalid value for header `{}`", name));
    return {};
}

Result<UpdateChecker> UpdateChecker::build(shell::UpdaterConfig const& config, std::string current_version, std::vector<std::string> headers)
{
    if (config.endpoints.empty())
        return make_error("no update endpoint is configured");
    if (config.pubkey.empty())
        return make_error("no release public key is configured");
    UpdateChecker checker;
    // Only the first configured endpoint is used. Its origin is kept beside it as the reference
    // for download.
    checker.m_endpoint = config.endpoints.front();
    auto origin = trusted_origin(checker.m_endpoint);
    if (!origin)
        return make_error(fmt::format("the update endpoint must be https (or http on this machine): {}", checker.m_endpoint));
    checker.m_origin = *origin;
    checker.m_pubkey = config.pubkey;
    checker.m_current_version = std::move(current_version);
    checker.m_headers = std::move(headers);
    return checker;
}

Result<std::optional<UpdateRelease>> UpdateChecker::check() const
{
    HttpRequest request;
    request.url = m_endpoint;
    request.headers = m_headers;
    request.headers.push_back("Accept: application/json");
    request.max_body = k_manifest_max;
    request.timeout = std::chrono::seconds(30);
    auto answer = http_exchange(request);
    if (!answer)
        return make_error(answer.error().text);
    // 204 means no update. It must be tested before the 2xx range, which includes it, or its empty
    // body would go to the JSON parser and come out as an error.
    if (answer->status == 204)
        return std::optional<UpdateRelease> {};
    if (answer->status < 200 || answer->status > 299)
        return make_error(fmt::format("the update manifest answered status {}", answer->status));
    UpdateRelease release;
    // One handler covers bad JSON, a top level that is no object, and a missing or non-string
    // version, since at and get throw for these. Notes and date are optional: one of another type
    // is passed over.
    try {
        release.raw = json::parse(answer->body);
        auto const& raw = release.raw;
        release.version = raw.at("version").get<std::string>();
        if (auto it = raw.find("notes"); it != raw.end() && it->is_string())
            release.notes = it->get<std::string>();
        if (auto it = raw.find("pub_date"); it != raw.end() && it->is_string())
            release.date = it->get<std::string>();
    } catch (std::exception const&) {
        return make_error("the update manifest is not valid JSON with a version");
    }
    auto newer = is_newer_release(release.version, m_current_version);
    if (!newer)
        return make_error(fmt::format("the update manifest's version `{}` is not a version", release.version.substr(0, 64)));
    // Decided before the platforms are looked at, so a manifest that is not newer is no error even
    // if it lacks an entry for this platform.
    if (!*newer)
        return std::optional<UpdateRelease> {};
    auto platform_key = update_platform_key();
    auto platforms = release.raw.find("platforms");
    if (platforms == release.raw.end() || !platforms->is_object() || !platforms->contains(platform_key))
        return make_error(fmt::format("the update manifest has no entry for {}", platform_key));
    // contains has just proved the key is there, so this operator[] inserts nothing. The reference
    // points into release.raw, which is why url and signature are copied out before release is
    // moved.
    auto const& entry = (*platforms)[platform_key];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") || !entry["signature"].is_string())
        return make_error(fmt::format("the update manifest's entry for {} lacks its url or signature", platform_key));
    release.url = entry["url"].get<std::string>();
    release.signature = entry["signature"].get<std::string>();
    release.current_version = m_current_version;
    return std::optional<UpdateRelease> { std::move(release) };
}

Result<std::string> UpdateChecker::download(UpdateRelease const& release) const
{
    // The address comes from the manifest and not from the configuration, so it has to meet the
    // same origin rule as the endpoint did in build.
    auto origin = trusted_origin(release.url);
    if (!origin)
        return make_error(fmt::format("the installer address must be https (or http on this machine): {}", release.url.substr(0, 200)));
    HttpRequest request;
    request.url = release.url;
    // The extra headers (a key, say) are for the update storage only.
    if (*origin == m_origin)
        request.headers = m_headers;
    request.headers.push_back("Accept: application/octet-stream");
    request.max_body = k_installer_max;
    request.timeout = std::chrono::minutes(30);
    auto answer = http_exchange(request);
    if (!answer)
        return make_error(answer.error().text);
    if (answer->status < 200 || answer->status > 299)
        return make_error(status_failure(answer->status));
    // The comment can be relied on only once this call has succeeded, so the check of its fields
    // has to come after.
    auto comment = TRY(verify_release_signature(answer->body, release.signature, m_pubkey));
    // A signature holds for the bytes it was made over: an older or another signed installer
    // served under this manifest must not pass for the version it announces.
    TRY(check_signed_comment(comment, installer_file_name(release.url), release.version));
    // A member of answer is not moved on return by itself; without std::move the whole installer
    // would be copied.
    return std::move(answer->body);
}

} // namespace zv::services
