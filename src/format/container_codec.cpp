// The decoder core of the container format: fixed buffers, no allocation.
#include "format/container_codec.h"

#include <cstring>

namespace {

// Each token is shifted to the top of a 32-bit word, which puts its flag in this bit.
constexpr uint32_t kWordTopBit = 0x80000000u;

inline uint32_t ReadBe32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

}  // namespace

// Assembled byte by byte, so alignment and machine byte order do not matter. A top byte of 0x80 or
// more gives a negative number, which ContainerDecoderStart refuses.
int32_t ContainerReadLe32(const uint8_t* bytes) {
    uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                     (static_cast<uint32_t>(bytes[2]) << 16) |
                     (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

bool ContainerDecoderStart(ContainerDecoder* decoder, int32_t expandedSize) {
    std::memset(decoder->window, 0, sizeof(decoder->window));
    decoder->writePosition = 0;
    decoder->bitPosition = 0;
    decoder->produced = 0;
    decoder->remaining = 0;
    // The fields are already reset here, so a refused decoder has nothing remaining to produce.
    if (expandedSize < 0) return false;
    decoder->remaining = static_cast<uint32_t>(expandedSize);
    return true;
}

// Works on local copies of the decoder's fields and stores them back at the single exit. Each
// check comes before its token changes anything, so after a fault the state and output end at the
// last whole token. *outputFill must not exceed outputCapacity on entry.
ContainerDecodeState ContainerDecodeBlock(ContainerDecoder* decoder, const uint8_t* input,
                                          size_t inputSize, uint8_t* output, size_t outputCapacity,
                                          size_t* outputFill) {
    // Also the result when nothing remains on entry, as for an expanded size of 0.
    ContainerDecodeState state = kContainerDecodeDone;
    uint8_t* window = decoder->window;
    uint32_t write = decoder->writePosition;
    uint32_t remaining = decoder->remaining;
    uint32_t produced = decoder->produced;
    size_t bit = decoder->bitPosition;
    size_t fill = *outputFill;
    const size_t bitLimit = inputSize * 8;

    while (remaining > 0) {
        size_t byte = bit >> 3;
        uint32_t word = 0;
        if (byte + 4 <= inputSize) {
            word = ReadBe32(input + byte);
        } else {
            // Near the end of the valid bytes: missing ones read as zero, and
            // the bit counts below refuse a token that needs them.
            for (size_t k = 0; k < 4; ++k) {
                word <<= 8;
                if (byte + k < inputSize) word |= input[byte + k];
            }
        }
        // Drops the bits already used in the first byte. At least 25 of the 32 remain, enough for
        // a 23-bit copy token.
        word <<= (bit & 7);

        if ((word & kWordTopBit) == 0) {
            if (bit + kContainerLiteralBits > bitLimit) {
                state = kContainerDecodeTruncated;
                break;
            }
            if (fill >= outputCapacity) {
                state = kContainerDecodeOutputTooSmall;
                break;
            }
            uint8_t value = static_cast<uint8_t>(word >> 23);
            output[fill++] = value;
            window[write] = value;
            write = (write + 1) & kContainerWindowMask;
            ++produced;
            --remaining;
            bit += kContainerLiteralBits;
        } else {
            if (bit + kContainerCopyBits > bitLimit) {
                state = kContainerDecodeTruncated;
                break;
            }
            // Below the flag lie 8 length bits and then 14 position bits. The word 0x80800A00
            // holds length 1 and position 5, so it copies 4 bytes from position 5.
            uint32_t count = ((word >> 23) & 0xFF) + kContainerMinCopy;
            uint32_t from = (word >> 9) & kContainerWindowMask;
            // Producing more than the stated size would make the output wrong
            // either way; such a stream was not written by an encoder.
            if (count > remaining) {
                state = kContainerDecodeOverrun;
                break;
            }
            // Before the window has wrapped, positions at or after the write
            // position hold no produced byte yet.
            if (produced < kContainerWindowSize && from >= produced) {
                state = kContainerDecodeBadCopy;
                break;
            }
            // Written as a subtraction, which cannot wrap because fill never passes the capacity
            // here.
            if (count > outputCapacity - fill) {
                state = kContainerDecodeOutputTooSmall;
                break;
            }
            // Must stay bytewise: with the source one position behind the write position, each
            // step reads the byte just stored and so repeats it. A block copy would read stale
            // window content.
            for (uint32_t k = 0; k < count; ++k) {
                uint8_t value = window[from];
                window[write] = value;
                output[fill++] = value;
                from = (from + 1) & kContainerWindowMask;
                write = (write + 1) & kContainerWindowMask;
            }
            produced += count;
            remaining -= count;
            bit += kContainerCopyBits;
        }

        // Tested after each token, so the next one starts with at most 780 bytes held, and a copy
        // of 258 reaches at most 1038 of the 1040-byte output block.
        if ((bit >> 3) > kContainerRefillMark || fill > kContainerFlushMark) {
            // Done wins over a passed mark, so the caller still has to flush the bytes held at the
            // end.
            state = remaining == 0 ? kContainerDecodeDone : kContainerDecodeMore;
            break;
        }
    }

    // Stored on faults too, so *outputFill still covers the bytes produced before the fault.
    decoder->writePosition = write;
    decoder->remaining = remaining;
    decoder->produced = produced;
    decoder->bitPosition = bit;
    *outputFill = fill;
    return state;
}

bool ContainerInputCompact(ContainerDecoder* decoder, uint8_t* block, size_t* valid) {
    // Rounds down, which keeps a partly read byte in the block.
    size_t used = decoder->bitPosition >> 3;
    // The decoder may also have stopped only for a full output; the input then stays where it is.
    if (used <= kContainerRefillMark) return false;
    // The decoder never reads past the valid bytes, so used ≤ *valid.
    size_t rest = *valid > used ? *valid - used : 0;
    std::memmove(block, block + used, rest);
    // Leaves the offset within the first byte: 8013 bits used are 1001 whole bytes, so 8008 is
    // subtracted and 5 remains.
    decoder->bitPosition -= used * 8;
    *valid = rest;
    return true;
}

bool ContainerHasTrailer(const uint8_t* data, size_t size) {
    // Without this test the address below would lie before the start of a shorter input.
    if (size < kContainerTrailerBytes) return false;
    return static_cast<uint32_t>(ContainerReadLe32(data + size - kContainerTrailerBytes)) ==
           kContainerTrailer;
}

bool ContainerIsCompressedText(const uint8_t* data, size_t size) {
    // The minimum of 8 bytes keeps the size field and the trailer from overlapping.
    if (data == nullptr || size < kContainerSizeBytes + kContainerTrailerBytes) return false;
    // The size is little-endian, so its fourth byte is the highest: 0x00012345 is stored as 45 23
    // 01 00 and passes.
    return data[kContainerSizeBytes - 1] == 0 && ContainerHasTrailer(data, size);
}
