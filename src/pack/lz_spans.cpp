// One history for the whole feed (positions count on across the entries of a solid run), one
// match finder and one price model, carried from entry to entry; a span is parsed once the
// bytes after it are in, so that every match is seen whole.
#include "pack/lz_spans.h"

#include <algorithm>

#include "pack/lz_history.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/match_finder.h"

namespace pack {

namespace {

enum {
    MaxTokenLength = 260,
    Lookahead = 4096 + MaxTokenLength + 8,   // bytes the parser wants ahead before the entry is all in
    SpanPositions = 1 << 15,                 // positions parsed as one span
    HistoryKeep = LzWindowSize,              // bytes kept behind the parse position
};

// Greedy and lazy parsing, asking the finder as they go.
class PlainPath : public EncodeStrategy {
public:
    PlainPath(const LevelSettings& settings, EntryQueue* queue)
        : settings_(settings),
          queue_(queue),
          spanPositions_(settings.span ? settings.span : (uint32_t)SpanPositions),
          greedy_(&state_, &finder_, settings) {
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

private:
    const LevelSettings settings_;
    EntryQueue* queue_;
    const uint32_t spanPositions_;
    LzHistory history_;
    MatchFinder finder_;
    PriceModel model_;
    ParseState state_;
    GreedyLazyParser greedy_;   // after state_ and finder_, which it is given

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
        state_.pos = history_.End();
        return true;
    }

    // Parses the next span the bytes in hand allow; false when none is ready. `all`: the entry's
    // bytes are all in, parse to its end.
    bool ParseSpan(bool all) {
        uint32_t avail = std::min(state_.entryEnd, history_.End()) - state_.pos;
        if (avail == 0 || (!all && avail <= (uint32_t)Lookahead)) return false;
        uint32_t stop = std::min(all ? state_.entryEnd : history_.End() - Lookahead, state_.pos + spanPositions_);
        // Greedy choices never depend on where a parse stops, so stopping at a checkpoint too
        // judges the entry at a position that does not depend on how its bytes were fed.
        if (state_.pos < checkpoint_ && checkpoint_ < stop) {
            greedy_.Parse(checkpoint_);
            if (JudgedStoredAtCheckpoint()) return true;
        }
        greedy_.Parse(stop);
        return true;
    }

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

}  // namespace

std::unique_ptr<EncodeStrategy> MakePlainPath(const LevelSettings& settings, EntryQueue* queue) {
    return std::unique_ptr<EncodeStrategy>(new PlainPath(settings, queue));
}

}  // namespace pack
