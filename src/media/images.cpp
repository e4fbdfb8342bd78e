#include <media/images.hpp>

#include <media/image_key.hpp>

#include <core/base64.hpp>
#include <core/http_exchange.hpp>
#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <fmt/format.h>

namespace zv::media {

std::string endpoint_provider(std::string_view endpoint)
{
    auto scheme_end = endpoint.find("://");
    if (scheme_end == std::string_view::npos)
        return "endpoint configuré";
    std::string_view rest = endpoint.substr(scheme_end + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    std::string_view host = rest;
    if (rest.starts_with('[')) {
        host = rest.substr(0, std::min(rest.find(']') + 1, rest.size()));
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
    }
    if (host.empty())
        return "endpoint configuré";
    return ascii_lower(host);
}

Result<GeneratedImage> generated_image(std::string_view body, std::string_view endpoint, std::string_view model)
{
    auto answer = json::from_text<ImagesResponse>(body);
    if (!answer)
        return make_error("Réponse fournisseur invalide ou incompatible.");
    if (answer->data.empty() || !answer->data.front().b64_json)
        return make_error("Le fournisseur n’a renvoyé aucune image base64 compatible.");
    std::string const& b64 = *answer->data.front().b64_json;
    auto bytes = base64_decode(b64);
    if (!bytes)
        return make_error("Image base64 fournisseur invalide.");
    if (bytes->size() > k_max_image_bytes)
        return make_error("Image refusée : taille supérieure à 20 Mo.");
    GeneratedImage image;
    image.data = b64;
    image.provider = endpoint_provider(endpoint);
    image.model = std::string(model);
    return image;
}

namespace {

    constexpr char const* k_bad_url = "URL du fournisseur invalide.";
    constexpr char const* k_needs_https = "L’endpoint doit utiliser HTTPS ; HTTP est accepté uniquement en loopback.";
    constexpr char const* k_no_extras = "L’endpoint ne doit contenir ni identifiants, ni query string, ni fragment.";

    bool scheme_char(char c, bool first)
    {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    }

    // Characters no URL host may hold.
    bool forbidden_host_char(char c)
    {
        return static_cast<unsigned char>(c) <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
    }

    bool header_safe(std::string_view value)
    {
        for (unsigned char c : value) {
            if (c < 0x20 || c == 0x7F)
                return false;
        }
        return true;
    }

} // namespace

Result<std::string> validate_image_endpoint(std::string_view endpoint)
{
    auto text = trim_white_space(endpoint);
    // Spaces and control characters inside an address are not ours to repair.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return make_error(k_bad_url);
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return make_error(k_bad_url);
    for (size_t i = 0; i < colon; ++i) {
        if (!scheme_char(text[i], i == 0))
            return make_error(k_bad_url);
    }
    auto scheme = ascii_lower(text.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return make_error(k_needs_https);
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return make_error(k_bad_url);
    rest.remove_prefix(2);
    auto authority = rest.substr(0, std::min(rest.find_first_of("/?#\\"), rest.size()));
    std::string_view userinfo;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return make_error(k_bad_url);
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return make_error(k_bad_url);
        port = after.empty() ? after : after.substr(1);
    } else if (auto c = authority.find(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty())
        return make_error(k_bad_url);
    if (!host.starts_with('[')) {
        for (char c : host) {
            if (forbidden_host_char(c))
                return make_error(k_bad_url);
        }
    }
    if (!port.empty()) {
        auto number = parse_u64_decimal(port);
        if (!number || *number > 65535)
            return make_error(k_bad_url);
    }
    auto lowered = ascii_lower(host);
    bool loopback = lowered == "localhost" || lowered == "127.0.0.1" || lowered == "[::1]";
    if (scheme == "http" && !loopback)
        return make_error(k_needs_https);
    bool credentials = false;
    if (!userinfo.empty()) {
        auto split = userinfo.find(':');
        credentials = split != 0 || (split != std::string_view::npos && split + 1 < userinfo.size());
    }
    // A bare "?" or "#" counts: it is looked for in the text itself.
    if (credentials || text.find_first_of("?#") != std::string_view::npos)
        return make_error(k_no_extras);
    return std::string(text);
}

std::string extract_provider_error_message(std::string_view body)
{
    auto value = json::parse(body);
    if (!value || !value->is_object())
        return {};
    auto const* error = value->find("error");
    if (!error || !error->is_object())
        return {};
    std::optional<std::string> code;
    if (auto const* c = error->find("code"); c && c->is_string())
        code = c->as_string();
    else if (auto const* t = error->find("type"); t && t->is_string())
        code = t->as_string();
    std::string message;
    if (auto const* m = error->find("message"); m && m->is_string()) {
        std::string_view raw = m->as_string();
        size_t i = 0;
        while (i < raw.size()) {
            size_t start = i;
            char32_t c = decode_utf8_lenient(raw, i);
            if (is_white_space(c)) {
                if (!message.empty() && message.back() != ' ')
                    message += ' ';
                continue;
            }
            message.append(raw.substr(start, i - start));
        }
        if (!message.empty() && message.back() == ' ')
            message.pop_back();
        auto characters = utf8_characters(message);
        if (characters.size() > 240) {
            auto cut = characters[240].data() - message.data();
            message.resize(static_cast<size_t>(cut));
        }
    }
    if (code && !message.empty())
        return fmt::format(" · {} : {}", *code, message);
    if (code)
        return " · " + *code;
    if (!message.empty())
        return " · " + message;
    return {};
}

Result<GeneratedImage> image_generate(ImageRequest const& request)
{
    auto endpoint = TRY(validate_image_endpoint(request.endpoint));
    auto key = TRY(read_image_key());
    if (!key)
        return make_error("Configure d’abord ta clé API dans Réglages → Chat & IA → Génération d’images.");
    if (!header_safe(*key))
        return make_error(std::string("Clé illisible") + k_key_not_shown);
    auto model = trim_white_space(request.model);
    if (model.empty() || model.size() > 200)
        return make_error("Modèle image invalide.");
    auto prompt = trim_white_space(request.prompt);
    if (prompt.empty() || prompt.size() > 32'000)
        return make_error("Prompt image vide ou trop long.");
    if (request.size != "1024x1024" && request.size != "1024x1536" && request.size != "1536x1024")
        return make_error("Taille image non prise en charge.");
    if (request.quality != "low" && request.quality != "medium" && request.quality != "high")
        return make_error("Qualité image non prise en charge.");
    auto body = fmt::format(R"({{"model":{},"prompt":{},"size":{},"quality":{},"n":1}})", json::write(json::Value(model)),
        json::write(json::Value(prompt)), json::write(json::Value(request.size)), json::write(json::Value(request.quality)));
    HttpRequest post { "POST", endpoint, { "Authorization: Bearer " + *key, "Content-Type: application/json" }, std::move(body) };
    post.timeout = std::chrono::seconds(180);
    // Room for the largest accepted image in Base64 and its JSON around it.
    post.max_body = (k_max_image_bytes + 2) / 3 * 4 + 1024 * 1024;
    auto answer = http_exchange(post);
    if (!answer) {
        switch (answer.error().kind) {
        case HttpFailure::Kind::Unavailable:
            return make_error("Client image indisponible. " + answer.error().text);
        case HttpFailure::Kind::TooLarge:
            return make_error("Image refusée : taille supérieure à 20 Mo.");
        default:
            return make_error("Le fournisseur image est injoignable.");
        }
    }
    if (answer->status < 200 || answer->status > 299)
        return make_error(fmt::format("Le fournisseur image a refusé la requête (HTTP {}){}. Vérifie la clé, le modèle et ton crédit.",
            answer->status, extract_provider_error_message(answer->body)));
    return generated_image(answer->body, endpoint, model);
}

} // namespace zv::media
