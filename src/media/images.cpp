#include <media/images.hpp>

#include <core/base64.hpp>
#include <core/text.hpp>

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

} // namespace zv::media
