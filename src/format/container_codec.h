// The compressed container: a 4-byte little-endian expanded size, an LZSS bit
// stream over a 16 KiB window, and for package items the trailer 21 0B F0 FE.
//
// Bit stream, most significant bit of each byte first, no alignment between
// tokens: flag 0 + 8 bits = one literal byte; flag 1 + 8 bits L + 14 bits P =
// copy L + 3 bytes starting at window position P. P is an absolute window
// position (the write position of the source byte masked with 0x3FFF), not a
// distance. Copies run byte by byte, so a copy may overlap what it produces.
//
// The encoder serves the packaging tool; the decoder core serves the
// installer's file-to-file expansion (fixed blocks, no allocation) and, through
// ContainerDecode, the tool and the tests. Portable: no Windows header, no
// exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kContainerTrailer = 0xFEF00B21;
constexpr size_t kContainerSizeBytes = 4;
constexpr size_t kContainerTrailerBytes = 4;

constexpr size_t kContainerWindowSize = 16384;
constexpr uint32_t kContainerWindowMask = 0x3FFF;
constexpr uint32_t kContainerMinCopy = 3;
// Token widths in bits: flag + byte; flag + 8-bit length + 14-bit position.
constexpr unsigned kContainerLiteralBits = 9;
constexpr unsigned kContainerCopyBits = 23;
constexpr uint32_t kContainerMaxCopy = 258;

// Block sizes of the expansion. A token takes at most 23 bits, so a block
// refilled once more than kContainerRefillMark bytes are used always holds the
// next token whole; a copy adds at most 258 bytes, so an output block flushed
// once it holds more than kContainerFlushMark bytes never overflows.
constexpr size_t kContainerInputBlock = 1040;
constexpr size_t kContainerRefillMark = 1000;
constexpr size_t kContainerOutputBlock = 1040;
constexpr size_t kContainerFlushMark = 780;

// Encodes `size` bytes of `data` as a container, with the trailer when
// `withTrailer`. Returns the container; an input too large for the signed
// 32-bit size field (over 0x7FFFFFFF bytes) gives an empty vector, which is
// never a valid container.
std::vector<uint8_t> ContainerEncode(const uint8_t* data, size_t size, bool withTrailer);

// Decoder state of one expansion. Lives wherever the caller likes (16 KiB);
// ContainerDecoderStart prepares it.
struct ContainerDecoder {
    uint8_t window[kContainerWindowSize];
    uint32_t writePosition;   // next window position to store, masked
    size_t bitPosition;       // bits of the current input block consumed
    uint32_t remaining;       // bytes still to produce
    uint32_t produced;        // bytes produced so far
};

enum ContainerDecodeState : int32_t {
    kContainerDecodeDone = 0,           // the expanded size has been produced
    kContainerDecodeMore = 1,           // a block mark was passed: refill and/or flush, then call again
    kContainerDecodeTruncated = -1,     // the stream ended before the expanded size was produced
    kContainerDecodeBadCopy = -2,       // a copy from a window position not yet written
    kContainerDecodeOverrun = -3,       // a copy reaching beyond the expanded size
    kContainerDecodeBadSize = -4,       // a negative expanded size
    kContainerDecodeOutputTooSmall = -5 // the caller's output block cannot take the next copy
};

// Prepares `decoder` for a stream whose size field holds `expandedSize`
// (the 4 header bytes read as signed little-endian). A zeroed window keeps a
// decoder's content defined even though valid streams never read it unwritten.
// Returns false for a negative size (kContainerDecodeBadSize), which no
// encoder writes: such a container is refused rather than expanded to nothing.
bool ContainerDecoderStart(ContainerDecoder* decoder, int32_t expandedSize);

// Reads the signed little-endian 32-bit number at `bytes` (size field, trailer).
int32_t ContainerReadLe32(const uint8_t* bytes);

// Decodes tokens from the `inputSize` valid bytes of `input` (the current
// input block, read from decoder->bitPosition on) and appends the produced
// bytes to `output` at *outputFill, which it advances. Stops after the token
// that finishes the expansion (kContainerDecodeDone), or after a token that
// leaves more than kContainerRefillMark input bytes used or more than
// kContainerFlushMark output bytes held (kContainerDecodeMore). A stream that
// runs out of valid input bytes in the middle of a token is truncated: the
// caller passes every byte it has, and refills before the mark is reached, so
// a short block means the end of the container. Faults are negative states;
// after one the expansion must be abandoned.
ContainerDecodeState ContainerDecodeBlock(ContainerDecoder* decoder, const uint8_t* input,
                                          size_t inputSize, uint8_t* output, size_t outputCapacity,
                                          size_t* outputFill);

// When more than kContainerRefillMark bytes of `block` are used, moves the
// unread rest (its partly read byte included) to the front, rebases the bit
// position and sets *valid to the bytes kept; the caller then fills the block
// from *valid up to kContainerInputBlock. Returns whether a refill is due.
bool ContainerInputCompact(ContainerDecoder* decoder, uint8_t* block, size_t* valid);

// Whether the last 4 bytes of `data` are the trailer.
bool ContainerHasTrailer(const uint8_t* data, size_t size);

// The largest expanded size of a text item stored compressed where the
// installer tells the stored form from the bytes (the message catalogue):
// the size field's fourth byte is then zero.
constexpr uint32_t kContainerTextMaxBytes = 0x00FFFFFF;

// Whether a text item that may be stored either plain or compressed (the
// message catalogue, item 507) is the compressed container: it holds at
// least the size field and the trailer, ends with the trailer, and the
// fourth byte of its size field is zero (an expanded size of at most
// kContainerTextMaxBytes). A zero byte is no character of a text (the
// catalogue's reader takes one for a line end), so a plain catalogue would
// need one as its fourth byte and also end with the trailer's bytes ("!", a
// vertical tab and two bytes above 0xEF); the packaging tool stores such a
// one compressed. The trailer alone could be the last four bytes of a text,
// and is therefore not enough.
bool ContainerIsCompressedText(const uint8_t* data, size_t size);

// Expands a whole container held in memory into *out, through the same block
// algorithm as the installer's file expansion; the trailer is not examined
// (use ContainerHasTrailer). Returns kContainerDecodeDone, or
// kContainerDecodeTruncated for input shorter than the size field, or the
// decoder's fault; *out then holds what was produced before the fault.
ContainerDecodeState ContainerDecode(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
