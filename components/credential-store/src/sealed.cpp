/*
 * Makes and reads the key file with direct system calls, and converts between plain and sealed
 * text through the OpenSSL functions that crypto_library() supplies. Failures come back as a
 * StepError naming the step, and the caller adds the wording. No lock is taken here: when several
 * first uses race, the exclusive creation offered by the file system decides whose key stays, and
 * the losers read that one.
 */
#include <credential_store/sealed.hpp>

#include <core/random.hpp>

#include <core/crypto_library.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zv::credential_store {

namespace {

    std::unexpected<StepError> fail(Step step, std::string cause, size_t length = 0)
    {
        return std::unexpected(StepError { step, std::move(cause), length });
    }

    // Lets unique_ptr release the context, so the early returns in seal and unseal need no cleanup
    // of their own.
    struct CipherContextFree {
        void operator()(EVP_CIPHER_CTX* ctx) const { crypto_library().cipher_ctx_free(ctx); }
    };
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

    std::expected<std::string, int> read_whole(std::filesystem::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(errno);
        std::string out;
        char buf[4096];
        for (;;) {
            // A directory can be opened read-only, so when the path is one, the failure shows up
            // here as EISDIR and not at open().
            auto n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Saved before close(), which may overwrite errno.
                int error = errno;
                ::close(fd);
                return std::unexpected(error);
            }
            if (n == 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return out;
    }

    std::expected<Key, StepError> read_key(std::filesystem::path const& path)
    {
        auto bytes = read_whole(path);
        if (!bytes)
            return fail(Step::ReadKey, errno_cause(bytes.error()));
        // The size travels in the error so that the caller can word it: a 31-byte file gives
        // length 31. An empty file is refused in the same way, with length 0.
        if (bytes->size() != k_key_size)
            return fail(Step::KeyLength, "", bytes->size());
        Key key;
        std::memcpy(key.data(), bytes->data(), k_key_size);
        return key;
    }

    // write() may take fewer bytes than asked. If 20 of 32 are accepted, data moves on by 20 and
    // the loop runs again for the remaining 12.
    bool write_all(int fd, uint8_t const* data, size_t size)
    {
        while (size > 0) {
            auto n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // A new file (O_EXCL|O_NOFOLLOW, 0600) holding the key, flushed; no file is left on failure.
    std::expected<void, int> create_exclusive(std::filesystem::path const& path, Key const& key)
    {
        // O_EXCL makes the call fail with EEXIST when the name is taken, even by a symbolic link,
        // so an existing key is not truncated.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::unexpected(errno);
        // fsync runs only after a complete write; a failed flush counts as a failed write and the
        // file is removed below.
        bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
        int error = errno;
        ::close(fd);
        if (!written) {
            ::unlink(path.c_str());
            return std::unexpected(error);
        }
        return {};
    }

} // namespace

std::string errno_cause(int error) { return std::strerror(error); }

std::expected<Key, StepError> load_or_create_key_file(
    std::filesystem::path const& path, std::function<std::expected<void, std::string>()> const& make_folder)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0)
        return read_key(path);
    // An empty function means the caller has already made the folder.
    if (make_folder) {
        if (auto made = make_folder(); !made)
            return fail(Step::CreateFolder, made.error());
    }
    Key key;
    if (!fill_random(key.data(), key.size()))
        return fail(Step::WriteKey, "random source unavailable");
    // The key is written whole into a private file of its own, then published under its name
    // with link(), which never replaces a file: a racing reader sees no key or a whole one.
    auto tmp = path;
    // The process id and the hash of the thread id keep the temporary names of concurrent writers
    // apart.
    tmp += ".new-" + std::to_string(::getpid()) + "-"
        + std::to_string(std::hash<std::thread::id> {}(std::this_thread::get_id()));
    auto created = create_exclusive(tmp, key);
    if (!created)
        return fail(Step::WriteKey, errno_cause(created.error()));
    int linked = ::link(tmp.c_str(), path.c_str());
    // Kept before unlink() can change errno. The unlink drops just the temporary name: after a
    // successful link the key stays reachable under path.
    int error = errno;
    ::unlink(tmp.c_str());
    if (linked == 0)
        return key;
    // Another writer published first. Its key must win, since sessions may already be sealed with
    // it, so the key generated here is dropped.
    if (error == EEXIST)
        return read_key(path);
    if (error != EPERM && error != ENOTSUP && error != ENOSYS)
        return fail(Step::WriteKey, errno_cause(error));
    // A file system without hard links: create the name itself exclusively.
    created = create_exclusive(path, key);
    if (created)
        return key;
    if (created.error() == EEXIST)
        return read_key(path);
    return fail(Step::WriteKey, errno_cause(created.error()));
}

std::expected<std::string, StepError> seal(Key const& key, std::string_view plain)
{
    auto const& c = crypto_library();
    CipherContext ctx { c.cipher_ctx_new() };
    // The context is set up in two stages: cipher and nonce length first, key and nonce in a
    // second init, because the length must be known before the nonce is taken in.
    if (!ctx || c.encrypt_init_ex(ctx.get(), c.aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || c.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_size), nullptr) != 1)
        return fail(Step::CipherInit, "AES-256-GCM unavailable");
    // The whole layout is allocated at once and filled in place: a 5-byte text gives 12 + 5 + 16 =
    // 33 bytes, with the ciphertext at offset 12 and the tag at 17.
    std::string out(k_nonce_size + plain.size() + k_tag_size, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (!fill_random(bytes, k_nonce_size))
        return fail(Step::Encrypt, "random source unavailable");
    if (c.encrypt_init_ex(ctx.get(), nullptr, nullptr, key.data(), bytes) != 1)
        return fail(Step::CipherInit, "key refused");
    int len = 0;
    // An empty text skips the update and leaves len at 0; the result is then nonce and tag alone,
    // 28 bytes.
    if (!plain.empty()
        && c.encrypt_update(ctx.get(), bytes + k_nonce_size, &len,
               reinterpret_cast<unsigned char const*>(plain.data()), static_cast<int>(plain.size()))
            != 1)
        return fail(Step::Encrypt, "encryption failed");
    int tail = 0;
    // GCM produces no further bytes at the final call, but that call must come before the tag can
    // be fetched.
    if (c.encrypt_final_ex(ctx.get(), bytes + k_nonce_size + len, &tail) != 1
        || c.cipher_ctx_ctrl(
               ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_size), bytes + k_nonce_size + plain.size())
            != 1)
        return fail(Step::Encrypt, "encryption failed");
    return out;
}

std::expected<std::string, StepError> unseal(Key const& key, std::string_view sealed)
{
    if (sealed.size() < k_min_sealed_size)
        return fail(Step::Decrypt, "file too short");
    auto const* bytes = reinterpret_cast<unsigned char const*>(sealed.data());
    // Cannot wrap below zero thanks to the size check above; 28 bytes give a body of 0, 33 bytes a
    // body of 5.
    size_t body = sealed.size() - k_min_sealed_size;
    auto const& c = crypto_library();
    CipherContext ctx { c.cipher_ctx_new() };
    if (!ctx || c.decrypt_init_ex(ctx.get(), c.aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || c.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_size), nullptr) != 1
        || c.decrypt_init_ex(ctx.get(), nullptr, nullptr, key.data(), bytes) != 1)
        return fail(Step::CipherInit, "AES-256-GCM unavailable");
    // Holds unverified text until decrypt_final_ex succeeds, so it is returned only after that.
    std::string plain(body, '\0');
    int len = 0;
    if (body > 0
        && c.decrypt_update(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + k_nonce_size,
               static_cast<int>(body))
            != 1)
        return fail(Step::Decrypt, "authentication tag mismatch");
    // OpenSSL's tag argument is not const, but it only reads it.
    unsigned char tag[k_tag_size];
    std::memcpy(tag, bytes + k_nonce_size + body, k_tag_size);
    int tail = 0;
    // The expected tag has to be set before the final call, which does the comparison. A wrong key
    // and an altered nonce, ciphertext or tag all end here with the same error.
    if (c.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_size), tag) != 1
        || c.decrypt_final_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
        return fail(Step::Decrypt, "authentication tag mismatch");
    return plain;
}

} // namespace zv::credential_store
