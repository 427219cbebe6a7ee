#pragma once
// A request, raised from a worker thread, to end the whole run.
//
// Conditions that make the run pointless (a camera the depth buffer cannot use, an orientation
// file that cannot be created) must not end the process from the worker that meets them: other
// threads may be in the middle of writing their images. The worker raises the request instead;
// the image loop stops handing out images, the images in progress finish, and the main thread
// then ends the run with the request's exit code, without writing the record.

#include <atomic>

class StopRequest {
public:
    // The first request wins; later ones keep its exit code. exitCode must not be 0.
    void request(int exitCode) noexcept
    {
        int none = 0;
        code_.compare_exchange_strong(none, exitCode, std::memory_order_acq_rel);
    }
    bool requested() const noexcept { return code_.load(std::memory_order_acquire) != 0; }
    // The exit code of the first request; 0 while none was made.
    int exitCode() const noexcept { return code_.load(std::memory_order_acquire); }

private:
    std::atomic<int> code_{0};
};
