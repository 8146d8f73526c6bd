/*
 * Turns a password into a salted text form and checks typed passwords against it, on SHA-256, HMAC
 * and PBKDF2 written out here. StoredPasswordMake derives the hash and writes tag, iteration
 * count, Base64 salt and Base64 hash, parted by '$'; StoredPasswordMatches parses such a text,
 * derives again with the salt and count found in it, and compares. A hash context goes through
 * Init, Update and Final in that order, and Final clears it, so it must be initialised or copied
 * afresh before it is used again.
 */
#include "format/stored_password.h"

#include <cstring>

#include "format/base64.h"

namespace {

// These and the start values below are fixed by the SHA-256 standard; changing one would make
// existing stored passwords stop matching.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr size_t kHmacBlockBytes = 64;
// Eight digits reach at most 99999999, so the count that ParseForm builds cannot overflow 32 bits
// before its range is checked.
constexpr size_t kIterationDigitsMax = 8;

// `bits` must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Mixes one 64-byte block into `state`. The additions rely on unsigned wraparound, since SHA-256
// adds modulo 2^32.
void Sha256Compress(uint32_t state[8], const uint8_t block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are read most significant byte first whatever the host's byte order: 61 62 63 80
        // gives 0x61626380.
        w[i] = (static_cast<uint32_t>(block[i * 4]) << 24) | (static_cast<uint32_t>(block[i * 4 + 1]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 8) | block[i * 4 + 3];
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
        const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working values are added to the old state rather than replacing it, which chains each
    // block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The first 16 words are the block itself, which may hold a padded key or password, so the
    // schedule is not left on the stack.
    StoredPasswordWipe(w, sizeof(w));
}

// The two keyed hash states of HMAC after their pad blocks, so that each
// PBKDF2 round costs two compressions a side instead of four.
struct HmacKeyed {
    Sha256Context Inner;
    Sha256Context Outer;
};

// Brings the key to exactly one block: a 70-byte key is replaced by its 32-byte digest, a 10-byte
// key is copied, and the zeros set beforehand fill the rest. Each pad is a full block, so both
// contexts end with nothing buffered and can be copied as starting points.
void HmacPrepare(const uint8_t* key, size_t keySize, HmacKeyed* keyed) {
    uint8_t block[kHmacBlockBytes];
    uint8_t pad[kHmacBlockBytes];
    std::memset(block, 0, sizeof(block));
    if (keySize > kHmacBlockBytes) {
        Sha256(key, keySize, block);
    } else if (keySize > 0) {
        std::memcpy(block, key, keySize);
    }
    for (size_t i = 0; i < kHmacBlockBytes; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    Sha256Init(&keyed->Inner);
    Sha256Update(&keyed->Inner, pad, sizeof(pad));
    for (size_t i = 0; i < kHmacBlockBytes; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    Sha256Init(&keyed->Outer);
    Sha256Update(&keyed->Outer, pad, sizeof(pad));
    StoredPasswordWipe(block, sizeof(block));
    StoredPasswordWipe(pad, sizeof(pad));
}

// Ends the inner hash and runs its digest through the outer one. `inner` is used up, as
// Sha256Final clears it, while `keyed` is only copied from and stays good for further messages.
// `mac` is written last, so it may be the buffer that was fed to `inner`.
void HmacFinish(const HmacKeyed* keyed, Sha256Context* inner, uint8_t mac[kSha256Bytes]) {
    uint8_t innerDigest[kSha256Bytes];
    Sha256Final(inner, innerDigest);
    Sha256Context outer = keyed->Outer;
    Sha256Update(&outer, innerDigest, sizeof(innerDigest));
    Sha256Final(&outer, mac);
    StoredPasswordWipe(innerDigest, sizeof(innerDigest));
    StoredPasswordWipe(&outer, sizeof(outer));
}

struct ParsedForm {
    uint32_t Iterations;
    uint8_t Salt[kStoredPasswordSaltBytesMax];
    size_t SaltSize;
    uint8_t Hash[kStoredPasswordHashBytes];
};

// Reads tag, count, salt and hash from left to right and stops at the first part that does not
// fit. On false, `form` may be partly filled and must not be used.
bool ParseForm(const char* text, ParsedForm* form) {
    if (text == nullptr) return false;
    const size_t tagLength = sizeof(kStoredPasswordTag) - 1;
    // The character after the tag is read only when the whole tag matched, so a shorter text is
    // not read past its end.
    if (std::strncmp(text, kStoredPasswordTag, tagLength) != 0 || text[tagLength] != '$') return false;
    const char* p = text + tagLength + 1;
    size_t digits = 0;
    uint32_t iterations = 0;
    while (p[digits] >= '0' && p[digits] <= '9') {
        if (++digits > kIterationDigitsMax) return false;
        iterations = iterations * 10 + static_cast<uint32_t>(p[digits - 1] - '0');
    }
    // A leading zero is refused, so a count has one spelling only: "1000" passes, "01000" does
    // not.
    if (digits == 0 || p[0] == '0' || p[digits] != '$') return false;
    if (iterations < 1 || iterations > kStoredPasswordIterationsMax) return false;
    form->Iterations = iterations;
    p += digits + 1;
    const char* saltEnd = std::strchr(p, '$');
    if (saltEnd == nullptr) return false;
    const long saltSize = Base64DecodeStrict(p, static_cast<size_t>(saltEnd - p), form->Salt, sizeof(form->Salt));
    // The comparison is made in signed long, so a negative result is refused here too instead of
    // turning into a huge size.
    if (saltSize < static_cast<long>(kStoredPasswordSaltBytesMin)) return false;
    form->SaltSize = static_cast<size_t>(saltSize);
    p = saltEnd + 1;
    const long hashSize = Base64DecodeStrict(p, std::strlen(p), form->Hash, sizeof(form->Hash));
    return hashSize == static_cast<long>(kStoredPasswordHashBytes);
}

}  // namespace

void Sha256Init(Sha256Context* context) {
    std::memcpy(context->State, kStart, sizeof(kStart));
    context->Length = 0;
    context->Used = 0;
}

// Gathers input in Block and compresses each time it fills, so the split into calls does not
// change the digest. Between calls Used stays below 64: with 60 bytes held, a 10-byte update takes
// 4, compresses, and keeps 6.
void Sha256Update(Sha256Context* context, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    context->Length += size;
    while (size > 0) {
        const size_t room = sizeof(context->Block) - context->Used;
        const size_t take = size < room ? size : room;
        std::memcpy(context->Block + context->Used, bytes, take);
        context->Used += take;
        bytes += take;
        size -= take;
        if (context->Used == sizeof(context->Block)) {
            Sha256Compress(context->State, context->Block);
            context->Used = 0;
        }
    }
}

void Sha256Final(Sha256Context* context, uint8_t digest[kSha256Bytes]) {
    // Taken before the padding goes in, because Sha256Update counts the padding bytes in Length as
    // well.
    const uint64_t bits = context->Length * 8;
    const uint8_t marker = 0x80;
    const uint8_t zero = 0;
    // Zeros follow the marker until 8 bytes of the block are left for the length. A message that
    // leaves 60 bytes buffered has 61 after the marker, so 3 zeros complete that block and 56 more
    // start another.
    Sha256Update(context, &marker, 1);
    while (context->Used != 56) Sha256Update(context, &zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Sha256Update(context, length, sizeof(length));
    for (int i = 0; i < 8; ++i) {
        digest[i * 4] = static_cast<uint8_t>(context->State[i] >> 24);
        digest[i * 4 + 1] = static_cast<uint8_t>(context->State[i] >> 16);
        digest[i * 4 + 2] = static_cast<uint8_t>(context->State[i] >> 8);
        digest[i * 4 + 3] = static_cast<uint8_t>(context->State[i]);
    }
    StoredPasswordWipe(context, sizeof(*context));
}

void Sha256(const void* data, size_t size, uint8_t digest[kSha256Bytes]) {
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data, size);
    Sha256Final(&context, digest);
}

void HmacSha256(const uint8_t* key, size_t keySize, const void* data, size_t size, uint8_t mac[kSha256Bytes]) {
    HmacKeyed keyed;
    HmacPrepare(key, keySize, &keyed);
    Sha256Context inner = keyed.Inner;
    Sha256Update(&inner, data, size);
    HmacFinish(&keyed, &inner, mac);
    StoredPasswordWipe(&keyed, sizeof(keyed));
}

// Fills `out` in pieces of up to 32 bytes, each with its own block number and its own full run of
// rounds: 40 bytes take two blocks, the second giving 8. A count of 0 is treated as 1.
void Pbkdf2HmacSha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
                      uint32_t iterations, uint8_t* out, size_t outSize) {
    HmacKeyed keyed;
    uint8_t u[kSha256Bytes];
    uint8_t t[kSha256Bytes];
    if (iterations == 0) iterations = 1;
    HmacPrepare(password, passwordSize, &keyed);
    for (uint32_t blockIndex = 1; outSize > 0; ++blockIndex) {
        // PBKDF2 numbers its blocks from 1 and appends the number to the salt with the high byte
        // first.
        const uint8_t indexBytes[4] = {static_cast<uint8_t>(blockIndex >> 24), static_cast<uint8_t>(blockIndex >> 16),
                                       static_cast<uint8_t>(blockIndex >> 8), static_cast<uint8_t>(blockIndex)};
        Sha256Context inner = keyed.Inner;
        Sha256Update(&inner, salt, saltSize);
        Sha256Update(&inner, indexBytes, sizeof(indexBytes));
        HmacFinish(&keyed, &inner, u);
        std::memcpy(t, u, sizeof(t));
        for (uint32_t round = 1; round < iterations; ++round) {
            // The context has to be copied again each round, as HmacFinish cleared it. `u` carries
            // the last result into the next round while `t` gathers the XOR of them all.
            inner = keyed.Inner;
            Sha256Update(&inner, u, sizeof(u));
            HmacFinish(&keyed, &inner, u);
            for (size_t i = 0; i < sizeof(t); ++i) t[i] ^= u[i];
        }
        const size_t take = outSize < sizeof(t) ? outSize : sizeof(t);
        std::memcpy(out, t, take);
        out += take;
        outSize -= take;
    }
    StoredPasswordWipe(&keyed, sizeof(keyed));
    StoredPasswordWipe(u, sizeof(u));
    StoredPasswordWipe(t, sizeof(t));
}

// Returns the length of the text, or 0 on a refusal. Once `text` is known to have room, each
// refusal leaves it an empty string, never a partial form.
size_t StoredPasswordMake(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
                          uint32_t iterations, char* text, size_t textChars) {
    uint8_t hash[kStoredPasswordHashBytes];
    char number[16];
    size_t length = 0;
    size_t part = 0;
    const size_t tagLength = sizeof(kStoredPasswordTag) - 1;
    if (text == nullptr || textChars == 0) return 0;
    text[0] = '\0';
    // The salt and count limits agree with those of ParseForm, so a form outside them is not
    // written only to be refused when read back.
    if (saltSize < kStoredPasswordSaltBytesMin || saltSize > kStoredPasswordSaltBytesMax) return 0;
    if (iterations < 1 || iterations > kStoredPasswordIterationsMax) return 0;
    {
        size_t digits = 0;
        char reversed[16];
        // Digits come out lowest first, 310 as "013", and are turned round below.
        for (uint32_t v = iterations; v > 0; v /= 10) reversed[digits++] = static_cast<char>('0' + v % 10);
        for (size_t i = 0; i < digits; ++i) number[i] = reversed[digits - 1 - i];
        number[digits] = '\0';
    }
    if (tagLength + 1 + std::strlen(number) + 1 >= textChars) return 0;
    std::memcpy(text, kStoredPasswordTag, tagLength);
    length = tagLength;
    text[length++] = '$';
    std::memcpy(text + length, number, std::strlen(number));
    length += std::strlen(number);
    text[length++] = '$';
    part = Base64Encode(salt, saltSize, text + length, textChars - length);
    // Requires room for the '$' and at least one character after it, so the size left for the hash
    // cannot wrap below zero.
    if (part == 0 || length + part + 1 >= textChars) {
        text[0] = '\0';
        return 0;
    }
    length += part;
    text[length++] = '$';
    Pbkdf2HmacSha256(password, passwordSize, salt, saltSize, iterations, hash, sizeof(hash));
    part = Base64Encode(hash, sizeof(hash), text + length, textChars - length);
    StoredPasswordWipe(hash, sizeof(hash));
    if (part == 0) {
        text[0] = '\0';
        return 0;
    }
    return length + part;
}

bool StoredPasswordIsWellFormed(const char* text) {
    ParsedForm form;
    return ParseForm(text, &form);
}

bool StoredPasswordMatches(const char* text, const uint8_t* typed, size_t typedSize) {
    ParsedForm form;
    uint8_t hash[kStoredPasswordHashBytes];
    if (!ParseForm(text, &form)) return false;
    Pbkdf2HmacSha256(typed, typedSize, form.Salt, form.SaltSize, form.Iterations, hash, sizeof(hash));
    uint8_t difference = 0;
    // Differences are gathered over the whole hash instead of stopping at the first, so the time
    // taken does not tell how many leading bytes agreed.
    for (size_t i = 0; i < sizeof(hash); ++i) difference = static_cast<uint8_t>(difference | (hash[i] ^ form.Hash[i]));
    StoredPasswordWipe(hash, sizeof(hash));
    return difference == 0;
}

bool StoredPasswordMatchesW(const wchar_t* text, const uint8_t* typed, size_t typedSize) {
    char narrow[kStoredPasswordTextChars];
    if (text == nullptr) return false;
    size_t i = 0;
    for (; text[i] != L'\0'; ++i) {
        // Only printable ASCII passes, so the narrowing cast cannot turn another character into a
        // valid one. The length test keeps a place for the terminator.
        if (i + 1 >= sizeof(narrow) || text[i] > 0x7E || text[i] < 0x20) return false;
        narrow[i] = static_cast<char>(text[i]);
    }
    narrow[i] = '\0';
    return StoredPasswordMatches(narrow, typed, typedSize);
}

// The writes go through a volatile pointer so that the compiler does not drop them as stores to a
// buffer that is not read again.
void StoredPasswordWipe(void* bytes, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    while (size-- > 0) *p++ = 0;
}
