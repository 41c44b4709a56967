#pragma once
// A thread of its own that writes what callers leave for it, so that they never wait for a slow
// reader or a disk. What waits is one `Pending` value (a queue and whatever else the writing
// needs): callers change it under the lock; the thread takes it whole, leaving an empty one, and
// writes it outside the lock, so that everything is written in the order it was left.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace nivex {

// `Pending{}` is nothing to write, and `empty()` tells whether anything waits.
template <typename Pending>
class WriterThread {
public:
    // Runs on the thread with each batch taken.
    using Writer = std::function<void(Pending&)>;

    explicit WriterThread(Writer write) : shared_(std::make_shared<Shared>(std::move(write)))
    {
        // The thread holds the shared part too: one left behind on a stalled reader touches
        // nothing freed.
        thread_ = std::thread([shared = shared_] { Run(*shared); });
    }
    // Writes everything left and ends the thread; one given up on is left to end by itself.
    ~WriterThread() { Finish(); }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Calls `change` with what waits, under the lock, and wakes the thread. Never waits for the writing.
    template <typename Change>
    void Post(Change&& change)
    {
        {
            const std::lock_guard lock(shared_->Lock);
            change(shared_->Waiting);
        }
        shared_->Wake.notify_one();
    }

    // Whether everything left so far has been written, waiting for it at most `most`.
    bool Written(std::chrono::milliseconds most)
    {
        std::unique_lock lock(shared_->Lock);
        return shared_->Idle.wait_for(lock, most, [this] { return shared_->Waiting.empty() && !shared_->Busy; });
    }

    // Writes everything left and ends the thread; what is left after it is not written.
    void Finish()
    {
        if (!thread_.joinable())
            return;
        {
            const std::lock_guard lock(shared_->Lock);
            shared_->Closing = true;
        }
        shared_->Wake.notify_one();
        if (givenUp_)
            thread_.detach();
        else
            thread_.join();
    }

    // The end will not wait for the thread: its reader has stalled, and the operator wants to be done.
    void GiveUp() { givenUp_ = true; }

private:
    struct Shared {
        explicit Shared(Writer write) : Write(std::move(write)) {}

        Writer Write;
        std::mutex Lock;
        std::condition_variable Wake;  // something to write, or the end
        std::condition_variable Idle;  // all written
        Pending Waiting;
        bool Busy = false;  // a batch is being written
        bool Closing = false;
    };

    static void Run(Shared& s)
    {
        std::unique_lock lock(s.Lock);
        for (;;) {
            s.Wake.wait(lock, [&] { return !s.Waiting.empty() || s.Closing; });
            if (s.Waiting.empty())
                break;
            Pending taken = std::exchange(s.Waiting, Pending{});
            s.Busy = true;
            lock.unlock();
            s.Write(taken);
            lock.lock();
            s.Busy = false;
            s.Idle.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool givenUp_ = false;
};

}  // namespace nivex
