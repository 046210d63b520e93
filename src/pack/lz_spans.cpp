// One history for the whole feed (positions count on across the entries of a solid run), one
// match finder and one price model, carried from entry to entry; a span is parsed once the
// bytes after it are in, so that every match is seen whole.
#include "pack/lz_spans.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "pack/lz_history.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"

namespace pack {

namespace {

enum {
    MaxTokenLength = 260,
    Lookahead = 4096 + MaxTokenLength + 8,   // bytes the parser wants ahead before the entry is all in
    // Positions searched and parsed as one span: short spans keep both threads busy from early
    // in each piece written; a span parsed more than once is long enough to have prices of its
    // own.
    SpanPositions = 1 << 15,
    ReparsedSpanPositions = 1 << 17,
    HistoryKeep = LzWindowSize,              // bytes kept behind the parse position
};

class OneHistory : public EncodeStrategy {
public:
    OneHistory(const LevelSettings& settings, EntryQueue* queue)
        : settings_(settings),
          queue_(queue),
          spanPositions_(settings.span                ? settings.span
                         : settings.passes > 1        ? (uint32_t)ReparsedSpanPositions
                                                      : (uint32_t)SpanPositions) {
        history_.Reset(FirstPosition);
        state_.history = &history_;
        state_.model = &model_;
        state_.tokens = &queue->tokens;
        state_.pos = FirstPosition;
        finder_.Configure(settings.finder);
    }

    void Begin(uint32_t id, uint32_t size) override {
        if (state_.pos > RestartPosition - size - (uint32_t)LzWindowSize) {
            // Positions would wrap: close everything and start over with a fresh history.
            queue_->Flush(true);
            history_.Reset(FirstPosition);
            state_.pos = FirstPosition;
            finder_.Configure(settings_.finder);
        }
        const bool runStart = history_.EntryBegins(state_.pos, queue_->Solid());
        if (runStart) state_.recent.Clear();
        entry_ = &queue_->Add(id, state_.pos, state_.pos + size);
        queue_->BeginTokens(*entry_, runStart);
        state_.entryEnd = entry_->end;
        state_.entryPrice = 0;
        recentAtStart_ = state_.recent;
        checkpoint_ = NextCheckpointOf(entry_->start, entry_->start);
    }

    void Write(const uint8_t* data, size_t count) override {
        uint32_t pos = state_.pos;
        uint32_t keepFrom = pos - history_.Base() > HistoryKeep ? pos - HistoryKeep : history_.Base();
        history_.Append(data, count, keepFrom);
        finder_.SetData(history_.Buffer(), history_.Base());
        if (entry_->verdict == EntryRecord::Stored) {
            state_.pos = history_.End();   // the rest of a stored entry is never parsed
            return;
        }
        Parse(false);
    }

    void End() override {
        if (entry_->verdict != EntryRecord::Stored) {
            Parse(true);
            if (entry_->verdict != EntryRecord::Stored) {
                if (!EntryPays(state_.entryPrice, entry_->runStart, queue_->Solid(), entry_->end - entry_->start)) {
                    StoreEntry();
                } else {
                    queue_->Keep(*entry_);
                    history_.EntryKept();
                    if (queue_->tokens.size() >= FlushSoftTokens) queue_->Flush(false);
                }
            }
        }
        queue_->Fed(entry_->seq);
    }

    void Finish() override { queue_->Flush(true); }

protected:
    // Parses the next span the bytes in hand allow; false when none is ready. `all`: the entry's
    // bytes are all in, parse to its end.
    virtual bool ParseSpan(bool all) = 0;
    // The entry turned out stored before its end: what was searched ahead of the parse goes.
    virtual void ForgetSearched() {}

    // The span that starts at `from`: up to the span length, ending at the entry's end or far
    // enough before the bytes in hand that every match is seen whole. Empty when none is ready.
    uint32_t SpanEnd(uint32_t from, bool all) const {
        uint32_t avail = std::min(state_.entryEnd, history_.End()) - from;
        if (avail == 0 || (!all && avail <= (uint32_t)Lookahead)) return from;
        uint32_t room = all ? avail : avail - Lookahead;
        return from + std::min(room, spanPositions_);
    }

    const LevelSettings settings_;
    EntryQueue* queue_;
    const uint32_t spanPositions_;
    LzHistory history_;
    MatchFinder finder_;
    PriceModel model_;
    ParseState state_;

    // The entry once the parse reaches a checkpoint: judged on what is parsed of it so far.
    // True when it is stored (now or before).
    bool JudgedStoredAtCheckpoint() {
        if (entry_->verdict == EntryRecord::Stored) return true;
        if (state_.pos < checkpoint_ || state_.pos >= entry_->end) return false;
        if (EntryPays(state_.entryPrice, entry_->runStart, queue_->Solid(), state_.pos - entry_->start)) {
            checkpoint_ = NextCheckpointOf(state_.pos, entry_->start);
            return false;
        }
        StoreEntry();
        ForgetSearched();
        state_.pos = history_.End();
        return true;
    }

    uint32_t Checkpoint() const { return checkpoint_; }

private:
    void Parse(bool all) {
        while (ParseSpan(all)) {
            if (JudgedStoredAtCheckpoint()) return;
            if (queue_->tokens.size() >= FlushHardTokens) queue_->Flush(false);
        }
    }

    void StoreEntry() {
        state_.DropEntry(ParseState::Mark{entry_->tokenBegin, recentAtStart_});
        history_.EntryStored(entry_->start, entry_->end, entry_->runStart);
        queue_->Store(*entry_);
    }

    EntryRecord* entry_ = nullptr;   // the entry being fed
    RecentState recentAtStart_{};
    uint32_t checkpoint_ = 0;
};

// Greedy and lazy parsing, asking the finder as they go.
class PlainPath : public OneHistory {
public:
    PlainPath(const LevelSettings& settings, EntryQueue* queue)
        : OneHistory(settings, queue), greedy_(&state_, &finder_, settings) {}

private:
    bool ParseSpan(bool all) override {
        uint32_t avail = std::min(state_.entryEnd, history_.End()) - state_.pos;
        if (avail == 0 || (!all && avail <= (uint32_t)Lookahead)) return false;
        uint32_t stop = std::min(all ? state_.entryEnd : history_.End() - Lookahead, state_.pos + spanPositions_);
        // Greedy choices never depend on where a parse stops, so stopping at a checkpoint too
        // judges the entry at a position that does not depend on how its bytes were fed.
        if (state_.pos < Checkpoint() && Checkpoint() < stop) {
            greedy_.Parse(Checkpoint());
            if (JudgedStoredAtCheckpoint()) return true;
        }
        greedy_.Parse(stop);
        return true;
    }

    GreedyLazyParser greedy_;
};

// Optimal parsing over spans whose matches are cached ahead: the finder never waits for the
// parser, the span after this one being searched while this one is parsed, on the second thread
// if there is one. The two never touch the same data (the parser maps what the finder found, the
// finder reads only bytes).
class SpanThreads : public OneHistory {
public:
    SpanThreads(const LevelSettings& settings, EntryQueue* queue, int threads)
        : OneHistory(settings, queue), twoThreads_(threads > 1), optimal_(&state_, settings) {}

private:
    bool ParseSpan(bool all) override {
        if (span_.Empty() || span_.End() <= state_.pos) {
            // Spans follow one another; a searched one is always the next.
            if (!nextSpan_.Empty()) {
                std::swap(span_, nextSpan_);
                nextSpan_.Clear();
            } else {
                uint32_t end = SpanEnd(state_.pos, all);
                if (end == state_.pos) return false;
                span_.Fill(&finder_, state_.pos, end, std::min(state_.entryEnd, history_.End()), history_.Barrier());
            }
        }
        uint32_t nextEnd = SpanEnd(span_.End(), all);
        if (nextEnd > span_.End()) {
            const uint32_t from = span_.End();
            const uint32_t availEnd = std::min(state_.entryEnd, history_.End());
            const uint32_t minPos = history_.Barrier();
            auto search = [this, from, nextEnd, availEnd, minPos] {
                nextSpan_.Fill(&finder_, from, nextEnd, availEnd, minPos);
            };
            std::thread worker;
            if (twoThreads_) {
                try {
                    worker = std::thread(search);
                } catch (const std::system_error&) {
                    // No thread to be had: the same work in turn gives the same bytes.
                }
            }
            if (worker.joinable()) {
                optimal_.Parse(span_);
                worker.join();
            } else {
                search();
                optimal_.Parse(span_);
            }
        } else {
            optimal_.Parse(span_);
        }
        span_.Clear();
        return true;
    }

    void ForgetSearched() override {
        span_.Clear();
        nextSpan_.Clear();
    }

    bool twoThreads_;
    MultiPathParser optimal_;
    // The span being parsed and the one after it, searched ahead.
    MatchCache span_, nextSpan_;
};

}  // namespace

std::unique_ptr<EncodeStrategy> MakePlainPath(const LevelSettings& settings, EntryQueue* queue) {
    return std::unique_ptr<EncodeStrategy>(new PlainPath(settings, queue));
}

std::unique_ptr<EncodeStrategy> MakeSpanThreads(const LevelSettings& settings, EntryQueue* queue, int threads) {
    return std::unique_ptr<EncodeStrategy>(new SpanThreads(settings, queue, threads));
}

}  // namespace pack
