#pragma once
// The image endpoint's answer and the image `image_generate` hands back to the page.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::media {

struct ImageDatum {
    std::optional<std::string> b64_json;
};

struct ImagesResponse {
    std::vector<ImageDatum> data;
};

inline auto json_record(json::Tag<ImageDatum>)
{
    return json::record<ImageDatum>("ImageDatum", json::field("b64_json", &ImageDatum::b64_json));
}

inline auto json_record(json::Tag<ImagesResponse>)
{
    return json::record<ImagesResponse>("ImagesResponse", json::field("data", &ImagesResponse::data));
}

struct GeneratedImage {
    std::string data;
    std::string media_type { "image/png" };
    std::string provider;
    std::string model;
};

inline auto json_record(json::Tag<GeneratedImage>)
{
    using namespace zv::json;
    return record<GeneratedImage>("GeneratedImage", field("data", &GeneratedImage::data),
        field("media_type", &GeneratedImage::media_type), field("provider", &GeneratedImage::provider),
        field("model", &GeneratedImage::model));
}

inline constexpr size_t k_max_image_bytes = 20'971'520;

// The host name of the endpoint address, or "endpoint configuré" when it has none.
std::string endpoint_provider(std::string_view endpoint);

// The first datum's image, checked; the four failure texts are the command's whole message.
Result<GeneratedImage> generated_image(std::string_view body, std::string_view endpoint, std::string_view model);

// https://…, or http:// to localhost, 127.0.0.1 or [::1]; no credentials, query or fragment.
// The trimmed text itself when it passes.
Result<std::string> validate_image_endpoint(std::string_view endpoint);

// " · <code> : <message>" (or either alone) from a provider's JSON error body; empty otherwise.
std::string extract_provider_error_message(std::string_view body);

struct ImageRequest {
    std::string endpoint;
    std::string model;
    std::string prompt;
    std::string size;
    std::string quality;
};

// One image through the user's provider, with the stored key.
Result<GeneratedImage> image_generate(ImageRequest const& request);

} // namespace zv::media
