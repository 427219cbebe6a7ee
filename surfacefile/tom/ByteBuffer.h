#pragma once
// The bytes of one chunk in a single block that leaves new bytes uninitialised, since loading,
// inflating and appending overwrite them; reused from chunk to chunk (clear keeps the block).
// Small blocks live on the heap; large ones are the platform's large blocks (huge pages, grown by
// remapping where the system can), so a chunk of tens of megabytes is neither copied while it
// grows nor faulted in page by page. The last large block a thread released is kept for its next
// large chunk (one per thread, at most kSpareLimit bytes, given back when the thread ends), so
// that reading file after file does not fault the same memory in again.

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/LargeMemory.h"

namespace TOM {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { release(); }

    char* data() { return bytes_; }
    const char* data() const { return bytes_; }
    const char* begin() const { return bytes_; }
    const char* end() const { return bytes_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }

    // New bytes are uninitialised; throws std::bad_alloc when memory runs out.
    void resize(std::size_t n)
    {
        if (n > capacity_)
            grow(n);
        size_ = n;
    }

    void append(const void* source, std::size_t n)
    {
        if (n == 0)
            return;
        if (capacity_ - size_ < n)
            grow(size_ + n > 2 * capacity_ ? size_ + n : 2 * capacity_);
        std::memcpy(bytes_ + size_, source, n);
        size_ += n;
    }

    void swap(ByteBuffer& other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
    }

private:
    static constexpr std::size_t kMapped = 4 * kLargePage;  // blocks this large are large blocks
    // The kept block spares the read of a large chunk faulting its memory in again: without it
    // reading the 36 MB chunk of the tom_chunk benchmark takes 1.3x zlib's uncompress instead of
    // 1.1x. Inflating doubles its buffer, so that chunk already needs 66 MiB; 128 MiB keeps chunks
    // of up to about 2M triangles and bounds what each reading thread holds.
    static constexpr std::size_t kSpareLimit = std::size_t(1) << 27;

    struct Spare {
        char* bytes = nullptr;
        std::size_t capacity = 0;
        ~Spare() { releaseLarge(bytes, capacity); }
    };
    static Spare& spare()
    {
        thread_local Spare block;
        return block;
    }

    void grow(std::size_t capacity)
    {
        if (capacity < kMapped) {
            void* moved = std::realloc(bytes_, capacity);
            if (!moved)
                throw std::bad_alloc();
            bytes_ = static_cast<char*>(moved);
            capacity_ = capacity;
            return;
        }
        capacity = largeBlockSize(capacity);
        Spare& kept = spare();
        if (!mapped_ && kept.bytes && kept.capacity >= capacity) {
            if (size_ != 0)  // bytes_ may still be null
                std::memcpy(kept.bytes, bytes_, size_);
            std::free(bytes_);
            bytes_ = std::exchange(kept.bytes, nullptr);
            capacity_ = std::exchange(kept.capacity, 0);
            mapped_ = true;
            return;
        }
        void* block = mapped_ ? resizeLarge(bytes_, capacity_, capacity) : allocateLarge(capacity);
        if (!mapped_) {
            if (size_ != 0)
                std::memcpy(block, bytes_, size_);
            std::free(bytes_);
        }
        bytes_ = static_cast<char*>(block);
        capacity_ = capacity;
        mapped_ = true;
    }

    void release()
    {
        if (!mapped_) {
            std::free(bytes_);
            return;
        }
        Spare& kept = spare();
        if (capacity_ <= kSpareLimit && capacity_ > kept.capacity) {
            std::swap(kept.bytes, bytes_);
            std::swap(kept.capacity, capacity_);
        }
        releaseLarge(bytes_, capacity_);
    }

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace TOM
