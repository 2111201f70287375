#include "platform/sha256.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/win32/system_library.h"
#else
// The digest's own functions, which the library marks deprecated in favour of EVP: EVP loads
// its provider machinery first, 2 MiB of memory and a start-up that cost more than hashing a
// firmware file. Both run the same SHA instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {

// bcrypt.dll is loaded at run time from the system folder, never imported: an import would
// be searched for beside the program first.
struct Cng {
    using OpenFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    using CloseFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
    using CreateFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                       PUCHAR, ULONG, ULONG);
    using HashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    using FinishFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    using DestroyFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

    CreateFn create = nullptr;
    HashFn hash = nullptr;
    FinishFn finish = nullptr;
    DestroyFn destroy = nullptr;
    BCRYPT_ALG_HANDLE sha256 = nullptr;  // opened once, kept for the process's life

    Cng() {
        const HMODULE dll = win::LoadSystemLibrary(L"bcrypt.dll");
        if (dll == nullptr)
            return;
        const auto open =
            win::EntryPoint<OpenFn>(::GetProcAddress(dll, "BCryptOpenAlgorithmProvider"));
        create = win::EntryPoint<CreateFn>(::GetProcAddress(dll, "BCryptCreateHash"));
        hash = win::EntryPoint<HashFn>(::GetProcAddress(dll, "BCryptHashData"));
        finish = win::EntryPoint<FinishFn>(::GetProcAddress(dll, "BCryptFinishHash"));
        destroy = win::EntryPoint<DestroyFn>(::GetProcAddress(dll, "BCryptDestroyHash"));
        if (open == nullptr || create == nullptr || hash == nullptr || finish == nullptr ||
            destroy == nullptr || open(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            sha256 = nullptr;
    }
};

const Cng& System() {
    static const Cng cng;
    return cng;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const Cng& cng = System();
    // A null object buffer lets the system keep the hash's state itself.
    if (cng.sha256 == nullptr ||
        cng.create(cng.sha256, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
        state_->hash = nullptr;
        state_->failed = true;
    }
}

Sha256::~Sha256() {
    if (state_->hash != nullptr)
        System().destroy(state_->hash);
}

void Sha256::Update(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (!state_->failed && length != 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(length, 1u << 30));
        if (System().hash(state_->hash, const_cast<PUCHAR>(bytes), piece, 0) < 0)
            state_->failed = true;
        bytes += piece;
        length -= piece;
    }
}

std::optional<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    if (state_->failed || System().finish(state_->hash, digest.data(), 32, 0) < 0)
        return std::nullopt;
    state_->failed = true;  // used up
    return digest;
}

#else

struct Sha256::State {
    SHA256_CTX context{};
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->failed = SHA256_Init(&state_->context) != 1;
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t length) {
    if (!state_->failed && SHA256_Update(&state_->context, data, length) != 1)
        state_->failed = true;
}

std::optional<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    if (state_->failed || SHA256_Final(digest.data(), &state_->context) != 1)
        return std::nullopt;
    state_->failed = true;  // used up
    return digest;
}

#endif

std::string Sha256::FinishHex() {
    const auto digest = Finish();
    if (!digest)
        return "";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t b : *digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::string Sha256Hex(const void* data, std::size_t length) {
    Sha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

}  // namespace platform
