// The version-2.0 encoder.
//
// Shape: the entries' bytes pass through one history (LzHistory; positions count on across the
// entries of a solid run). A parser (lz_parse.h) walks it and turns it into tokens, priced by a
// PriceModel; the optimal parser takes its matches from a MatchCache, filled span by span, the
// next span on a second thread while this one is parsed. The tokens collect in a buffer; a
// flush hands them to the BlockStream, which cuts them into blocks and writes the entries'
// packed data. This file decides where entries begin and end and whether each one pays.
//
// The single-pass optimal levels (4 to 6) parse by segments instead (lz_segments.h): the run's
// positions are cut into segments of a fixed size, each searched and parsed alone by whichever
// thread is free, and taken in order here. A segment is parsed with what is known of the entries
// before it when it is handed out, the entries not yet judged taken to pay; if one of them turns
// out stored, the segment is parsed again with the truth before its tokens are taken. So its
// tokens never depend on the thread count or on timing.
//
// Format notes that shape the encoder:
// - A solid entry starts with the tables in force at the end of the entry before it, and an
//   entry's decoding steps run only while it still owes output. New tables are therefore written
//   as symbol 269 plus a table block just before the first token they serve, inside the entry of
//   that token; an entry never ends with one.
// - The decoder reads one more symbol at the end of an entry when five or more bytes are left
//   from the byte it stands on. Every entry here ends with its last token, padded to a byte, so
//   at most one byte is left and that symbol is never read.
// - A match that runs past the end of its entry would write its whole length into that entry,
//   so matches end at their entry's end.
// - Stored entries never enter the decoder's window. Their bytes stay in the encoder's history
//   as a gap: candidates in a gap are dropped and distances across one are shortened by its
//   size, so the parser sees exactly the decoder's window. (The match finder's reach is still
//   counted in its own positions, gaps included: behind a stored entry of nearly 1 MB or more,
//   the older history is out of the encoder's reach though the decoder would still hold it.)
#include "pack/lz_encoder.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "pack/block_stream.h"
#include "pack/lz_history.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/lz_segments.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"

namespace pack {

namespace {

enum ParserKind { ParseGreedy, ParseLazy, ParseOptimal };

struct LevelConfig {
    bool tree;
    int hashBits;
    uint32_t depth;
    uint32_t nice;
    ParserKind parser;
    int passes;   // optimal parsing: more than 1 parses a span again with the prices the parse before gave
    int paths = 1;          // optimal parsing: paths kept per position, each with its own recent distance
    uint32_t span = 0;      // positions searched and parsed as one span; 0: the parser's usual
    bool sideChains = false;  // optimal parsing: chains also from farther matches no longer than a nearer one
};

// The match finder's work on every position dominates the optimal levels, and it is the cost of
// reaching memory, one tree node after another: more buckets make the trees, and so the walks,
// shorter (the bucket itself is fetched positions ahead), and the default stops at 9 candidates;
// the deeper walks buy about 1 % each doubling.
const LevelConfig kLevels[MaxLevel + 1] = {
    {false, 16, 4, 32, ParseGreedy, 1},      // (unused)
    {false, 16, 4, 32, ParseGreedy, 1},      // 1
    {false, 17, 8, 64, ParseLazy, 1},        // 2
    {false, 18, 24, 96, ParseLazy, 1},       // 3
    {true, 18, 8, 48, ParseOptimal, 1},      // 4
    {true, 20, 9, 64, ParseOptimal, 1},      // 5
    {true, 20, 24, 96, ParseOptimal, 1},     // 6
    {true, 20, 32, 128, ParseOptimal, 2, 2},    // 7
    {true, 20, 128, 260, ParseOptimal, 2, 2},   // 8
    // The best: four paths, chains from the farther matches too, and spans of 64K positions,
    // whose prices of their own fit closer than those of 128K (each measured on the benchmark
    // payload's binary).
    {true, 20, 512, 260, ParseOptimal, 2, 4, 1 << 16, true},   // 9
};

enum {
    MaxTokenLength = 260,
    Lookahead = 4096 + MaxTokenLength + 8,   // bytes the parser wants ahead before the entry is all in
    // Positions searched and parsed as one span: short spans keep both threads busy from early
    // in each piece written; a span parsed more than once is long enough to have prices of its
    // own.
    SpanPositions = 1 << 15,
    ReparsedSpanPositions = 1 << 17,
    FlushSoftTokens = 1 << 19,               // flush at the end of an entry once this many are waiting
    FlushHardTokens = 1 << 20,               // ... or anywhere once this many
    HistoryKeep = LzWindowSize,              // bytes kept behind the parse position
    RestartPosition = 0xF0000000u,           // positions restart (and a new run begins) before they wrap
};

}  // namespace

struct LzEncoder::Impl {
    LevelConfig cfg;
    bool solidMode;
    bool twoThreads;
    uint32_t spanPositions;

    LzHistory history;
    MatchFinder finder;
    PriceModel model;
    ParseState state;
    GreedyLazyParser greedy;
    OptimalParser optimal;
    // The span being parsed and the one after it, searched ahead.
    MatchCache span, nextSpan;

    // The entry being fed.
    uint32_t entryStart = 0;
    bool entryRunStart = false;
    RecentState entryRecentAtStart{};

    bool runOpen = false;   // a compressed entry of the current run exists

    std::deque<PendingEntry> pending;
    BlockStream blocks;

    // Results in feed order.
    struct Result {
        EncodedEntry entry;
        bool ready;
    };
    std::deque<Result> results;
    size_t closeCursor = 0;   // index in results of the next entry to close

    // ---- segments (the single-pass optimal levels) ----
    bool segmented = false;
    int threadCount = 1;
    std::vector<std::unique_ptr<SegmentParser>> parsers;   // [0] this thread's, then the helpers'
    std::vector<std::thread> helpers;
    struct Flight {
        enum Status { Queued, Running, Done } status = Queued;
        SegmentJob job;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Flight>> flights;   // handed out, in segment order
    bool stopping = false;
    uint32_t feedPos = FirstPosition;   // where the next entry begins
    uint32_t nextSegment = FirstPosition;
    // Entries of the run from the first one not yet judged (and those before it still in
    // reach of a segment being handed out); `judged` counts the front ones judged.
    std::deque<SegmentEntry> runEntries;
    size_t judged = 0;
    uint64_t seqCounter = 0, resultsBase = 0;
    // The run as judged so far: the decoder's barrier, whether it holds a compressed entry, and
    // its gaps within reach.
    SegmentContext judgedRun;
    // The entry whose pieces are being taken in, begun in an earlier segment.
    bool openEntry = false;
    SegmentEntry open{};
    bool openRunStart = false;
    uint64_t openPrice = 0;

    Impl(int level, bool solid, int threads)
        : solidMode(solid),
          twoThreads(threads > 1),
          greedy(&state, &finder, Level(level).parser == ParseLazy, Level(level).nice),
          optimal(&state, Level(level).nice, Level(level).passes, Level(level).paths, Level(level).sideChains) {
        cfg = Level(level);
        spanPositions = cfg.span ? cfg.span : cfg.passes > 1 ? ReparsedSpanPositions : SpanPositions;
        segmented = cfg.parser == ParseOptimal && cfg.passes == 1;
        history.Reset(FirstPosition);
        state.history = &history;
        state.model = &model;
        state.pos = FirstPosition;
        if (segmented) {
            threadCount = std::max(1, threads);
            SegmentSearch search{cfg.tree, cfg.hashBits, cfg.depth, cfg.nice, solidMode};
            parsers.emplace_back(new SegmentParser(search));
            judgedRun.barrier = FirstPosition;
            for (int t = 1; t < threadCount; t++) {
                std::unique_ptr<SegmentParser> parser(new SegmentParser(search));
                try {
                    helpers.emplace_back(&Impl::Helper, this, parser.get());
                } catch (const std::system_error&) {
                    // No thread to be had: this one parses every segment, to the same bytes.
                    break;
                }
                parsers.push_back(std::move(parser));
            }
        } else {
            finder.Configure(cfg.tree, cfg.hashBits, cfg.depth, cfg.nice);
            finder.ReportSideCandidates(cfg.sideChains);
        }
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mu);
            stopping = true;
        }
        cv.notify_all();
        for (std::thread& t : helpers) t.join();
    }

    // A helper thread: parses the oldest segment waiting.
    void Helper(SegmentParser* parser) {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            Flight* f = nullptr;
            cv.wait(lock, [&] { return stopping || (f = Waiting()) != nullptr; });
            if (stopping) return;
            f->status = Flight::Running;
            lock.unlock();
            parser->Run(&f->job);
            lock.lock();
            f->status = Flight::Done;
            cv.notify_all();
        }
    }

    // The oldest segment not taken yet (mu held).
    Flight* Waiting() {
        for (auto& f : flights)
            if (f->status == Flight::Queued) return f.get();
        return nullptr;
    }

    // A later segment for this thread while a helper parses the oldest one (mu held): only one
    // that no helper will want as it comes free, unless no more segments are coming. Taking them
    // all would leave the helpers idle until this thread has parsed them and fed more.
    Flight* TakeWhileWaiting(bool last) {
        size_t queued = 0, running = 0;
        for (auto& f : flights) {
            queued += f->status == Flight::Queued;
            running += f->status == Flight::Running;
        }
        return queued > running || last ? Waiting() : nullptr;
    }

    // What is known of the run before p: the judged entries as judged, those not yet judged
    // taken to pay.
    SegmentContext ContextAt(uint32_t p) const {
        SegmentContext c = judgedRun;
        for (size_t i = judged; i < runEntries.size() && runEntries[i].start < p; i++) {
            if (!solidMode || !c.runOpen) {
                c.barrier = runEntries[i].start;
                c.gaps.clear();
            }
            c.runOpen = true;
        }
        const uint32_t reach = p - c.barrier > (uint32_t)LzWindowSize ? p - LzWindowSize : c.barrier;
        c.gaps.erase(std::remove_if(c.gaps.begin(), c.gaps.end(),
                                    [reach](const std::pair<uint32_t, uint32_t>& g) { return g.second <= reach; }),
                     c.gaps.end());
        return c;
    }

    // The next entry of the run is judged: the run's state follows as the decoder's will.
    // Returns whether it started a run.
    bool Judge(bool kept) {
        const SegmentEntry& e = runEntries[judged++];
        bool runStart = !solidMode || !judgedRun.runOpen;
        if (runStart) {
            judgedRun.barrier = e.start;
            judgedRun.gaps.clear();
            judgedRun.runOpen = false;
        }
        if (kept) {
            judgedRun.runOpen = true;
        } else if (runStart) {
            judgedRun.barrier = e.end;
        } else {
            judgedRun.gaps.emplace_back(e.start, e.end);
        }
        return runStart;
    }

    void MarkStored(uint64_t seq) {
        Result& r = results[(size_t)(seq - resultsBase)];
        r.entry.stored = true;
        r.entry.solid = false;
        r.ready = true;
    }

    // Hands out the segment [from, to), all of whose bytes are in.
    void Issue(uint32_t from, uint32_t to) {
        std::unique_ptr<Flight> f(new Flight);
        SegmentJob& job = f->job;
        job.from = from;
        job.to = to;
        job.context = ContextAt(from);
        for (const SegmentEntry& e : runEntries) {
            if (e.start >= to) break;
            if (e.end > from) job.entries.push_back(e);
        }
        uint32_t keep = from - std::min(from - history.Base(), (uint32_t)LzWindowSize);
        job.history.Reset(keep);
        job.history.Append(history.Data(keep), to - keep, keep);
        {
            std::lock_guard<std::mutex> lock(mu);
            flights.push_back(std::move(f));
        }
        cv.notify_one();
        // A few segments ahead at most: enough to keep every thread busy.
        while (flights.size() > (size_t)threadCount) CommitOldest();
    }

    // Takes in the oldest segment's tokens, parsing it here when no thread has yet (or another
    // one while a helper finishes it).
    void CommitOldest(bool finishing = false) {
        Flight* f = flights.front().get();
        {
            std::unique_lock<std::mutex> lock(mu);
            while (f->status != Flight::Done) {
                Flight* run = f->status == Flight::Queued ? f : TakeWhileWaiting(finishing);
                if (!run) {
                    cv.wait(lock);
                    continue;
                }
                run->status = Flight::Running;
                lock.unlock();
                parsers[0]->Run(&run->job);
                lock.lock();
                run->status = Flight::Done;
            }
        }
        std::unique_ptr<Flight> owned;
        {
            std::lock_guard<std::mutex> lock(mu);
            owned = std::move(flights.front());
            flights.pop_front();
        }
        Commit(&owned->job);
    }

    void Commit(SegmentJob* job) {
        for (;;) {
            // Parsed on what was known when it was handed out: again if entries before it were
            // stored since.
            SegmentContext now = ContextAt(job->from);
            if (now != job->context) {
                job->context = std::move(now);
                parsers[0]->Run(job);
            }
            if (!openEntry || open.end > job->to) break;
            // The entry begun before this segment ends in it: judged on all its pieces.
            const SegmentPiece& piece = job->pieces.front();
            if (EntryPays(openPrice + piece.price, openRunStart, solidMode, open.end - open.start)) break;
            PendingEntry e = pending.back();
            pending.pop_back();
            blocks.Rollback(e.id);
            state.tokens.resize(e.tokenBegin);
            MarkStored(open.seq);
            Judge(false);
            openEntry = false;
            // What follows it was parsed with its bytes in the window.
            job->from = open.end;
            job->pieces.clear();
            job->tokens.clear();
            if (job->from >= job->to) break;
            job->context = ContextAt(job->from);
            parsers[0]->Run(job);
        }
        for (const SegmentPiece& piece : job->pieces) {
            const SegmentEntry& e = job->entries[piece.entry];
            const size_t at = state.tokens.size();
            state.tokens.insert(state.tokens.end(), job->tokens.begin() + (ptrdiff_t)piece.tokenBegin,
                                job->tokens.begin() + (ptrdiff_t)piece.tokenEnd);
            if (openEntry && e.seq == open.seq) {
                openPrice += piece.price;
                if (e.end <= job->to) {
                    pending.back().complete = true;
                    pending.back().tokenEnd = state.tokens.size();
                    Judge(true);
                    openEntry = false;
                }
            } else if (piece.verdict == SegmentPiece::Stored) {
                MarkStored(e.seq);
                Judge(false);
            } else {
                pending.push_back(PendingEntry{e.id, piece.runStart, at, 0, false});
                if (piece.verdict == SegmentPiece::Kept) {
                    pending.back().complete = true;
                    pending.back().tokenEnd = state.tokens.size();
                    Judge(true);
                } else {
                    openEntry = true;
                    open = e;
                    openRunStart = piece.runStart;
                    openPrice = piece.price;
                }
            }
        }
        // Entries judged and out of every later segment's reach are no longer needed.
        const uint32_t frontier = job->to;
        while (judged > 0 && runEntries.front().end <= frontier &&
               frontier - runEntries.front().end > (uint32_t)LzWindowSize) {
            runEntries.pop_front();
            judged--;
        }
        auto& gaps = judgedRun.gaps;
        gaps.erase(std::remove_if(gaps.begin(), gaps.end(),
                                  [frontier](const std::pair<uint32_t, uint32_t>& g) {
                                      return frontier - g.second > (uint32_t)LzWindowSize;
                                  }),
                   gaps.end());
        if (state.tokens.size() >= FlushSoftTokens) Flush(false);
    }

    // Every segment handed out and taken in: the entries fed so far are all judged.
    void CommitAll() {
        if (history.End() > nextSegment) {
            uint32_t to = history.End();
            uint32_t from = nextSegment;
            nextSegment = to;
            Issue(from, to);
        }
        while (!flights.empty()) CommitOldest(true);
    }

    void SegmentedBegin(uint32_t id, uint32_t size) {
        if (feedPos > RestartPosition - size - (uint32_t)LzWindowSize) {
            CommitAll();
            Flush(true);
            history.Reset(FirstPosition);
            feedPos = nextSegment = FirstPosition;
            runEntries.clear();
            judged = 0;
            judgedRun = SegmentContext();
            judgedRun.barrier = FirstPosition;
        }
        runEntries.push_back(SegmentEntry{seqCounter++, id, feedPos, feedPos + size});
        feedPos += size;
        results.push_back(Result{EncodedEntry{}, false});
        results.back().entry.id = id;
    }

    void SegmentedAppend(const uint8_t* data, size_t count) {
        uint32_t keepFrom = nextSegment - std::min(nextSegment - history.Base(), (uint32_t)LzWindowSize);
        history.Append(data, count, keepFrom);
        while (history.End() - nextSegment >= (uint32_t)SegmentPositions) {
            uint32_t from = nextSegment;
            nextSegment += SegmentPositions;
            Issue(from, nextSegment);
        }
    }

    static const LevelConfig& Level(int level) {
        return kLevels[std::min(std::max(level, (int)MinLevel), (int)MaxLevel)];
    }

    void Append(const uint8_t* data, size_t count) {
        uint32_t pos = state.pos;
        uint32_t keepFrom = pos - history.Base() > HistoryKeep ? pos - HistoryKeep : history.Base();
        history.Append(data, count, keepFrom);
        finder.SetData(history.Buffer(), history.Base());
    }

    // ---- driving the parse -------------------------------------------------------------------

    // The span that starts at `from`: up to SpanPositions, ending at the entry's end or far
    // enough before the bytes in hand that every match is seen whole. Empty when none is ready.
    uint32_t SpanEnd(uint32_t from, bool all) const {
        uint32_t avail = std::min(state.entryEnd, history.End()) - from;
        if (avail == 0 || (!all && avail <= (uint32_t)Lookahead)) return from;
        uint32_t room = all ? avail : avail - Lookahead;
        return from + std::min(room, spanPositions);
    }


    // Parses what the buffer allows; `all`: the entry's bytes are all in, parse to its end.
    void Parse(bool all) {
        if (cfg.parser != ParseOptimal) {
            for (;;) {
                uint32_t avail = std::min(state.entryEnd, history.End()) - state.pos;
                if (avail == 0 || (!all && avail <= (uint32_t)Lookahead)) return;
                uint32_t stop = all ? state.entryEnd : history.End() - Lookahead;
                greedy.Parse(std::min(stop, state.pos + spanPositions));
                if (state.tokens.size() >= FlushHardTokens) Flush(false);
            }
        }
        for (;;) {
            if (span.Empty() || span.End() <= state.pos) {
                // Spans follow one another; a searched one is always the next.
                if (!nextSpan.Empty()) {
                    std::swap(span, nextSpan);
                    nextSpan.Clear();
                } else {
                    uint32_t end = SpanEnd(state.pos, all);
                    if (end == state.pos) return;
                    span.Fill(&finder, state.pos, end, std::min(state.entryEnd, history.End()), history.Barrier());
                }
            }
            // The finder never waits for the parser: the span after this one is searched while
            // this one is parsed, on the second thread if there is one. The two never touch the
            // same data (the parser maps what the finder found, the finder reads only bytes).
            uint32_t nextEnd = SpanEnd(span.End(), all);
            if (nextEnd > span.End()) {
                const uint32_t from = span.End();
                const uint32_t availEnd = std::min(state.entryEnd, history.End());
                const uint32_t minPos = history.Barrier();
                auto search = [this, from, nextEnd, availEnd, minPos] {
                    nextSpan.Fill(&finder, from, nextEnd, availEnd, minPos);
                };
                std::thread worker;
                if (twoThreads) {
                    try {
                        worker = std::thread(search);
                    } catch (const std::system_error&) {
                        // No thread to be had: the same work in turn gives the same bytes.
                    }
                }
                if (worker.joinable()) {
                    optimal.Parse(span);
                    worker.join();
                } else {
                    search();
                    optimal.Parse(span);
                }
            } else {
                optimal.Parse(span);
            }
            span.Clear();
            if (state.tokens.size() >= FlushHardTokens) Flush(false);
        }
    }

    // ---- entries ---------------------------------------------------------------------------

    void StartRun() {
        runOpen = false;
        history.StartRun(state.pos);
        state.recent.Clear();
    }

    void Begin(uint32_t id, uint32_t size) {
        if (segmented) {
            SegmentedBegin(id, size);
            return;
        }
        if (state.pos > RestartPosition - size - (uint32_t)LzWindowSize) {
            // Positions would wrap: close everything and start over with a fresh history.
            Flush(true);
            history.Reset(FirstPosition);
            state.pos = FirstPosition;
            finder.Configure(cfg.tree, cfg.hashBits, cfg.depth, cfg.nice);
            runOpen = false;
        }
        if (!solidMode || !runOpen) StartRun();
        entryStart = state.pos;
        state.entryEnd = state.pos + size;
        entryRunStart = !runOpen;
        entryRecentAtStart = state.recent;
        state.entryPrice = 0;
        pending.push_back(PendingEntry{id, entryRunStart, state.tokens.size(), 0, false});
        results.push_back(Result{EncodedEntry{}, false});
        results.back().entry.id = id;
    }

    void End() {
        if (segmented) return;   // the segments judge it
        Parse(true);
        if (!EntryPays(state.entryPrice, entryRunStart, solidMode, state.entryEnd - entryStart)) {
            Reject();
        } else {
            PendingEntry& e = pending.back();
            e.complete = true;
            e.tokenEnd = state.tokens.size();
            runOpen = true;
            if (state.tokens.size() >= FlushSoftTokens) Flush(false);
        }
    }

    // The entry just parsed is stored instead: its tokens go, the parser's recent distances
    // return to the entry's start, and its bytes become a gap.
    void Reject() {
        PendingEntry e = pending.back();
        pending.pop_back();
        blocks.Rollback(e.id);
        state.tokens.resize(e.tokenBegin);
        state.recent = entryRecentAtStart;
        if (e.runStart) history.StartRun(state.entryEnd);
        else history.AddGap(entryStart, state.entryEnd);
        Result& r = results.back();
        r.entry.stored = true;
        r.entry.solid = false;
        r.ready = true;
    }

    void Flush(bool final) {
        blocks.Flush(state.tokens, &pending, final, [this](uint32_t id, std::vector<uint8_t>* packed, bool solid) {
            // Entries close in feed order; those before the one closing now are already done.
            while (closeCursor < results.size() && results[closeCursor].ready) closeCursor++;
            if (closeCursor < results.size() && results[closeCursor].entry.id == id) {
                Result& r = results[closeCursor];
                r.entry.packed.swap(*packed);
                r.entry.solid = solid;
                r.ready = true;
            }
        });
        state.tokens.clear();
    }

    void Finish() {
        if (segmented) CommitAll();
        Flush(true);
    }

    bool Pop(EncodedEntry* out) {
        if (results.empty() || !results.front().ready) return false;
        *out = std::move(results.front().entry);
        results.pop_front();
        resultsBase++;
        if (closeCursor > 0) closeCursor--;
        return true;
    }
};

LzEncoder::LzEncoder(int level, bool solid, int threads) : impl_(new Impl(level, solid, threads)) {}
LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginEntry(uint32_t id, uint32_t size) { impl_->Begin(id, size); }

void LzEncoder::Write(const uint8_t* data, size_t count) {
    if (impl_->segmented) {
        impl_->SegmentedAppend(data, count);
        return;
    }
    impl_->Append(data, count);
    impl_->Parse(false);
}

void LzEncoder::EndEntry() { impl_->End(); }

void LzEncoder::Finish() { impl_->Finish(); }

bool LzEncoder::Pop(EncodedEntry* out) { return impl_->Pop(out); }

std::vector<EncodedEntry> EncodeEntries(const std::vector<std::vector<uint8_t>>& entries, int level, bool solid,
                                        int threads) {
    LzEncoder enc(level, solid, threads);
    std::vector<EncodedEntry> out;
    EncodedEntry e;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].empty()) {
            // Nothing to compress: the archive writer stores such entries.
            EncodedEntry empty;
            empty.id = (uint32_t)i;
            empty.stored = true;
            out.push_back(std::move(empty));
            continue;
        }
        enc.BeginEntry((uint32_t)i, (uint32_t)entries[i].size());
        enc.Write(entries[i].data(), entries[i].size());
        enc.EndEntry();
        while (enc.Pop(&e)) out.push_back(std::move(e));
    }
    enc.Finish();
    while (enc.Pop(&e)) out.push_back(std::move(e));
    std::sort(out.begin(), out.end(), [](const EncodedEntry& x, const EncodedEntry& y) { return x.id < y.id; });
    return out;
}

}  // namespace pack
