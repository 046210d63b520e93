/*
 * Spreads numbered pieces of work over standing threads and the calling thread. Run publishes a
 * batch under the mutex and raises the round number, which tells waiting helpers that there is new
 * work. Helpers and caller then claim indexes from one atomic counter until it passes the count.
 * Tallies go back under the mutex, where the caller waits for the last of them.
 */
#include "pack/work_crew.h"

#include <system_error>

namespace pack {

WorkCrew::WorkCrew(int helpers) {
    for (int i = 0; i < helpers; i++) {
        try {
            threads_.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            break;   // fewer helpers: the same pieces, more of them on the caller
        }
    }
}

WorkCrew::~WorkCrew() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int WorkCrew::TakePieces() {
    int taken = 0;
    // With count_ 3 the indexes 0, 1 and 2 go out once each; a thread that draws 3 or more stops.
    for (int i; (i = next_.fetch_add(1)) < count_;) {
        (*piece_)(i);
        taken++;
    }
    return taken;
}

void WorkCrew::HelperLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        // The round's pieces and count stay as they are until every helper has left it.
        busy_++;
        lock.unlock();
        int taken = TakePieces();
        lock.lock();
        done_ += taken;
        busy_--;
        finished_.notify_all();
    }
}

void WorkCrew::Run(int count, const std::function<void(int)>& piece, const std::function<void()>& own, bool share) {
    if (threads_.empty() || !share || count == 0) {
        if (own) own();
        for (int i = 0; i < count; i++) piece(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        piece_ = &piece;
        count_ = count;
        done_ = 0;
        next_.store(0);
        round_++;
    }
    wake_.notify_all();
    if (own) own();
    int taken = TakePieces();
    std::unique_lock<std::mutex> lock(mutex_);
    done_ += taken;
    // busy_ matters too: a helper that got no piece may still be reading count_ and next_, which
    // the next Run rewrites.
    finished_.wait(lock, [&] { return done_ == count_ && busy_ == 0; });
}

}  // namespace pack
