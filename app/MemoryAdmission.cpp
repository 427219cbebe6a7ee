/*
 * Counts the needs of admitted decode steps against an address-space limit, and makes new steps
 * wait or refuses them when they would not fit. admit and admitAlone decide under the mutex from
 * admitted_, held_, waitingAlone_ and aloneHeld_, then hand out a Ticket through grant. A Ticket's
 * release or destructor calls back into release, which undoes grant's counts and wakes every
 * waiter so each decides again.
 */
#include "app/MemoryAdmission.h"

#include <limits>
#include <utility>

#include "platform/MemoryLimit.h"
#include "platform/Process.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

std::size_t sum(std::size_t a, std::size_t b)
{
    // Saturates instead of wrapping: with a at the maximum and b of 1 the result stays at the
    // maximum, so an overflowing sum only shrinks the room to 0.
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::size_t roomUnder(std::size_t limit, std::size_t taken)
{
    // The room is 0, never a wrapped huge value, once taken reaches or passes the limit.
    return limit > taken ? limit - taken : 0;
}

// The process's use. The first call comes once the image threads exist and before any image has
// taken its buffers: the heap's span for the threads' smaller requests is set apart then.
std::size_t processInUse()
{
    // This runs again at each measure admit takes, not only at the first.
    setHeapSpanApart(numLogicalProcessors());
    return addressSpaceInUse();
}

std::string mebibytes(std::size_t bytes)
{
    // Rounds up: 1 byte gives "1 MiB", and exactly 2097152 bytes gives "2 MiB".
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

}  // namespace

MemoryAdmission::MemoryAdmission(std::size_t limit, InUse inUse, std::size_t reserve)
    : limit_(limit), inUse_(std::move(inUse)), reserve_(reserve)
{}

MemoryAdmission::MemoryAdmission(std::size_t reserve)
    : MemoryAdmission(addressSpaceLimit(), processInUse, reserve)
{}

// Clearing the moved-from owner means only the new ticket releases the admission.
MemoryAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      need_(other.need_),
      serial_(other.serial_),
      company_(other.company_),
      alone_(other.alone_)
{}

MemoryAdmission::Ticket& MemoryAdmission::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // The admission this ticket already holds goes back before it takes over the other's.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        need_ = other.need_;
        serial_ = other.serial_;
        company_ = other.company_;
        alone_ = other.alone_;
    }
    return *this;
}

void MemoryAdmission::Ticket::release() noexcept
{
    // exchange clears owner_ first, so a second release, or the destructor after one, does
    // nothing.
    if (MemoryAdmission* owner = std::exchange(owner_, nullptr))
        owner->release(*this);
}

bool MemoryAdmission::Ticket::hadCompany() const
{
    return owner_ != nullptr && owner_->companySince(*this);
}

MemoryAdmission::Ticket MemoryAdmission::grant(std::size_t need, bool alone)
{
    // Callers hold the mutex; company records whether any ticket was held at this grant, and
    // serial counts every grant including this one.
    const bool company = admitted_ > 0;
    ++admitted_;
    held_ += need;
    aloneHeld_ = aloneHeld_ || alone;
    return Ticket(this, need, ++admissions_, company, alone);
}

MemoryAdmission::Ticket MemoryAdmission::admit(std::size_t need, std::string* refusal)
{
    if (!limited())
        return Ticket(this, 0, 0, false, false);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // With nothing held and no alone step waiting, need meets the fixed base, so a refusal
        // here is final and returns an empty ticket instead of waiting.
        if (admitted_ == 0 && waitingAlone_ == 0) {
            if (!baseKnown_) {
                base_ = inUse_();
                baseKnown_ = true;
            }
            const std::size_t room = roomUnder(limit_, sum(base_, reserve_));
            if (need <= room)
                return grant(need, false);
            if (refusal)
                *refusal = "admission (needs " + mebibytes(need) + ", " + mebibytes(room) +
                           " left under the address-space limit)";
            return Ticket();
        }
        if (!aloneHeld_ && waitingAlone_ == 0) {
            // For example, a limit of 8 GiB, a use of 3, a reserve of 1 and held needs of 2 leave
            // 2 GiB of room.
            const std::size_t taken = sum(sum(inUse_(), reserve_), held_);
            if (need <= roomUnder(limit_, taken))
                return grant(need, false);
        }
        // After each wake the loop decides again from the top, since any release wakes it.
        ++waiting_;
        released_.wait(lock);
        --waiting_;
    }
}

MemoryAdmission::Ticket MemoryAdmission::admitAlone(std::size_t need)
{
    if (!limited())
        return Ticket(this, 0, 0, false, false);
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    ++waitingAlone_;
    // While waitingAlone_ is above 0 admit grants nothing, so admitted_ can only fall to 0.
    released_.wait(lock, [this] { return admitted_ == 0; });
    --waitingAlone_;
    --waiting_;
    return grant(need, true);
}

void MemoryAdmission::release(const Ticket& ticket) noexcept
{
    if (!limited())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --admitted_;
        held_ -= ticket.need_;
        if (ticket.alone_)
            aloneHeld_ = false;
    }
    // Every waiter wakes, because any of them may fit now.
    released_.notify_all();
}

bool MemoryAdmission::companySince(const Ticket& ticket) const
{
    if (!limited())
        return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // True when others were held at grant, or when any grant has come after this ticket's serial.
    return ticket.company_ || admissions_ != ticket.serial_;
}

std::size_t MemoryAdmission::waiting() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
