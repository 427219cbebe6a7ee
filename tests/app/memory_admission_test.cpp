// The admission of images to their decode under an address-space limit, with the process's use
// given by the test: who is admitted at once, who waits and until when, who is refused (and that
// identical needs get one verdict), who had company, a second try alone, and that without a limit
// nothing is measured and nobody waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/MemoryAdmission.h"

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// The process's use as the test sets it, and how often the admission asked for it.
struct Use {
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> asked{0};

    MemoryAdmission::InUse reader()
    {
        return [this] {
            ++asked;
            return bytes.load();
        };
    }
};

// Waits until admission has n steps waiting: at once but for the start of a thread, and a minute
// at most, which only a step that never comes to wait reaches, however loaded the machine.
bool waitUntilWaiting(const MemoryAdmission& admission, std::size_t n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (admission.waiting() != n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A step that asks for need on a thread of its own; joined when it goes.
class Waiter {
public:
    enum Kind { Admit, Alone };
    Waiter(MemoryAdmission& admission, std::size_t need, Kind kind = Admit)
        : thread_([this, &admission, need, kind] {
              ticket = kind == Alone ? admission.admitAlone(need) : admission.admit(need, &refusal);
              decided = true;
          })
    {}
    ~Waiter() { join(); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    std::atomic<bool> decided{false};
    MemoryAdmission::Ticket ticket;
    std::string refusal;

private:
    std::thread thread_;  // last: starts once the members above are made
};

// An admission with the process's use and a reserve as the test sets them (limit 0: none).
struct Admission {
    Admission(std::size_t limit, std::size_t inUse, std::size_t reserve)
        : admission(limit, use.reader(), reserve)
    {
        use.bytes = inUse;
    }
    MemoryAdmission::Ticket admit(std::size_t need) { return admission.admit(need, &refusal); }

    Use use;  // first: the admission reads it
    MemoryAdmission admission;
    std::string refusal;
};

TEST(MemoryAdmission, WithoutALimitAdmitsEveryNeedAtOnceAndMeasuresNothing)
{
    Admission t(0, 0, 100 * MiB);
    EXPECT_FALSE(t.admission.limited());
    std::vector<MemoryAdmission::Ticket> tickets;
    for (int k = 0; k < 4; ++k) {
        tickets.push_back(t.admit(std::size_t(1) << 40));
        EXPECT_TRUE(tickets.back());
    }
    EXPECT_EQ(t.refusal, "");
    EXPECT_EQ(t.use.asked.load(), 0);
}

TEST(MemoryAdmission, AdmitsWhatFitsBesideTheReserveAndTheNeedsHeld)
{
    Admission t(100 * MiB, 20 * MiB, 10 * MiB);
    EXPECT_TRUE(t.admission.limited());
    // Room 100 - 20 - 10 = 70.
    MemoryAdmission::Ticket a = t.admit(40 * MiB);
    MemoryAdmission::Ticket b = t.admit(30 * MiB);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(t.refusal, "");
    EXPECT_GT(t.use.asked.load(), 0);
}

TEST(MemoryAdmission, NeedThatDoesNotFitAloneIsRefusedAtOnce)
{
    Admission t(100 * MiB, 20 * MiB, 10 * MiB);
    EXPECT_FALSE(t.admit(70 * MiB + 1));
    EXPECT_EQ(t.refusal, "admission (needs 71 MiB, 70 MiB left under the address-space limit)");
    // Nothing is held by a refusal: the room is whole for the next.
    EXPECT_TRUE(t.admit(70 * MiB));
}

TEST(MemoryAdmission, UseAboveTheLimitLeavesNoRoom)
{
    Admission t(100 * MiB, 200 * MiB, 0);
    EXPECT_FALSE(t.admit(1));
    EXPECT_EQ(t.refusal, "admission (needs 1 MiB, 0 MiB left under the address-space limit)");
    EXPECT_TRUE(t.admit(0));
}

// A need that does not fit beside the tickets held waits; once one of them is released it is
// admitted if it fits then, and one too large even alone is refused once it is alone (what the
// others held might have been what it lacked). Limit 100 MiB, no use, no reserve.
struct WaitCase {
    const char* name;
    std::vector<std::size_t> heldMiB;  // tickets admitted first
    std::size_t releasedMiB;           // the one of them released
    std::size_t needMiB;               // of the step that waits
    const char* refusal;               // null: admitted
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

const WaitCase waitCases[] = {
    // 100 - 50 - 30 = 20 < 40 until the 30 goes; then 100 - 50 = 50.
    {"AdmittedOnceEnoughIsReleased", {50, 30}, 30, 40, nullptr},
    {"RefusedOnceAlone",
     {10},
     10,
     120,
     "admission (needs 120 MiB, 100 MiB left under the address-space limit)"},
};

class Waiting : public testing::TestWithParam<WaitCase> {};

TEST_P(Waiting, DecidedWhenATicketIsReleased)
{
    const WaitCase& w = GetParam();
    Admission t(100 * MiB, 0, 0);
    std::vector<MemoryAdmission::Ticket> held;
    MemoryAdmission::Ticket* released = nullptr;
    for (std::size_t mib : w.heldMiB) {
        held.push_back(t.admit(mib * MiB));
        ASSERT_TRUE(held.back());
    }
    for (std::size_t k = 0; k < held.size(); ++k)
        if (w.heldMiB[k] == w.releasedMiB)
            released = &held[k];
    ASSERT_NE(released, nullptr);

    Waiter c(t.admission, w.needMiB * MiB);
    ASSERT_TRUE(waitUntilWaiting(t.admission, 1));
    EXPECT_FALSE(c.decided.load());
    released->release();
    c.join();
    EXPECT_EQ(bool(c.ticket), w.refusal == nullptr);
    EXPECT_EQ(c.refusal, w.refusal ? w.refusal : "");
    EXPECT_EQ(t.admission.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Admission, Waiting, testing::ValuesIn(waitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Releasing a ticket that does not free enough keeps the waiter waiting; the one that does lets
// it in. The process's own use counts as it is when the waiter looks again.
TEST(MemoryAdmission, WaiterLooksAgainAtEveryRelease)
{
    Admission t(100 * MiB, 10 * MiB, 0);
    MemoryAdmission::Ticket a = t.admit(20 * MiB);
    MemoryAdmission::Ticket b = t.admit(60 * MiB);
    ASSERT_TRUE(a && b);

    Waiter c(t.admission, 50 * MiB);
    ASSERT_TRUE(waitUntilWaiting(t.admission, 1));
    // 100 - 10 - 60 = 30 < 50: still waiting after a goes.
    a.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(waitUntilWaiting(t.admission, 1));
    EXPECT_FALSE(c.decided.load());
    // The process's use fell meanwhile: 100 - 0 - 60 = 40, still short; b's release opens it.
    t.use.bytes = 0;
    MemoryAdmission::Ticket moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_FALSE(c.decided.load());
    moved = MemoryAdmission::Ticket();  // released by the assignment
    c.join();
    EXPECT_TRUE(c.ticket);
}

// Whether a need fits alone is decided against the use measured at the first such decision:
// what the process holds for a moment beside its images later (blocks a thread keeps after its
// image, a decoder opening its file) neither refuses one image that an identical one got in, nor
// lets in one that an identical one was refused.
TEST(MemoryAdmission, IdenticalNeedsAloneGetOneVerdict)
{
    Admission t(100 * MiB, 20 * MiB, 10 * MiB);
    // Room alone 100 - 20 - 10 = 70.
    MemoryAdmission::Ticket first = t.admit(65 * MiB);
    ASSERT_TRUE(first);
    first.release();
    t.use.bytes = 30 * MiB;
    EXPECT_TRUE(t.admit(65 * MiB));
    t.use.bytes = 5 * MiB;
    EXPECT_FALSE(t.admit(75 * MiB));
    EXPECT_EQ(t.refusal, "admission (needs 75 MiB, 70 MiB left under the address-space limit)");
}

// A ticket had company when another was held beside it at any time: when it was admitted, or
// admitted while it was held. Without a limit there is none to have.
TEST(MemoryAdmission, CompanyIsAnyOtherTicketHeldBesideIt)
{
    Admission t(100 * MiB, 0, 0);
    MemoryAdmission::Ticket a = t.admit(10 * MiB);
    EXPECT_FALSE(a.hadCompany());
    MemoryAdmission::Ticket b = t.admit(10 * MiB);
    EXPECT_TRUE(b.hadCompany());
    EXPECT_TRUE(a.hadCompany());
    a.release();
    b.release();
    MemoryAdmission::Ticket c = t.admit(10 * MiB);
    EXPECT_FALSE(c.hadCompany());
    EXPECT_FALSE(MemoryAdmission::Ticket().hadCompany());

    Admission none(0, 0, 0);
    MemoryAdmission::Ticket d = none.admit(10 * MiB);
    MemoryAdmission::Ticket e = none.admit(10 * MiB);
    EXPECT_FALSE(d.hadCompany());
    EXPECT_FALSE(e.hadCompany());
    EXPECT_TRUE(none.admission.admitAlone(10 * MiB));
}

// A second try alone waits for the tickets held to go; while it waits and while it holds its
// ticket, no other step is admitted, though its need would fit.
TEST(MemoryAdmission, SecondTryAloneHasNoCompany)
{
    Admission t(100 * MiB, 0, 0);
    MemoryAdmission::Ticket held = t.admit(10 * MiB);
    ASSERT_TRUE(held);
    Waiter alone(t.admission, 50 * MiB, Waiter::Alone);
    ASSERT_TRUE(waitUntilWaiting(t.admission, 1));
    Waiter other(t.admission, 10 * MiB);
    ASSERT_TRUE(waitUntilWaiting(t.admission, 2));
    EXPECT_FALSE(alone.decided.load());
    EXPECT_FALSE(other.decided.load());

    held.release();
    alone.join();
    ASSERT_TRUE(alone.ticket);
    EXPECT_FALSE(alone.ticket.hadCompany());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other.decided.load());
    alone.ticket.release();
    other.join();
    EXPECT_TRUE(other.ticket);
    EXPECT_EQ(t.admission.waiting(), 0u);
}

// Many steps through one admission: never more held than the room, every one admitted in the end.
TEST(MemoryAdmission, ManyStepsNeverHoldMoreThanTheRoom)
{
    Admission admission(64 * MiB, 5 * MiB, 3 * MiB);
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> most{0};
    std::atomic<int> admittedCount{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                const std::size_t need = std::size_t(5 + (t * 7 + k) % 20) * MiB;
                std::string refusal;
                MemoryAdmission::Ticket ticket = admission.admission.admit(need, &refusal);
                if (!ticket)
                    continue;
                ++admittedCount;
                const std::size_t now = held += need;
                std::size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                held -= need;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(admittedCount.load(), 8 * 50);
    EXPECT_LE(most.load(), 64 * MiB - 5 * MiB - 3 * MiB);
    EXPECT_EQ(admission.admission.waiting(), 0u);
}

}  // namespace
