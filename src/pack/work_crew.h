// Helper threads for pieces of work that share no state: the caller runs its own job while the
// helpers take pieces, then takes what is left itself. With no helper (one thread asked for, or
// none to be had) the same pieces run in turn on the caller, so results never depend on how many
// threads ran them.
#ifndef KSRN_PACK_WORK_CREW_H
#define KSRN_PACK_WORK_CREW_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pack {

class WorkCrew {
public:
    explicit WorkCrew(int helpers);
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    int Helpers() const { return (int)threads_.size(); }

    // Runs piece(0) to piece(count - 1) and own(), and returns when all are done. `own` runs on
    // the calling thread, before it takes pieces; `share` false keeps the helpers out (work too
    // small to be worth waking them).
    void Run(int count, const std::function<void(int)>& piece, const std::function<void()>& own, bool share = true);

private:
    void HelperLoop();
    int TakePieces();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    bool stop_ = false;
    uint64_t round_ = 0;
    int count_ = 0;
    int done_ = 0;
    int busy_ = 0;   // helpers inside a round
    const std::function<void(int)>* piece_ = nullptr;
    std::atomic<int> next_{0};
};

}  // namespace pack

#endif
