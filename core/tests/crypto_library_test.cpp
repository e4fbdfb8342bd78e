#include <core/crypto_library.hpp>

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string hex(zv::Sha256Digest const& digest)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += k_hex[b >> 4];
        out += k_hex[b & 15];
    }
    return out;
}

struct Vector {
    std::string input;
    char const* digest;
};

// FIPS 180-2 examples, a message of many blocks, and one that goes on after a NUL byte.
std::vector<Vector> const k_vectors = {
    { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3" },
    { std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138" },
};

} // namespace

TEST(CryptoLibrary, Sha256MatchesTheKnownDigests)
{
    for (auto const& v : k_vectors)
        EXPECT_EQ(hex(zv::sha256(v.input)), v.digest) << v.input.size() << " bytes";
}

// The first use opens the library; threads that all arrive first must each get the one table
// and correct answers, not a half-filled table or a second load.
TEST(CryptoLibrary, FirstUseFromManyThreadsAtOnceOpensOneWorkingTable)
{
    constexpr int k_threads = 8;
    std::latch start(k_threads);
    std::vector<zv::Crypto const*> tables(k_threads, nullptr);
    std::vector<std::string> digests(k_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            tables[i] = &zv::crypto_library();
            digests[i] = hex(zv::sha256("abc"));
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < k_threads; ++i) {
        EXPECT_EQ(tables[i], tables[0]);
        EXPECT_EQ(digests[i], k_vectors[1].digest);
    }
    auto const& c = *tables[0];
    for (auto slot : { (void*)c.digest, (void*)c.sha256, (void*)c.aes_256_gcm, (void*)c.cipher_ctx_new,
             (void*)c.digest_verify, (void*)c.decode_block })
        EXPECT_NE(slot, nullptr);
}
