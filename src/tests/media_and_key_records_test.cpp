/*
 * Pins the exact text that small record builders return: generated images and provider errors, key
 * file names, voice lists, key previews and chat window lists. Most tests feed a literal input to
 * one function and compare the returned text or serialised JSON, so field order, French wording
 * and null versus empty are all part of what is checked. The tests share no state; only the speech
 * key test touches the disk.
 */
#include <accounts/key_status.hpp>
#include <media/image_key.hpp>
#include <media/images.hpp>
#include <media/tts_voices.hpp>
#include <os_ui/chat_window_info.hpp>

#include <core/base64.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zv;

TEST(GeneratedImage, OnlyTheFirstDatumCountsAndItsBase64IsStrict)
{
    // Four bytes, encoded as "iVBORw==". The row holding "iVBORw" is the same data without its
    // padding and must be refused.
    std::string png = base64_encode("\x89PNG");
    struct Row {
        std::string body;
        std::string expected;
    };
    // A datum may also be an array whose first element is the base64 text. The second datum is not
    // consulted when the first lacks an image. An object without usable base64 and an empty array
    // datum give different errors.
    std::vector<Row> rows {
        { R"({"created":1,"data":[{"b64_json":")" + png + R"(","revised_prompt":"x"}]})",
            R"({"data":")" + png + R"(","media_type":"image/png","provider":"images.example","model":"m-1"})" },
        { R"({"data":[["AAAA"]]})", R"({"data":"AAAA","media_type":"image/png","provider":"images.example","model":"m-1"})" },
        { R"({"data":[{"url":"x"},{"b64_json":"AAAA"}]})", "Le fournisseur n’a renvoyé aucune image base64 compatible." },
        { R"({"data":[{"b64_json":null}]})", "Le fournisseur n’a renvoyé aucune image base64 compatible." },
        { R"({"data":[]})", "Le fournisseur n’a renvoyé aucune image base64 compatible." },
        { R"({"images":[]})", "Réponse fournisseur invalide ou incompatible." },
        { R"({"data":[[]]})", "Réponse fournisseur invalide ou incompatible." },
        { "<html>", "Réponse fournisseur invalide ou incompatible." },
        { R"({"data":[{"b64_json":"iVBORw"}]})", "Image base64 fournisseur invalide." },
    };
    for (auto const& row : rows) {
        // The provider in the result is this URL's host in lower case, without port or path.
        auto r = media::generated_image(row.body, "https://Images.example:8443/v1/images/generations", "m-1");
        EXPECT_EQ(r ? json::to_text(*r) : r.error().message, row.expected) << row.body;
    }
    // One byte over the limit is refused and the exact limit accepted. The size is that of the
    // decoded bytes: the base64 text of the accepted image is itself longer than the limit.
    std::string big = base64_encode(std::string(media::k_max_image_bytes + 1, 'x'));
    EXPECT_EQ(media::generated_image(R"({"data":[{"b64_json":")" + big + "\"}]}", "https://h", "m").error().message,
        "Image refusée : taille supérieure à 20 Mo.");
    std::string exact = base64_encode(std::string(media::k_max_image_bytes, 'x'));
    EXPECT_TRUE(media::generated_image(R"({"data":[{"b64_json":")" + exact + "\"}]}", "https://h", "m"));
}

TEST(GeneratedImage, ProviderIsTheEndpointHost)
{
    // Port, path and credentials are dropped, and IPv6 brackets are kept. Without a scheme, or
    // with a URL that has no host, a fixed label is returned.
    EXPECT_EQ(media::endpoint_provider("http://192.168.1.20:8080/v1"), "192.168.1.20");
    EXPECT_EQ(media::endpoint_provider("https://user:pw@api.example/x"), "api.example");
    EXPECT_EQ(media::endpoint_provider("http://[::1]:9000/"), "[::1]");
    EXPECT_EQ(media::endpoint_provider("api.example/v1"), "endpoint configuré");
    EXPECT_EQ(media::endpoint_provider("file:///tmp/x"), "endpoint configuré");
}

TEST(ImageProvider, ErrorDetailIsOneLineOfAtMost240Characters)
{
    struct Row {
        std::string body;
        std::string detail;
    };
    std::string long_message;
    for (int i = 0; i < 250; ++i)
        long_message += "é";
    // A string `code` wins over `type`, a non-string field is ignored, and runs of white space
    // become one space. Bodies without an error object give an empty detail.
    std::vector<Row> rows {
        { R"({"error":{"code":"c1","message":"  un\n  deux\t trois  "}})", " · c1 : un deux trois" },
        { R"({"error":{"type":"quota","message":7}})", " · quota" },
        { R"({"error":{"code":3,"type":"t","message":"m"}})", " · t : m" },
        { R"({"error":{"message":"seul"}})", " · seul" },
        { R"({"error":{}})", "" },
        { R"({"error":"texte"})", "" },
        { "Internal Server Error", "" },
        { R"({"error":{"message":")" + long_message + R"("}})", " · " + long_message.substr(0, 240 * 2) },
    };
    for (auto const& row : rows)
        EXPECT_EQ(media::extract_provider_error_message(row.body), row.detail) << row.body;
}

TEST(ImageKey, TestNamespaceNamesItsOwnFile)
{
    // No namespace and an empty one differ: the first names the ordinary file, the second falls
    // back to "fixture".
    EXPECT_EQ(media::image_key_file_name(std::nullopt), "image-generation.dpapi");
    EXPECT_EQ(media::image_key_file_name("a b/c"), "image-generation-test-a-b-c.dpapi");
    EXPECT_EQ(media::image_key_file_name(""), "image-generation-test-fixture.dpapi");
    // The two bytes of "é" become a single dash, so replacement works per character; the
    // underscore and digit are kept.
    EXPECT_EQ(media::image_key_file_name("é_1"), "image-generation-test--_1.dpapi");
    // The namespace is cut to 64 characters, not counting prefix and extension.
    EXPECT_EQ(media::image_key_file_name(std::string(70, 'z')), "image-generation-test-" + std::string(64, 'z') + ".dpapi");
}

TEST(TtsVoices, LinesBecomeEntriesWithTheirCulture)
{
    // Only the first bar splits name from culture, so "Name | x | y" has the culture "x | y". An
    // entry with an empty name is skipped, and an empty culture leaves the bare name as label.
    EXPECT_EQ(json::to_text(media::tts_voices_from_lines("  French (France)|fr-FR \n\n|en\nEnglish|\r\nGerman\nName | x | y\n")),
        R"x([{"id":"French (France)","label":"French (France) — fr-FR"},{"id":"English","label":"English"},{"id":"German","label":"German"},{"id":"Name","label":"Name — x | y"}])x");
    EXPECT_EQ(json::to_text(media::tts_voices_from_lines("")), "[]");
    EXPECT_FALSE(media::parse_tts_voice_line("   "));
}

TEST(KeyStatus, PreviewNeverShowsMoreThanTwoAndTwoCharacters)
{
    // With four characters or fewer, showing two at each end would reveal the whole key, so
    // nothing is shown. The mask has a fixed width and does not tell the key's length.
    EXPECT_EQ(accounts::masked_key_preview("abcd"), "••••••");
    EXPECT_EQ(accounts::masked_key_preview(""), "••••••");
    EXPECT_EQ(accounts::masked_key_preview("abcde"), "ab••••••de");
    // Counted in characters: cutting at two bytes would show only one accented letter.
    EXPECT_EQ(accounts::masked_key_preview("éèxyzàù"), "éè••••••àù");
    EXPECT_EQ(json::to_text(accounts::key_status(std::nullopt)),
        R"x({"key_present":false,"key_preview":null,"storage":"Fichier chiffré (AES-256-GCM)"})x");
    EXPECT_EQ(json::to_text(accounts::key_status("sk-123456789")),
        R"x({"key_present":true,"key_preview":"sk••••••89","storage":"Fichier chiffré (AES-256-GCM)"})x");
}

TEST(KeyStatus, SpeechKeyFileMustHoldMoreThanWhiteSpace)
{
    // The process id keeps simultaneous runs out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("zv-tts-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto key = dir / "mistral_api_key";
    EXPECT_EQ(json::to_text(accounts::tts_key_status(key)), R"({"key_present":false})");
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the status is read. The later write truncates and replaces it.
    std::ofstream(key) << "  \n\t\n";
    EXPECT_FALSE(accounts::tts_key_status(key).key_present);
    std::ofstream(key) << "\nkey\n";
    EXPECT_TRUE(accounts::tts_key_status(key).key_present);
    std::filesystem::remove_all(dir);
}

TEST(ListReplies, ChatWindowsAreWrittenAsAnArrayNeverNull)
{
    std::vector<os_ui::ChatWindowInfo> none;
    EXPECT_EQ(json::to_text(none), "[]");
    std::vector<os_ui::ChatWindowInfo> windows { { "main", "Zentrova", true }, { "conv-2", "", false } };
    EXPECT_EQ(json::to_text(windows),
        R"([{"label":"main","title":"Zentrova","focused":true},{"label":"conv-2","title":"","focused":false}])");
}
