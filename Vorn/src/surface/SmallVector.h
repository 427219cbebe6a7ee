#pragma once
// A vector that keeps its first N elements in place and goes to the heap only beyond them.
//
// An atlas holds one queue per textured corner, millions of them, and nearly every queue holds a
// single texture vertex: as a std::vector each would cost a heap allocation of its own. Elements
// must be trivially copyable (handles, pointers, numbers), so they are moved as bytes.
//
// Kept rather than boost::container::small_vector, whose size and capacity are full words: with
// one element in place it takes 32 bytes to this one's 16, a corner's page entry 40 to 24, and on
// bench/corner_queues (3M corners, AMD EPYC, medians of 8 interleaved rounds) filling the queues
// as a TOM load does took 1.10 - 1.25 times as long, finding them 1.04 - 1.28 times.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Vorn {

template <class E, std::uint32_t N = 1>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<E> && std::is_trivially_destructible_v<E>,
                  "SmallVector moves its elements as bytes");
    static_assert(N >= 1);

public:
    using value_type = E;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = E&;
    using const_reference = const E&;
    using iterator = E*;
    using const_iterator = const E*;

    SmallVector() = default;
    SmallVector(std::initializer_list<E> items) { assign(items.begin(), items.end()); }
    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
    SmallVector(SmallVector&& other) noexcept { take(other); }
    ~SmallVector() { release(); }

    SmallVector& operator=(const SmallVector& other)
    {
        if (this != &other) {
            size_ = 0;
            assign(other.begin(), other.end());
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    E* data() { return capacity_ == N ? reinterpret_cast<E*>(store_.local) : store_.heap; }
    const E* data() const
    {
        return capacity_ == N ? reinterpret_cast<const E*>(store_.local) : store_.heap;
    }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_type capacity() const { return capacity_; }

    E& operator[](size_type i) { return data()[i]; }
    const E& operator[](size_type i) const { return data()[i]; }
    E& front() { return data()[0]; }
    const E& front() const { return data()[0]; }
    E& back() { return data()[size_ - 1]; }
    const E& back() const { return data()[size_ - 1]; }

    void reserve(size_type n)
    {
        if (n > capacity_)
            grow(n);
    }
    void push_back(const E& e)
    {
        if (size_ == capacity_) {
            const E copy = e;  // e may lie in the storage that grow() gives back
            grow(size_type(capacity_) * 2);
            ::new (data() + size_) E(copy);
        } else {
            ::new (data() + size_) E(e);
        }
        ++size_;
    }
    void pop_back() { --size_; }
    iterator erase(const_iterator at)
    {
        E* p = begin() + (at - begin());
        std::memmove(static_cast<void*>(p), p + 1, sizeof(E) * std::size_t(end() - p - 1));
        --size_;
        return p;
    }
    // Empties the vector and gives back its heap storage.
    void clear()
    {
        release();
        size_ = 0;
        capacity_ = N;
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const SmallVector& a, const SmallVector& b) { return !(a == b); }

private:
    template <class It>
    void assign(It first, It last)
    {
        reserve(size_type(last - first));
        for (; first != last; ++first)
            ::new (data() + size_++) E(*first);
    }
    void grow(size_type n)
    {
        if (n > UINT32_MAX)
            throw std::length_error("SmallVector too long");
        E* heap = static_cast<E*>(::operator new(n * sizeof(E)));
        std::memcpy(static_cast<void*>(heap), data(), sizeof(E) * size_);
        release();
        store_.heap = heap;
        capacity_ = std::uint32_t(n);
    }
    void release() noexcept
    {
        if (capacity_ != N)
            ::operator delete(store_.heap);
    }
    void take(SmallVector& other) noexcept
    {
        std::memcpy(static_cast<void*>(&store_), &other.store_, sizeof store_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = N;
    }

    union Store {
        alignas(E) unsigned char local[N * sizeof(E)];
        E* heap;
    } store_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;  // N while the elements are kept in place
};

}  // namespace Vorn
