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
// Whether an image fits alone is measured once per run: against the process's use when the
// first image asked with none held. What the process holds for a moment beside its images
// (another thread opening its file, blocks on their way back) must not make one image fit and
// an identical one not. An image that fails for memory all the same, while others were
// admitted beside it, is tried once more alone (admitAlone).
//
// Without a limit nothing is measured and nobody waits: admit gives its ticket at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

        // Under a limit, whether another ticket was held at some time while this one was: a
        // failure for memory may then have been the others' doing. False for an empty ticket
        // and without a limit.
        bool hadCompany() const;

    private:
        friend class MemoryAdmission;
        Ticket(MemoryAdmission* owner, std::size_t need, std::uint64_t serial, bool company,
               bool alone)
            : owner_(owner), need_(need), serial_(serial), company_(company), alone_(alone)
        {}
        MemoryAdmission* owner_ = nullptr;
        std::size_t need_ = 0;
        std::uint64_t serial_ = 0;  // the admission's number
        bool company_ = false;      // others were held when it was admitted
        bool alone_ = false;        // from admitAlone
    };

    bool limited() const { return limit_ != 0; }

    // Without a limit: a ticket at once. Under one, with no ticket held: a ticket when need fits
    // the limit less the run's base use (measured at the first such decision) and the reserve,
    // else an empty ticket at once, *refusal saying how much it needs and how much the limit
    // leaves. With tickets held: blocks while need does not fit beside them (limit - inUse() -
    // reserve - their needs; what they already hold is counted twice, in inUse and in their
    // needs, which errs towards waiting), and while a step waits for or holds a ticket of
    // admitAlone; decides as above once none is held.
    Ticket admit(std::size_t need, std::string* refusal);

    // For a step that failed for memory beside others: blocks until no ticket is held, then
    // admits need with no other ticket beside it until this one goes. Without a limit a ticket
    // at once.
    Ticket admitAlone(std::size_t need);

    // Steps now waiting in admit or admitAlone (for tests).
    std::size_t waiting() const;

private:
    void release(const Ticket& ticket) noexcept;
    bool companySince(const Ticket& ticket) const;
    Ticket grant(std::size_t need, bool alone);

    const std::size_t limit_;
    const InUse inUse_;
    const std::size_t reserve_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t admitted_ = 0;  // tickets held
    std::size_t held_ = 0;      // their needs
    std::size_t waiting_ = 0;
    std::size_t waitingAlone_ = 0;  // of those, in admitAlone
    bool aloneHeld_ = false;        // a ticket of admitAlone is held
    std::uint64_t admissions_ = 0;  // tickets given so far
    bool baseKnown_ = false;
    std::size_t base_ = 0;  // the process's use at the first decision with no ticket held
};
