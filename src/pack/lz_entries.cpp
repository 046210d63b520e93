/*
 * Carries each entry from feeding to its result. Add makes the record, BeginTokens marks where its
 * tokens start in the shared buffer, and Keep or Store settles the verdict. Flush passes the
 * waiting tokens to the block stream, which closes kept entries, and Pop takes finished records
 * from the front. Token offsets are valid only until the next Flush, which empties the buffer.
 */
#include "pack/lz_entries.h"

#include "pack/lz_prices.h"

namespace pack {

bool EntryPays(uint64_t price, bool runStart, bool solid, uint64_t size) {
    // The tokens and the last byte's padding, and for an entry that stands alone its table block.
    uint64_t estimate = price / PriceScale + (runStart && !solid ? 8 * 90 : 0) + 4;
    // Bits are rounded up to bytes, and a tie does not pay. With 8000 bits of tokens, an entry
    // that stands alone comes to 8724 bits or 1091 bytes, so it pays from a size of 1092.
    return (estimate + 7) / 8 < size;
}

bool IsCheckpointOf(uint32_t p, uint32_t start) {
    return (p - FirstPosition) % CheckpointPositions == 0 && p - start >= (uint32_t)CheckpointPositions;
}

uint32_t NextCheckpointOf(uint32_t p, uint32_t start) {
    uint32_t from = p + 1;
    // Measured from FirstPosition, with start at 1 MB and p at 2 MB, this moves from to 5 MB, and
    // the rounding below gives the checkpoint at 8 MB.
    if (from - start < (uint32_t)CheckpointPositions) from = start + CheckpointPositions;
    const uint32_t past = (from - FirstPosition) % CheckpointPositions;
    return past ? from + (CheckpointPositions - past) : from;
}

EntryRecord& EntryQueue::Add(uint32_t id, uint32_t start, uint32_t end) {
    EntryRecord e;
    e.seq = EndSeq();
    e.id = id;
    e.start = start;
    e.end = end;
    records_.push_back(std::move(e));
    return records_.back();
}

void EntryQueue::BeginTokens(EntryRecord& e, bool runStart) {
    e.inBuffer = true;
    e.runStart = runStart;
    e.tokenBegin = tokens.size();
}

void EntryQueue::Keep(EntryRecord& e) {
    e.verdict = EntryRecord::Kept;
    e.tokenEnd = tokens.size();
}

void EntryQueue::Store(EntryRecord& e) {
    if (e.inBuffer) {
        // Cutting the tail is right only because no later entry has tokens yet. Rollback takes
        // back what earlier flushes wrote of this entry.
        tokens.resize(e.tokenBegin);
        blocks_.Rollback(e.id);
    }
    e.verdict = EntryRecord::Stored;
    e.inBuffer = false;
}

void EntryQueue::Flush(bool final) {
    // The entries whose tokens wait, as the block stream sees them.
    std::deque<PendingEntry> pending;
    std::vector<EntryRecord*> owners;
    for (uint64_t q = firstUnclosed_; q < EndSeq(); q++) {
        EntryRecord& e = At(q);
        if (e.verdict == EntryRecord::Stored || e.closed) continue;
        // Tokens begin in feed order, so no entry after this one has any.
        if (!e.inBuffer) break;
        pending.push_back(PendingEntry{e.id, e.runStart, e.tokenBegin, e.tokenEnd, e.verdict == EntryRecord::Kept});
        owners.push_back(&e);
    }
    size_t closing = 0;
    blocks_.Flush(tokens, &pending, final, [&](uint32_t, std::vector<uint8_t>* packed, bool solid) {
        // Entries close in the order they were handed over.
        EntryRecord& e = *owners[closing++];
        e.packed.swap(*packed);
        e.solid = solid;
        e.closed = true;
    });
    tokens.clear();
    // What stays is the entry still being parsed, its tokens so far all written out.
    for (size_t i = closing; i < owners.size(); i++) owners[i]->tokenBegin = owners[i]->tokenEnd = 0;
    while (firstUnclosed_ < EndSeq() && (At(firstUnclosed_).closed || At(firstUnclosed_).verdict == EntryRecord::Stored))
        firstUnclosed_++;
}

bool EntryQueue::Pop(EntryRecord* out) {
    if (records_.empty()) return false;
    EntryRecord& e = records_.front();
    // A stored entry waits for the rest of its bytes, and an unfinished front entry holds back
    // finished ones behind it.
    if (!e.closed && !(e.verdict == EntryRecord::Stored && e.fed)) return false;
    *out = std::move(e);
    records_.pop_front();
    firstSeq_++;
    // At subtracts firstSeq_ without a sign, so a smaller sequence number would index far outside
    // the records.
    if (firstUnclosed_ < firstSeq_) firstUnclosed_ = firstSeq_;
    return true;
}

}  // namespace pack
