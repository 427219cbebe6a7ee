#include "app/MemoryAdmission.h"

#include <limits>
#include <utility>

#include "platform/MemoryLimit.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

std::size_t sum(std::size_t a, std::size_t b)
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::string mebibytes(std::size_t bytes)
{
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

}  // namespace

MemoryAdmission::MemoryAdmission(std::size_t limit, InUse inUse, std::size_t reserve)
    : limit_(limit), inUse_(std::move(inUse)), reserve_(reserve)
{}

MemoryAdmission::MemoryAdmission(std::size_t reserve)
    : MemoryAdmission(addressSpaceLimit(), addressSpaceInUse, reserve)
{}

MemoryAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), need_(other.need_)
{}

MemoryAdmission::Ticket& MemoryAdmission::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        need_ = other.need_;
    }
    return *this;
}

void MemoryAdmission::Ticket::release() noexcept
{
    if (MemoryAdmission* owner = std::exchange(owner_, nullptr))
        owner->release(need_);
}

MemoryAdmission::Ticket MemoryAdmission::admit(std::size_t need, std::string* refusal)
{
    if (!limited())
        return Ticket(this, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const std::size_t taken = sum(sum(inUse_(), reserve_), held_);
        const std::size_t room = limit_ > taken ? limit_ - taken : 0;
        if (need <= room) {
            ++admitted_;
            held_ += need;
            return Ticket(this, need);
        }
        if (admitted_ == 0) {
            if (refusal)
                *refusal = "admission (needs " + mebibytes(need) + ", " + mebibytes(room) +
                           " left under the address-space limit)";
            return Ticket();
        }
        ++waiting_;
        released_.wait(lock);
        --waiting_;
    }
}

void MemoryAdmission::release(std::size_t need) noexcept
{
    if (!limited())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --admitted_;
        held_ -= need;
    }
    released_.notify_all();
}

std::size_t MemoryAdmission::waiting() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
