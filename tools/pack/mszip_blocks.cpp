#include "mszip_blocks.h"

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Blocks in flight per worker: enough that a worker finds the next block
// waiting while the calling thread reads and writes.
constexpr size_t kSlotsPerWorker = 3;
// A block compressed by deflate that comes out larger than this over its
// input is stored instead: "CK", then one stored deflate block (a byte of
// block type, the length and its complement).
constexpr size_t kStoredOverhead = 2 + 5;
constexpr size_t kRecordHeadBytes = 8;

enum class SlotState { kFree, kQueued, kDone };

struct Slot {
    SlotState State = SlotState::kFree;
    size_t InputSize = 0;
    size_t RecordSize = 0;
    uint32_t CheckValue = 0;
    uint8_t Input[kMszipBlockBytes];
    uint8_t Record[kMszipRecordMaxBytes];
};

void PutLe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

// The cabinet's block checksum: the bytes taken as little-endian 32-bit
// words and combined by exclusive or, a last partial word with its bytes in
// reverse order (the first of them highest), continuing from `seed`.
uint32_t BlockChecksum(const uint8_t* bytes, size_t size, uint32_t seed) {
    uint32_t sum = seed;
    size_t k = 0;
    for (; k + 4 <= size; k += 4) {
        sum ^= static_cast<uint32_t>(bytes[k]) | static_cast<uint32_t>(bytes[k + 1]) << 8 |
               static_cast<uint32_t>(bytes[k + 2]) << 16 | static_cast<uint32_t>(bytes[k + 3]) << 24;
    }
    uint32_t last = 0;
    for (; k < size; ++k) last = last << 8 | bytes[k];
    return sum ^ last;
}

// The check value of format/check_value.h (no inversion before or after)
// through zlib's CRC-32 of the same polynomial, which inverts on both sides.
uint32_t RecordCheckValue(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(0xFFFFFFFFul, bytes, static_cast<uInt>(size)) ^ 0xFFFFFFFFul);
}

// Compresses the slot's input into its record with `stream` (a raw deflate
// stream, reset here).
void CompressSlot(z_stream* stream, Slot* slot) {
    uint8_t* data = slot->Record + kRecordHeadBytes;
    const size_t room = kMszipRecordMaxBytes - kRecordHeadBytes;
    data[0] = 'C';
    data[1] = 'K';
    deflateReset(stream);
    stream->next_in = slot->Input;
    stream->avail_in = static_cast<uInt>(slot->InputSize);
    stream->next_out = data + 2;
    stream->avail_out = static_cast<uInt>(room - 2);
    const int status = deflate(stream, Z_FINISH);
    size_t dataSize = 2 + (room - 2 - stream->avail_out);
    if (status != Z_STREAM_END || dataSize > slot->InputSize + kStoredOverhead) {
        // Incompressible: one final stored block.
        const uint32_t length = static_cast<uint32_t>(slot->InputSize);
        data[2] = 0x01;
        PutLe16(data + 3, length);
        PutLe16(data + 5, ~length & 0xFFFF);
        std::memcpy(data + 7, slot->Input, slot->InputSize);
        dataSize = slot->InputSize + kStoredOverhead;
    }
    uint8_t sizes[4];
    PutLe16(sizes, static_cast<uint32_t>(dataSize));
    PutLe16(sizes + 2, static_cast<uint32_t>(slot->InputSize));
    PutLe32(slot->Record, BlockChecksum(sizes, 4, BlockChecksum(data, dataSize, 0)));
    std::memcpy(slot->Record + 4, sizes, 4);
    slot->RecordSize = kRecordHeadBytes + dataSize;
    slot->CheckValue = RecordCheckValue(slot->Record, slot->RecordSize);
}

// The workers and the slots they share with the calling thread. The
// destructor stops and joins the workers on every path.
class Compressor {
public:
    explicit Compressor(unsigned threads) : slots_(threads * kSlotsPerWorker), streams_(threads) {
        for (std::unique_ptr<Slot>& slot : slots_) slot.reset(new Slot());
    }

    ~Compressor() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        for (size_t k = 0; k < streamsReady_; ++k) deflateEnd(&streams_[k]);
    }

    bool Start(std::string* error) {
        for (z_stream& stream : streams_) {
            std::memset(&stream, 0, sizeof(stream));
            // Level 6, a full window and the default memory: zlib's default.
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                *error = "cannot start the compressor: out of memory";
                return false;
            }
            ++streamsReady_;
        }
        for (z_stream& stream : streams_) workers_.emplace_back([this, &stream] { Work(&stream); });
        return true;
    }

    size_t SlotCount() const { return slots_.size(); }
    Slot* At(size_t index) { return slots_[index % slots_.size()].get(); }

    void Submit(size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            At(index)->State = SlotState::kQueued;
            queue_.push_back(At(index));
        }
        work_.notify_one();
    }

    bool IsDone(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return At(index)->State == SlotState::kDone;
    }

    void WaitDone(size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return At(index)->State == SlotState::kDone; });
    }

    void Release(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        At(index)->State = SlotState::kFree;
    }

private:
    void Work(z_stream* stream) {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            CompressSlot(stream, slot);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->State = SlotState::kDone;
            }
            done_.notify_all();
        }
    }

    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<z_stream> streams_;
    size_t streamsReady_ = 0;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Slot*> queue_;
    bool stop_ = false;
};

}  // namespace

unsigned MszipThreadCount(unsigned requested) {
    unsigned count = requested != 0 ? requested : std::thread::hardware_concurrency();
    if (count == 0) count = 1;
    return count < kMszipMaxThreads ? count : kMszipMaxThreads;
}

bool MszipCompressStream(unsigned threads, const MszipReadFunction& read, const MszipWriteFunction& write,
                         std::string* error) {
    Compressor compressor(MszipThreadCount(threads));
    if (!compressor.Start(error)) return false;
    size_t filled = 0;   // blocks read and handed to the workers
    size_t written = 0;  // blocks handed to `write`
    bool ended = false;
    auto writeNext = [&]() {
        Slot* slot = compressor.At(written);
        const MszipRecord record{slot->Record, slot->RecordSize, slot->CheckValue, slot->InputSize};
        if (!write(record, error)) return false;
        compressor.Release(written);
        ++written;
        return true;
    };
    while (!ended || written < filled) {
        // Finished blocks go out first, so the slots come free in order.
        while (written < filled && compressor.IsDone(written)) {
            if (!writeNext()) return false;
        }
        if (!ended && filled - written < compressor.SlotCount()) {
            Slot* slot = compressor.At(filled);
            size_t got = 0;
            if (!read(slot->Input, kMszipBlockBytes, &got, error)) return false;
            if (got > kMszipBlockBytes) got = kMszipBlockBytes;
            if (got > 0) {
                slot->InputSize = got;
                compressor.Submit(filled);
                ++filled;
            }
            ended = got < kMszipBlockBytes;
            continue;
        }
        if (written < filled) {
            compressor.WaitDone(written);
            if (!writeNext()) return false;
        }
    }
    return true;
}
