#pragma once
// Internal to the TOM save: the work that runs beside the writer.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>

namespace Vorn::tomsave_detail {

// Work that runs beside the writer: the large chunks built and compressed, the texture images
// encoded into memory. Each job is claimed once, by an idle thread of the team or by the writer
// when it needs the result first; one thread alone therefore runs every job in the writer's
// order, and the file does not depend on the number of threads.
class SideJobs {
public:
    std::size_t add(std::function<void()> run)
    {
        jobs_.emplace_back();
        jobs_.back().run = std::move(run);
        return jobs_.size() - 1;
    }

    // The other threads of the team: runs unclaimed jobs, in the order added, until none is left
    // or the writer has finished.
    void work()
    {
        for (Job& job : jobs_) {
            if (stopped_.load(std::memory_order_acquire))
                return;
            claimAndRun(job);
        }
    }

    // Returns once job k has run, running it here when no thread has claimed it; rethrows what it
    // threw.
    void await(std::size_t k)
    {
        Job& job = jobs_[k];
        if (!claimAndRun(job)) {
            for (int state = job.state.load(std::memory_order_acquire); state != kDone;
                 state = job.state.load(std::memory_order_acquire))
                job.state.wait(state, std::memory_order_acquire);
        }
        if (job.error)
            std::rethrow_exception(job.error);
    }

    // The writer is done (or failed): jobs not claimed yet are left.
    void stop() { stopped_.store(true, std::memory_order_release); }

private:
    static constexpr int kFree = 0, kRunning = 1, kDone = 2;
    struct Job {
        std::function<void()> run;
        std::atomic<int> state{kFree};
        std::exception_ptr error;
    };

    static bool claimAndRun(Job& job)
    {
        int expected = kFree;
        if (!job.state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel))
            return false;
        try {
            job.run();
        } catch (...) {
            job.error = std::current_exception();
        }
        job.state.store(kDone, std::memory_order_release);
        job.state.notify_all();
        return true;
    }

    std::deque<Job> jobs_;  // never moved: threads hold references
    std::atomic<bool> stopped_{false};
};

}  // namespace Vorn::tomsave_detail
