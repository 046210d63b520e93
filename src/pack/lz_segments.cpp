#include "pack/lz_segments.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace pack {

namespace {
// Positions searched into the match cache and then parsed, in turn. Tokens end at each span's
// end, as they do at the segment's. A span parsed more than once is long enough to have prices
// of its own.
enum { SegmentSpanPositions = 1 << 15, ReparsedSpanPositions = 1 << 17 };
}  // namespace

SegmentParser::SegmentParser(const LevelSettings& settings, bool solid)
    : settings_(settings),
      solid_(solid),
      thorough_(settings.passes > 1),
      primePositions_(thorough_ ? (uint32_t)LzWindowSize : (uint32_t)SegmentPrimePositions),
      spanPositions_(settings.span ? settings.span
                     : thorough_   ? (uint32_t)ReparsedSpanPositions
                                   : (uint32_t)SegmentSpanPositions) {
    if (thorough_) multi_.reset(new MultiPathParser(&state_, settings));
    else single_.reset(new SinglePathParser(&state_, settings));
    state_.model = &model_;
}

void SegmentParser::Run(SegmentJob* job) {
    LzHistory& h = job->history;
    const uint32_t from = job->from, to = job->to;
    job->tokens.clear();
    job->pieces.clear();
    h.SetRun(job->context);
    finder_.Configure(settings_.finder);
    finder_.SetData(h.Buffer(), h.Base());
    model_ = PriceModel();
    state_.history = &h;
    state_.tokens = &job->tokens;
    state_.pos = from;
    state_.recent.Clear();
    state_.entryPrice = 0;

    // The finder starts with the bytes just before the segment, unless a run starts right here.
    bool startsRun = false;
    for (const SegmentEntry& e : job->entries)
        if (e.end > from) {
            startsRun = e.start == from && (!solid_ || !h.Run().holdsCompressed);
            break;
        }
    if (!startsRun) {
        uint32_t primeFrom = from - std::min(from - h.Base(), primePositions_);
        primeFrom = std::max(primeFrom, h.Barrier());
        for (uint32_t p = primeFrom; p < from; p++) finder_.Skip(p, from - p, h.Barrier());
    }

    for (size_t i = 0; i < job->entries.size(); i++) {
        const SegmentEntry& e = job->entries[i];
        if (e.end <= from) continue;
        if (e.start >= to) break;
        const bool begins = e.start >= from;
        bool runStart = false;
        if (begins) {
            runStart = h.EntryBegins(e.start, solid_);
            if (runStart) state_.recent.Clear();
        }
        const ParseState::Mark mark = state_.EntryMark();
        state_.entryPrice = 0;
        state_.entryEnd = e.end;
        const uint32_t stop = std::min(e.end, to);
        while (state_.pos < stop) {
            uint32_t spanEnd = std::min(stop, state_.pos + spanPositions_);
            cache_.Fill(&finder_, state_.pos, spanEnd, stop, h.Barrier());
            if (thorough_) multi_->Parse(cache_);
            else single_->Parse(cache_);
        }
        SegmentPiece piece{i, mark.tokens, job->tokens.size(), state_.entryPrice, runStart, SegmentPiece::Open};
        if (begins && e.end <= to) {
            if (EntryPays(state_.entryPrice, runStart, solid_, e.end - e.start)) {
                piece.verdict = SegmentPiece::Kept;
                h.EntryKept();
            } else {
                piece.verdict = SegmentPiece::Stored;
                state_.DropEntry(mark);
                piece.tokenEnd = mark.tokens;
                h.EntryStored(e.start, e.end, runStart);
            }
        } else if (begins) {
            h.EntryKept();   // assumed to pay; the scheduler has what follows parsed again if it does not
        }
        job->pieces.push_back(piece);
    }
}

namespace {

// Hands segment jobs to `threads` threads in all (the calling one included) and gives them back
// parsed, in the order they were handed out.
class SegmentPool {
public:
    SegmentPool(const LevelSettings& settings, bool solid, int threads, WorkWatch* watch) : watch_(watch) {
        parsers_.emplace_back(new SegmentParser(settings, solid));
        for (int t = 1; t < threads; t++) {
            std::unique_ptr<SegmentParser> parser(new SegmentParser(settings, solid));
            try {
                helpers_.emplace_back(&SegmentPool::Helper, this, parser.get());
            } catch (const std::system_error&) {
                // No thread to be had: this one parses every segment, to the same bytes.
                break;
            }
            parsers_.push_back(std::move(parser));
        }
    }

    ~SegmentPool() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }

    size_t Handed() const { return flights_.size(); }

    void Hand(std::unique_ptr<SegmentJob> job) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            flights_.push_back(std::unique_ptr<Flight>(new Flight{Flight::Queued, std::move(job)}));
        }
        cv_.notify_one();
    }

    // The oldest job, parsed: here when no thread has taken it yet (or another one while a helper
    // finishes it). needless(job): a job still waiting needs no parse after all. finishing: no
    // more jobs are coming.
    template <class Needless>
    std::unique_ptr<SegmentJob> TakeOldest(bool finishing, Needless needless) {
        std::unique_lock<std::mutex> lock(mu_);
        for (auto& g : flights_)
            if (g->status == Flight::Queued && needless(*g->job)) g->status = Flight::Done;
        Flight* f = flights_.front().get();
        while (f->status != Flight::Done) {
            Flight* run = f->status == Flight::Queued ? f : TakeWhileWaiting(finishing);
            if (!run) {
                cv_.wait(lock);
                continue;
            }
            run->status = Flight::Running;
            lock.unlock();
            Parse(parsers_[0].get(), run->job.get());
            lock.lock();
            run->status = Flight::Done;
        }
        std::unique_ptr<SegmentJob> job = std::move(f->job);
        flights_.pop_front();
        return job;
    }

    // A job parsed again as it is taken in, on this thread.
    void ParseAgain(SegmentJob* job) {
        if (watch_) watch_->Note(WorkWatch::ParsingAgain, job->unit);
        parsers_[0]->Run(job);
        if (watch_) watch_->Note(WorkWatch::Parsed, job->unit);
    }

private:
    struct Flight {
        enum Status { Queued, Running, Done } status;
        std::unique_ptr<SegmentJob> job;
    };

    // A helper thread: parses the oldest job waiting.
    void Helper(SegmentParser* parser) {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            Flight* f = nullptr;
            cv_.wait(lock, [&] { return stopping_ || (f = Waiting()) != nullptr; });
            if (stopping_) return;
            f->status = Flight::Running;
            lock.unlock();
            Parse(parser, f->job.get());
            lock.lock();
            f->status = Flight::Done;
            cv_.notify_all();
        }
    }

    void Parse(SegmentParser* parser, SegmentJob* job) {
        if (watch_) watch_->Note(WorkWatch::Parsing, job->unit);
        parser->Run(job);
        if (watch_) watch_->Note(WorkWatch::Parsed, job->unit);
    }

    // The oldest job not taken yet (mu_ held).
    Flight* Waiting() {
        for (auto& f : flights_)
            if (f->status == Flight::Queued) return f.get();
        return nullptr;
    }

    // A later job for this thread while a helper parses the oldest one (mu_ held): only one that
    // no helper will want as it comes free, unless no more jobs are coming. Taking them all would
    // leave the helpers idle until this thread has parsed them and fed more.
    Flight* TakeWhileWaiting(bool last) {
        size_t queued = 0, running = 0;
        for (auto& f : flights_) {
            queued += f->status == Flight::Queued;
            running += f->status == Flight::Running;
        }
        return queued > running || last ? Waiting() : nullptr;
    }

    WorkWatch* const watch_;
    std::vector<std::unique_ptr<SegmentParser>> parsers_;   // [0] the calling thread's, then the helpers'
    std::vector<std::thread> helpers_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Flight>> flights_;   // handed out, in order
    bool stopping_ = false;
};

// Hands out the segments as their bytes come in and takes their tokens in, in order, judging
// the entries.
class SegmentScheduler : public EncodeStrategy {
public:
    SegmentScheduler(const LevelSettings& settings, EntryQueue* queue, int threads, WorkWatch* watch)
        : queue_(queue), solid_(queue->Solid()), threadCount_(std::max(1, threads)), watch_(watch),
          pool_(settings, solid_, threadCount_, watch) {
        history_.Reset(FirstPosition);
        judged_.barrier = FirstPosition;
    }

    void Begin(uint32_t id, uint32_t size) override {
        if (feedPos_ > RestartPosition - size - (uint32_t)LzWindowSize) {
            CommitAll();
            queue_->Flush(true);
            history_.Reset(FirstPosition);
            feedPos_ = nextSegment_ = FirstPosition;
            judged_ = RunView();
            judged_.barrier = FirstPosition;
        }
        feeding_ = queue_->Add(id, feedPos_, feedPos_ + size).seq;
        feedPos_ += size;
    }

    void Write(const uint8_t* data, size_t count) override {
        uint32_t keepFrom = nextSegment_ - std::min(nextSegment_ - history_.Base(), (uint32_t)LzWindowSize);
        history_.Append(data, count, keepFrom);
        while (history_.End() - nextSegment_ >= (uint32_t)SegmentPositions) {
            uint32_t from = nextSegment_;
            nextSegment_ += SegmentPositions;
            Issue(from, nextSegment_);
        }
    }

    void End() override { queue_->Fed(feeding_); }   // the segments judge it

    void Finish() override {
        CommitAll();
        queue_->Flush(true);
    }

private:
    // What is known of the run before p: the judged entries as judged, those not yet judged
    // taken to pay.
    RunView ContextAt(uint32_t p) {
        RunView c = judged_;
        for (uint64_t q = nextToJudge_; q < queue_->EndSeq() && queue_->At(q).start < p; q++) {
            c.EntryBegins(queue_->At(q).start, solid_);
            c.EntryKept();
        }
        const uint32_t reach = p - c.barrier > (uint32_t)LzWindowSize ? p - LzWindowSize : c.barrier;
        c.gaps.erase(std::remove_if(c.gaps.begin(), c.gaps.end(),
                                    [reach](const std::pair<uint32_t, uint32_t>& g) { return g.second <= reach; }),
                     c.gaps.end());
        return c;
    }

    // The next entry of the run is judged: the run's state follows as the decoder's will.
    void Judge(EntryRecord& e, bool kept) {
        nextToJudge_ = e.seq + 1;
        const bool runStart = judged_.EntryBegins(e.start, solid_);
        if (kept) judged_.EntryKept();
        else judged_.EntryStored(e.start, e.end, runStart);
    }

    void Kept(EntryRecord& e) {
        queue_->Keep(e);
        Judge(e, true);
    }

    void Stored(EntryRecord& e) {
        queue_->Store(e);
        Judge(e, false);
    }

    // Hands out the segment [from, to), all of whose bytes are in; nothing when it lies in an
    // entry already stored.
    void Issue(uint32_t from, uint32_t to) {
        from = judged_.FirstVisible(from);
        if (from >= to) return;
        std::unique_ptr<SegmentJob> job(new SegmentJob);
        job->from = from;
        job->to = to;
        job->context = ContextAt(from);
        for (uint64_t q = nextToJudge_; q < queue_->EndSeq(); q++) {
            const EntryRecord& e = queue_->At(q);
            if (e.start >= to) break;
            if (e.end > from) job->entries.push_back(SegmentEntry{e.seq, e.id, e.start, e.end});
        }
        uint32_t keep = from - std::min(from - history_.Base(), (uint32_t)LzWindowSize);
        job->history.Reset(keep);
        job->history.Append(history_.Data(keep), to - keep, keep);
        job->unit = units_++;
        if (watch_) watch_->Note(WorkWatch::Handed, job->unit);
        pool_.Hand(std::move(job));
        // Two segments a thread ahead at most: with only one, every helper has a segment and this
        // thread finds none waiting that no helper wants, so from three threads on it only waits
        // (one core idle); and a slow segment at the front would idle the helpers at once.
        while (pool_.Handed() > InFlight()) CommitOldest();
    }

    // Takes in the oldest segment's tokens; those that now lie in an entry stored since they were
    // handed out need no parse.
    void CommitOldest(bool finishing = false) {
        std::unique_ptr<SegmentJob> job = pool_.TakeOldest(
            finishing, [this](const SegmentJob& j) { return judged_.FirstVisible(j.from) >= j.to; });
        Commit(job.get());
        if (watch_) watch_->Note(WorkWatch::Taken, job->unit);
    }

    void Commit(SegmentJob* job) {
        for (;;) {
            // Parsed on what was known when it was handed out: again if entries before it were
            // stored since, from the end of the one it began in.
            const uint32_t from = judged_.FirstVisible(job->from);
            if (from >= job->to) {
                job->pieces.clear();
                break;
            }
            RunView now = ContextAt(from);
            if (from != job->from || now != job->context) {
                job->from = from;
                job->context = std::move(now);
                pool_.ParseAgain(job);
            }
            if (!open_ || queue_->At(openSeq_).end > job->to) break;
            // The entry begun before this segment ends in it: judged on all its pieces.
            EntryRecord& o = queue_->At(openSeq_);
            const SegmentPiece& piece = job->pieces.front();
            if (EntryPays(o.price + piece.price, o.runStart, solid_, o.end - o.start)) break;
            open_ = false;
            Stored(o);   // what follows it in this segment is parsed again
        }
        for (const SegmentPiece& piece : job->pieces) {
            EntryRecord& e = queue_->At(job->entries[piece.entry].seq);
            if (open_ && e.seq == openSeq_) {
                AppendTokens(*job, piece);
                e.price += piece.price;
                if (e.end <= job->to) {
                    open_ = false;
                    Kept(e);
                }
            } else if (piece.verdict == SegmentPiece::Stored) {
                Stored(e);
            } else {
                queue_->BeginTokens(e, piece.runStart);
                AppendTokens(*job, piece);
                if (piece.verdict == SegmentPiece::Kept) {
                    Kept(e);
                } else {
                    open_ = true;
                    openSeq_ = e.seq;
                    e.price = piece.price;
                }
            }
        }
        // An entry still open is judged at each checkpoint, too: one that does not pay so far is
        // stored now, and what is left of it is never parsed.
        if (open_) {
            EntryRecord& o = queue_->At(openSeq_);
            if (IsCheckpointOf(job->to, o.start) && !EntryPays(o.price, o.runStart, solid_, job->to - o.start)) {
                open_ = false;
                Stored(o);
            }
        }
        // Gaps out of every later segment's reach are no longer needed.
        const uint32_t frontier = job->to;
        auto& gaps = judged_.gaps;
        gaps.erase(std::remove_if(gaps.begin(), gaps.end(),
                                  [frontier](const std::pair<uint32_t, uint32_t>& g) {
                                      return g.second <= frontier && frontier - g.second > (uint32_t)LzWindowSize;
                                  }),
                   gaps.end());
        if (queue_->tokens.size() >= FlushSoftTokens) queue_->Flush(false);
    }

    void AppendTokens(const SegmentJob& job, const SegmentPiece& piece) {
        queue_->tokens.insert(queue_->tokens.end(), job.tokens.begin() + (ptrdiff_t)piece.tokenBegin,
                              job.tokens.begin() + (ptrdiff_t)piece.tokenEnd);
    }

    // Every segment handed out and taken in: the entries fed so far are all judged.
    void CommitAll() {
        if (history_.End() > nextSegment_) {
            uint32_t from = nextSegment_;
            nextSegment_ = history_.End();
            Issue(from, nextSegment_);
        }
        while (pool_.Handed() > 0) CommitOldest(true);
    }

    size_t InFlight() const { return threadCount_ > 1 ? 2 * (size_t)threadCount_ : 1; }

    EntryQueue* queue_;
    const bool solid_;
    const int threadCount_;
    WorkWatch* const watch_;
    SegmentPool pool_;
    uint64_t units_ = 0;                 // jobs handed out
    LzHistory history_;   // the bytes from 1 MB before the next segment on
    uint32_t feedPos_ = FirstPosition;   // where the next entry begins
    uint32_t nextSegment_ = FirstPosition;
    uint64_t feeding_ = 0;               // the entry being fed
    uint64_t nextToJudge_ = 0;           // the first entry not yet judged
    RunView judged_;                     // the run as judged so far, its gaps within reach
    // The entry whose pieces are being taken in, begun in an earlier segment.
    bool open_ = false;
    uint64_t openSeq_ = 0;
};

}  // namespace

std::unique_ptr<EncodeStrategy> MakeSegmentScheduler(const LevelSettings& settings, EntryQueue* queue, int threads,
                                                     WorkWatch* watch) {
    return std::unique_ptr<EncodeStrategy>(new SegmentScheduler(settings, queue, threads, watch));
}

}  // namespace pack
