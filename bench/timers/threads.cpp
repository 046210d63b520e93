// The builder on more cores than this machine has: builds a folder as mksetup does (BuildSetup),
// watching the encoder's units of parallel work (pack::WorkWatch: the segments), and on one
// thread projects the wall time on more cores from what each unit and the serial part cost.
//
//   bench_threads FOLDER OUTPUT STUB LEVEL THREADS [CORES [BYTES]]
//
// Output lines:
//   run,LEVEL,THREADS,wall s,cpu s (every thread),units,parses,parses again,parse cpu s (every
//       thread),parses on the calling thread
// and on one thread, where units were seen, the model:
//   unit,LEVEL,K,feed s,parse s,parse again s,take s
//   serial,LEVEL,feed s,take s,parse again s,tail s,parse s
//   model,LEVEL,payload|BYTES,CORES,projected wall s
//   whatif,LEVEL,BYTES,CORES,wall s: the calling thread parsing whatever waits; half the
//       window (T in flight)
// CORES (default 1,2,4,8,16,32) are the thread counts projected; BYTES (default 2^30) the size
// of the larger product, modelled as the payload's units over again until it holds BYTES.
//
// The model. On one thread everything runs in turn, so the thread's processor time between the
// watch's events splits the build into: feeding unit k (reading, CRC-32, the history and the
// unit's copy of it, writing out finished entries: up to its hand-out), parsing it, parsing it
// again as it is taken in (where an entry before it turned out stored), and taking its tokens in
// (judging the entries, the block writer); the head (scanning the tree, the stub) counts as the
// first unit's feed (in the larger product, once per copy of the payload, as its files are), what
// follows the last unit (the last blocks, the record) as the tail. The
// simulation then plays the scheduler's rule on T threads: the calling thread feeds and hands
// out units in order, at most 2T in flight (one on one thread); each other thread parses the oldest unit waiting;
// the calling thread takes units in in order, parsing the oldest itself when no thread has taken
// it, and a later one while it waits when more are waiting than being parsed (or when no more
// are coming). It assumes every core as fast as this one alone: no shared caches or memory
// bandwidth, which the check against the measured two-thread wall shows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "pack/setup_builder.h"

namespace {

// Where one thread's processor time goes, unit by unit (the one-thread build).
struct Unit {
    double feed = 0, parse = 0, again = 0, take = 0;
};

class Recorder : public pack::WorkWatch {
public:
    explicit Recorder(bool oneThread)
        : oneThread_(oneThread), caller_(std::this_thread::get_id()), mark_(CpuSeconds()) {}

    void Note(Event event, uint64_t unit) override {
        const double now = CpuSeconds();
        std::lock_guard<std::mutex> lock(mu_);
        handed_ += event == Handed;
        if (event == Parsing || event == ParsingAgain) {
            parses_++;
            callerParses_ += std::this_thread::get_id() == caller_;
            again_ += event == ParsingAgain;
            parseStart()[0] = now;
            parseAgain()[0] = event == ParsingAgain;
        }
        if (event == Parsed) parseCpu_ += now - parseStart()[0];
        if (!oneThread_) return;
        if (units_.size() <= unit) units_.resize(unit + 1);
        Unit& u = units_[unit];
        const double since = now - mark_;
        mark_ = now;
        switch (event) {
            case Handed: u.feed += since; break;
            case Parsing:
            case ParsingAgain:
            case Taken: u.take += since; break;
            case Parsed: (parseAgain()[0] ? u.again : u.parse) += since; break;
        }
    }

    // The time since the last event: the tail.
    double Tail() const { return CpuSeconds() - mark_; }

    const std::vector<Unit>& units() const { return units_; }
    long handed() const { return handed_; }
    long parses() const { return parses_; }
    long callerParses() const { return callerParses_; }
    long again() const { return again_; }
    double parseCpu() const { return parseCpu_; }

private:
    static double* parseStart() {
        static thread_local double t;
        return &t;
    }
    static bool* parseAgain() {
        static thread_local bool a;
        return &a;
    }

    const bool oneThread_;
    const std::thread::id caller_;
    std::mutex mu_;
    double mark_;
    std::vector<Unit> units_;
    long handed_ = 0, parses_ = 0, again_ = 0, callerParses_ = 0;
    double parseCpu_ = 0;
};

// The scheduler's rule played on `threads` threads (see the head of the file): the wall time.
// What-ifs: `window` units in flight at most after a hand-out (the rule: Window()); eager: the
// calling thread parses any unit waiting rather than wait (the rule: only when more wait than are
// being parsed).
double Simulate(const std::vector<Unit>& units, double tail, int threads, size_t window, bool eager) {
    enum Status { Queued, Running, Done };
    struct Job {
        double handed = 0, end = 0;
        Status status = Queued;
    };
    const size_t n = units.size();
    std::vector<Job> jobs(n);
    std::vector<double> helperFree(threads > 1 ? threads - 1 : 0, 0.0);
    size_t handed = 0, oldest = 0;   // jobs [oldest, handed) are in flight
    double t = 0;                    // the calling thread's clock

    auto firstQueued = [&](double at) -> size_t {
        for (size_t j = oldest; j < handed; j++)
            if (jobs[j].status == Queued && jobs[j].handed <= at) return j;
        return n;
    };
    // The other threads take the oldest waiting job as they come free, up to time `until`.
    auto advance = [&](double until) {
        for (;;) {
            for (size_t j = oldest; j < handed; j++)
                if (jobs[j].status == Running && jobs[j].end <= until) jobs[j].status = Done;
            if (helperFree.empty()) return;
            auto h = std::min_element(helperFree.begin(), helperFree.end());
            size_t j = firstQueued(until);
            if (j == n) return;
            const double start = std::max(*h, jobs[j].handed);
            if (start > until) return;
            jobs[j].status = Running;
            jobs[j].end = start + units[j].parse;
            *h = jobs[j].end;
        }
    };
    auto takeOldest = [&](bool finishing) {
        for (;;) {
            advance(t);
            Job& f = jobs[oldest];
            if (f.status == Done) break;
            if (f.status == Queued) {
                f.status = Running;
                t += units[oldest].parse;
                f.end = t;
                continue;
            }
            size_t queued = 0, running = 0;
            for (size_t j = oldest; j < handed; j++) {
                queued += jobs[j].status == Queued;
                running += jobs[j].status == Running;
            }
            size_t q = queued > running || finishing || eager ? firstQueued(t) : n;
            if (q != n) {
                jobs[q].status = Running;
                t += units[q].parse;
                jobs[q].end = t;
                continue;
            }
            // Wait for the next job to finish anywhere.
            double next = 1e300;
            for (size_t j = oldest; j < handed; j++)
                if (jobs[j].status == Running) next = std::min(next, jobs[j].end);
            t = std::max(t, next);
        }
        t += units[oldest].again + units[oldest].take;
        oldest++;
    };
    for (size_t k = 0; k < n; k++) {
        t += units[k].feed;
        jobs[k].handed = t;
        handed++;
        while (handed - oldest >= window) takeOldest(false);
    }
    while (oldest < handed) takeOldest(true);
    return t + tail;
}

// The scheduler's window (lz_segments.cpp): a unit is taken in once more than 2T are in flight.
size_t Window(int threads) { return threads > 1 ? 2 * (size_t)threads + 1 : 2; }

std::vector<int> ParseList(const char* s) {
    std::vector<int> v;
    for (const char* p = s; *p;) {
        v.push_back(atoi(p));
        p = strchr(p, ',');
        if (!p) break;
        p++;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: bench_threads FOLDER OUTPUT STUB LEVEL THREADS [CORES [BYTES]]\n");
        return 2;
    }
    pack::BuildOptions o;
    o.inputDir = argv[1];
    o.outputPath = argv[2];
    o.stubPath = argv[3];
    o.level = atoi(argv[4]);
    o.threads = atoi(argv[5]);
    const std::vector<int> cores = ParseList(argc > 6 ? argv[6] : "1,2,4,8,16,32");
    const double bytes = argc > 7 ? atof(argv[7]) : 1073741824.0;
    o.haveSourceDateEpoch = true;
    o.sourceDateEpoch = 1700000000;
    Recorder watch(o.threads == 1);
    o.watch = &watch;

    timespec p0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0);
    const double w0 = WallSeconds();
    pack::BuildReport report;
    std::string error;
    if (!pack::BuildSetup(o, &report, &error)) {
        fprintf(stderr, "bench_threads: %s\n", error.c_str());
        return 1;
    }
    const double tail = watch.Tail();
    const double wall = WallSeconds() - w0;
    timespec p1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1);
    const double cpu = (p1.tv_sec - p0.tv_sec) + (p1.tv_nsec - p0.tv_nsec) / 1e9;
    printf("run,%d,%d,%.3f,%.3f,%ld,%ld,%ld,%.3f,%ld\n", o.level, o.threads, wall, cpu, watch.handed(),
           watch.parses(), watch.again(), watch.parseCpu(), watch.callerParses());
    if (o.threads != 1 || watch.units().empty()) return 0;

    const std::vector<Unit>& units = watch.units();
    Unit sum;
    for (size_t k = 0; k < units.size(); k++) {
        const Unit& u = units[k];
        printf("unit,%d,%zu,%.3f,%.3f,%.3f,%.3f\n", o.level, k, u.feed, u.parse, u.again, u.take);
        sum.feed += u.feed;
        sum.take += u.take;
        sum.again += u.again;
        sum.parse += u.parse;
    }
    printf("serial,%d,%.3f,%.3f,%.3f,%.3f,%.3f\n", o.level, sum.feed, sum.take, sum.again, tail, sum.parse);
    // The larger product: the payload's units over again.
    std::vector<Unit> large;
    const size_t count = (size_t)(units.size() * bytes / (double)report.unpackedBytes + 0.5);
    for (size_t k = 0; k < count; k++) large.push_back(units[k % units.size()]);
    for (int c : cores) printf("model,%d,payload,%d,%.3f\n", o.level, c, Simulate(units, tail, c, Window(c), false));
    for (int c : cores) printf("model,%d,%.0f,%d,%.3f\n", o.level, bytes, c, Simulate(large, tail, c, Window(c), false));
    // What-ifs on the larger product: the calling thread parsing whatever waits; half the window
    // (the rule before: T in flight, which left the calling thread waiting from three threads on).
    for (int c : cores)
        printf("whatif,%d,%.0f,%d,%.3f,%.3f\n", o.level, bytes, c, Simulate(large, tail, c, Window(c), true),
               Simulate(large, tail, c, c + 1, false));
    return 0;
}
