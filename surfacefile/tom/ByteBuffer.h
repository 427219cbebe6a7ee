#pragma once
// The bytes of one chunk in a single block that leaves new bytes uninitialised, since loading,
// inflating and appending overwrite them; reused from chunk to chunk (clear keeps the block).
// Small blocks live on the heap; large ones are mapped in huge pages and grow by remapping, so a
// chunk of tens of megabytes is neither copied while it grows nor faulted in page by page. The
// last large block a thread released is kept for its next large chunk (one per thread, at most
// kSpareLimit bytes), so that reading file after file does not fault the same memory in again.

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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
    static constexpr std::size_t kHugePage = std::size_t(1) << 21;
    static constexpr std::size_t kMapped = 4 * kHugePage;  // blocks this large are mapped
    static constexpr std::size_t kSpareLimit = std::size_t(1) << 28;

    struct Spare {
        char* bytes = nullptr;
        std::size_t capacity = 0;
        ~Spare()
        {
            if (bytes)
                munmap(bytes, capacity);
        }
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
        capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        Spare& kept = spare();
        if (!mapped_ && kept.bytes && kept.capacity >= capacity) {
            std::memcpy(kept.bytes, bytes_, size_);
            std::free(bytes_);
            bytes_ = std::exchange(kept.bytes, nullptr);
            capacity_ = std::exchange(kept.capacity, 0);
            mapped_ = true;
            return;
        }
        void* block = mapped_ ? mremap(bytes_, capacity_, capacity, MREMAP_MAYMOVE)
                              : mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        madvise(block, capacity, MADV_HUGEPAGE);
        if (!mapped_) {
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
        if (bytes_)
            munmap(bytes_, capacity_);
    }

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace TOM
