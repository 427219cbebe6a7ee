#pragma once
// Whether the run goes on once its preparation is done.
//
// With a surface, the raw images start decoding while the surface loads (a decode needs no
// surface). What an image does after its decode (its messages, its files) must wait until the
// preparation has ended: the driver then lets the images go on, or ends the run early, in which
// case the decodes in progress are dropped without a trace. A run whose images start only after
// its preparation never defers, so its images never wait.

#include <condition_variable>
#include <mutex>

class RunStart {
public:
    // The images start before the preparation has ended: they wait for open or cancel.
    void defer() { decide(State::pending); }
    // The preparation succeeded: every waiting image goes on.
    void open() { decide(State::open); }
    // The run ends early: waiting images are dropped and no further image is started.
    void cancel() { decide(State::cancelled); }

    // Whether the images may go on or end without waiting (no defer, or open or cancel since).
    bool decided() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ != State::pending;
    }
    bool cancelled() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::cancelled;
    }
    // Blocks until decided; true when the run goes on.
    bool wait() const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::pending; });
        return state_ == State::open;
    }

private:
    enum class State { pending, open, cancelled };

    void decide(State state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = state;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_ = State::open;
};
