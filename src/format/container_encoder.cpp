// The allocating half of the container format: the packaging tool's encoder
// and the in-memory expansion. Kept apart from the decoder core so that the
// installer, which only expands file to file, links no allocator.
#include "format/container_codec.h"

#include <cstring>

namespace {

// Copies may reach back a whole window: the byte written 16384 positions ago
// still sits at the source position when the copy reads it, because every
// step reads its source before it stores.
constexpr size_t kMaxDistance = kContainerWindowSize;

// Match search: hash chains over 3-byte prefixes. The chain table is twice
// the window so that no position within reach is overwritten by a newer one.
constexpr unsigned kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr size_t kChainSize = 2 * kContainerWindowSize;
constexpr size_t kChainMask = kChainSize - 1;
constexpr int32_t kNoPosition = -1;
// Candidates examined per position: longer chains gain text under 1 % and
// halve the speed.
constexpr unsigned kMaxChain = 64;
// A match this long is taken at once, without trying the next position.
constexpr uint32_t kLazyLimit = 32;

constexpr uint32_t kCopyFlag = 1u << 22;

struct BitSink {
    uint8_t* out;
    size_t length;
    uint64_t bits;
    unsigned count;
};

// Appends the low `width` bits of `value`, most significant first.
inline void BitsPut(BitSink* sink, uint32_t value, unsigned width) {
    sink->bits = (sink->bits << width) | value;
    sink->count += width;
    while (sink->count >= 8) {
        sink->count -= 8;
        sink->out[sink->length++] = static_cast<uint8_t>(sink->bits >> sink->count);
    }
}

// Pads the last partial byte with zero bits.
inline void BitsFinish(BitSink* sink) {
    if (sink->count > 0) {
        sink->out[sink->length++] = static_cast<uint8_t>(sink->bits << (8 - sink->count));
        sink->count = 0;
    }
}

inline void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

struct MatchFinder {
    const uint8_t* data;
    size_t size;
    std::vector<int32_t> head;
    std::vector<int32_t> chain;
};

inline uint32_t HashAt(const uint8_t* at) {
    uint32_t prefix = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                      (static_cast<uint32_t>(at[2]) << 16);
    return (prefix * 2654435761u) >> (32 - kHashBits);
}

// Enters `position` at the head of its chain; the last two positions have no
// 3-byte prefix and can start no match.
inline void FinderInsert(MatchFinder* finder, size_t position) {
    if (position + kContainerMinCopy > finder->size) return;
    uint32_t hash = HashAt(finder->data + position);
    finder->chain[position & kChainMask] = finder->head[hash];
    finder->head[hash] = static_cast<int32_t>(position);
}

// Length of the common run of `a` and `b`, at most `limit` bytes.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t length = 0;
    while (length + 8 <= limit) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y) break;
        length += 8;
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

// Longest earlier match for `position` (already inserted) within reach; 0 when
// none of at least kContainerMinCopy bytes exists. *source gets its start.
uint32_t FinderLongest(const MatchFinder* finder, size_t position, size_t* source) {
    size_t available = finder->size - position;
    uint32_t limit = available < kContainerMaxCopy ? static_cast<uint32_t>(available)
                                                   : kContainerMaxCopy;
    if (limit < kContainerMinCopy) return 0;
    size_t oldest = position > kMaxDistance ? position - kMaxDistance : 0;
    const uint8_t* here = finder->data + position;
    uint32_t best = kContainerMinCopy - 1;
    int32_t candidate = finder->chain[position & kChainMask];
    for (unsigned steps = 0; steps < kMaxChain; ++steps) {
        if (candidate == kNoPosition || static_cast<size_t>(candidate) < oldest) break;
        const uint8_t* there = finder->data + candidate;
        // The byte just past the best length decides most candidates cheaply.
        if (there[best] == here[best]) {
            uint32_t length = CommonLength(there, here, limit);
            if (length > best) {
                best = length;
                *source = static_cast<size_t>(candidate);
                if (length == limit) break;
            }
        }
        candidate = finder->chain[static_cast<size_t>(candidate) & kChainMask];
    }
    return best >= kContainerMinCopy ? best : 0;
}

inline void EmitLiteral(BitSink* sink, uint8_t value) { BitsPut(sink, value, kContainerLiteralBits); }

inline void EmitCopy(BitSink* sink, uint32_t length, size_t source) {
    uint32_t position = static_cast<uint32_t>(source) & kContainerWindowMask;
    BitsPut(sink, kCopyFlag | ((length - kContainerMinCopy) << 14) | position, kContainerCopyBits);
}

}  // namespace

std::vector<uint8_t> ContainerEncode(const uint8_t* data, size_t size, bool withTrailer) {
    std::vector<uint8_t> container;
    if (size > 0x7FFFFFFFu) return container;

    // A literal costs 9 bits and a copy less per byte, so this bounds the stream.
    container.resize(kContainerSizeBytes + (size * kContainerLiteralBits + 7) / 8 + kContainerTrailerBytes);
    PutLe32(container.data(), static_cast<uint32_t>(size));
    BitSink sink = {container.data() + kContainerSizeBytes, 0, 0, 0};

    MatchFinder finder = {data, size, std::vector<int32_t>(kHashSize, kNoPosition),
                          std::vector<int32_t>(kChainSize, kNoPosition)};
    size_t position = 0;
    uint32_t length = 0;
    size_t source = 0;
    bool found = false;  // length/source already hold the match at `position`
    while (position < size) {
        if (!found) {
            FinderInsert(&finder, position);
            length = FinderLongest(&finder, position, &source);
        }
        found = false;
        if (length == 0) {
            EmitLiteral(&sink, data[position]);
            ++position;
            continue;
        }
        size_t inserted = position + 1;
        // A short match gives way to a longer one starting at the next byte.
        if (length < kLazyLimit && position + 1 < size) {
            size_t nextSource = 0;
            FinderInsert(&finder, position + 1);
            uint32_t nextLength = FinderLongest(&finder, position + 1, &nextSource);
            inserted = position + 2;
            if (nextLength > length) {
                EmitLiteral(&sink, data[position]);
                ++position;
                length = nextLength;
                source = nextSource;
                found = true;
                continue;
            }
        }
        EmitCopy(&sink, length, source);
        for (size_t covered = inserted; covered < position + length; ++covered) {
            FinderInsert(&finder, covered);
        }
        position += length;
    }
    BitsFinish(&sink);

    size_t total = kContainerSizeBytes + sink.length;
    if (withTrailer) {
        PutLe32(container.data() + total, kContainerTrailer);
        total += kContainerTrailerBytes;
    }
    container.resize(total);
    return container;
}

ContainerDecodeState ContainerDecode(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    ContainerDecoder decoder;
    uint8_t block[kContainerInputBlock];
    uint8_t produced[kContainerOutputBlock];
    ContainerDecodeState state = kContainerDecodeDone;
    size_t offset = kContainerSizeBytes;
    size_t valid = 0;
    size_t fill = 0;
    out->clear();

    if (size < kContainerSizeBytes) return kContainerDecodeTruncated;
    int32_t expandedSize = ContainerReadLe32(data);
    if (!ContainerDecoderStart(&decoder, expandedSize)) return kContainerDecodeBadSize;

    // Reserve no more than the input could ever expand to (258 bytes per
    // 23-bit token), so a forged size field cannot demand a huge buffer.
    uint64_t reachable = (static_cast<uint64_t>(size) * 8 / kContainerCopyBits + 1) * kContainerMaxCopy;
    out->reserve(static_cast<size_t>(
        reachable < static_cast<uint64_t>(expandedSize) ? reachable : expandedSize));

    valid = size - offset < kContainerInputBlock ? size - offset : kContainerInputBlock;
    std::memcpy(block, data + offset, valid);
    offset += valid;
    for (;;) {
        state = ContainerDecodeBlock(&decoder, block, valid, produced, sizeof(produced), &fill);
        if (state < 0) break;
        if (ContainerInputCompact(&decoder, block, &valid)) {
            size_t room = kContainerInputBlock - valid;
            size_t take = size - offset < room ? size - offset : room;
            std::memcpy(block + valid, data + offset, take);
            offset += take;
            valid += take;
        }
        if (fill > kContainerFlushMark) {
            out->insert(out->end(), produced, produced + fill);
            fill = 0;
        }
        if (state == kContainerDecodeDone) break;
    }
    out->insert(out->end(), produced, produced + fill);
    return state;
}
