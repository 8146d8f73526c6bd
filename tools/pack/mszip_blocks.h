// The data blocks of an MSZIP cabinet folder, compressed on worker threads.
//
// The folder's bytes (its files one after another) are cut into blocks of
// 32 KiB; each block is compressed as a deflate stream of its own behind the
// "CK" signature, without reference to the blocks before it, so the blocks
// can be compressed in any order while the expander still reads them as one
// stream. The blocks come back in their order; only a fixed number of
// blocks is in flight, so the memory used does not grow with the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Uncompressed bytes of every block but the last of a folder.
constexpr size_t kMszipBlockBytes = 32768;
// The most a block record can take: its 8-byte head (checksum, compressed
// and uncompressed size), "CK" and the block stored without compression.
constexpr size_t kMszipRecordMaxBytes = 8 + 2 + 5 + kMszipBlockBytes;
// Most worker threads started, whatever the number of processors.
constexpr unsigned kMszipMaxThreads = 8;

// One finished block as it goes into the cabinet: the CFDATA record (head
// with the block's checksum, then the compressed bytes) and the check value
// (format/check_value.h, started from 0) of the record's bytes.
struct MszipRecord {
    const uint8_t* Bytes;
    size_t Size;
    uint32_t CheckValue;
    size_t UncompressedSize;
};

// Fills `buffer` with up to `capacity` bytes of the folder's stream and sets
// `*got`; fewer than `capacity` bytes (0 included) means the stream ends.
// Returns false with `error` set to stop the work.
using MszipReadFunction = std::function<bool(uint8_t* buffer, size_t capacity, size_t* got, std::string* error)>;
// Takes the next record in the folder's order. Returns false with `error`
// set to stop the work.
using MszipWriteFunction = std::function<bool(const MszipRecord& record, std::string* error)>;

// The number of workers for `requested` threads: 0 asks for one per
// processor; never more than kMszipMaxThreads, never fewer than one.
unsigned MszipThreadCount(unsigned requested);

// Reads the whole stream through `read` and hands every block's record to
// `write`, in order, compressing on `threads` workers (MszipThreadCount).
// `read` and `write` are called on the calling thread only. Returns true, or
// false with `error` set (from `read`, `write` or the compressor).
bool MszipCompressStream(unsigned threads, const MszipReadFunction& read, const MszipWriteFunction& write,
                         std::string* error);
