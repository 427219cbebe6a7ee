#pragma once
// Whether the run goes on once its preparation is done.
//
// With a surface, the raw images start decoding while the surface loads (a decode needs no
// surface). What an image does after its decode (its messages, its files) must wait until the
// preparation has ended: the driver then lets the images go on, or ends the run early, in which
// case the decodes in progress are dropped without a trace. A run whose images start only after
// its preparation never defers, so its images never wait.
//
// The decision is a promised value that every image reads: the driver's thread alone calls
// defer, open and cancel, and only the first decision after a defer counts.

#include <chrono>
#include <future>

class RunStart {
public:
    RunStart() : decision_(promise_.get_future().share()) { promise_.set_value(true); }

    // The images start before the preparation has ended: they wait for open or cancel. Called
    // before any image starts.
    void defer()
    {
        promise_ = std::promise<bool>();
        decision_ = promise_.get_future().share();
    }
    // The preparation succeeded: every waiting image goes on.
    void open() { decide(true); }
    // The run ends early: waiting images are dropped and no further image is started.
    void cancel() { decide(false); }

    // Whether the images may go on or end without waiting (no defer, or open or cancel since).
    bool decided() const
    {
        return decision_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    bool cancelled() const { return decided() && !decision_.get(); }
    // Blocks until decided; true when the run goes on.
    bool wait() const { return decision_.get(); }

private:
    void decide(bool goesOn)
    {
        if (!decided())
            promise_.set_value(goesOn);
    }

    std::promise<bool> promise_;
    std::shared_future<bool> decision_;
};
