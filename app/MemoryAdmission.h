#pragma once
// Admission of images to their decode under an address-space limit.
//
// LibRaw takes some buffers inside its parallel regions, where a failed allocation ends the
// process. Checking for the memory just before such a region is not enough while other images
// decode beside it: they may take the memory in between. So under a limit an image starts its
// decode only once its worst case (the most its step holds at once, known from the picture's
// size before decoding) fits the room the limit leaves beside the images already admitted; the
// others wait for one to end. An image that cannot fit even alone is refused at once.
//
// Without a limit nothing is measured and nobody waits: admit gives its ticket at once.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

class MemoryAdmission {
public:
    // The address space the process holds now, in bytes.
    using InUse = std::function<std::size_t()>;

    // limit: the address-space limit in bytes, 0 for none; inUse: what the process holds;
    // reserve: bytes kept out of the room for what runs beside the admitted steps (the images
    // that open their files meanwhile).
    MemoryAdmission(std::size_t limit, InUse inUse, std::size_t reserve);
    // The process's own limit and use (platform/MemoryLimit.h), reserve as above.
    explicit MemoryAdmission(std::size_t reserve);
    MemoryAdmission(const MemoryAdmission&) = delete;
    MemoryAdmission& operator=(const MemoryAdmission&) = delete;

    // A step's admission: its need counts against the room until the ticket is released or
    // destroyed. An empty ticket admits nothing.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        explicit operator bool() const { return owner_ != nullptr; }
        void release() noexcept;

    private:
        friend class MemoryAdmission;
        Ticket(MemoryAdmission* owner, std::size_t need) : owner_(owner), need_(need) {}
        MemoryAdmission* owner_ = nullptr;
        std::size_t need_ = 0;
    };

    bool limited() const { return limit_ != 0; }

    // Without a limit: a ticket at once. Under one: blocks while need does not fit beside the
    // tickets held (limit - inUse() - reserve - their needs; what they already hold is counted
    // twice, in inUse and in their needs, which errs towards waiting); with no ticket held it
    // decides at once, and a need that does not fit then gets an empty ticket, *refusal saying
    // how much it needs and how much the limit leaves.
    Ticket admit(std::size_t need, std::string* refusal);

    // Steps now waiting in admit (for tests).
    std::size_t waiting() const;

private:
    void release(std::size_t need) noexcept;

    const std::size_t limit_;
    const InUse inUse_;
    const std::size_t reserve_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t admitted_ = 0;  // tickets held
    std::size_t held_ = 0;      // their needs
    std::size_t waiting_ = 0;
};
