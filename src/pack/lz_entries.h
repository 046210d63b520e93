// What every way of encoding shares: one record per entry from the moment it is fed until its
// result is taken, the token buffer and the block stream that writes the tokens out, and when
// and how an entry is judged.
//
// An entry is judged by the parser's price of its tokens (EntryPays): at its end, and before,
// at every checkpoint at least CheckpointPositions past its start, on what is parsed of it so
// far. The first time it does not pay, it turns out stored, and one rule applies wherever that
// happens, in three parts, each written once:
// - the window (RunView::EntryStored): its bytes never reach the decoder's window, so at a run's
//   start the run starts after it, and elsewhere its bytes are a gap;
// - the parser (ParseState::DropEntry): its tokens go and the recent distances return to its
//   start;
// - the output (EntryQueue::Store): what of it was written out is taken back and it comes out
//   stored.
// What is left of it is never searched or parsed: a large file that does not compress costs
// little more than reading it, and holds no packed copy of itself.
#ifndef KSRN_PACK_LZ_ENTRIES_H
#define KSRN_PACK_LZ_ENTRIES_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "pack/block_stream.h"
#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace pack {

enum {
    // Checkpoints lie at every multiple of this from FirstPosition (where the segments of
    // lz_segments.h meet, too): fixed, so that they never depend on the thread count.
    CheckpointPositions = 1 << 22,
    // Positions restart (and a new run begins) before they wrap.
    RestartPosition = 0xF0000000u,
    FlushSoftTokens = 1 << 19,   // write the tokens out at the end of an entry once this many wait
    FlushHardTokens = 1 << 20,   // ... or anywhere once this many
};

// Whether compressing an entry of `size` bytes pays, by the parser's price of its tokens. In a
// solid run the first table block is paid once, whichever entry starts the run, so it does not
// count against the entry that does.
bool EntryPays(uint64_t price, bool runStart, bool solid, uint64_t size);

// Whether an entry begun at `start` is judged early at the checkpoint `p`, and the first
// checkpoint past `p` at which it is (for a parse that reaches checkpoints only roughly).
bool IsCheckpointOf(uint32_t p, uint32_t start);
uint32_t NextCheckpointOf(uint32_t p, uint32_t start);

struct EntryRecord {
    enum Verdict : uint8_t { Open, Kept, Stored };
    uint64_t seq = 0;   // feed order
    uint32_t id = 0;
    uint32_t start = 0, end = 0;   // positions of the run
    Verdict verdict = Open;
    bool runStart = false;   // starts a run: the decoder resets before it (known once its tokens begin)
    bool fed = false;        // all its bytes are in
    bool inBuffer = false;   // its tokens have begun in the token buffer
    bool closed = false;     // its packed data is complete
    size_t tokenBegin = 0, tokenEnd = 0;   // in the token buffer (tokenEnd once kept)
    uint64_t price = 0;      // of its tokens taken so far (for a strategy that takes them in pieces)
    bool solid = false;      // once closed: continues the state of the entry before it
    std::vector<uint8_t> packed;
};

class EntryQueue {
public:
    explicit EntryQueue(bool solid) : solid_(solid) {}
    bool Solid() const { return solid_; }

    // A new entry at positions [start, end).
    EntryRecord& Add(uint32_t id, uint32_t start, uint32_t end);
    EntryRecord& At(uint64_t seq) { return records_[(size_t)(seq - firstSeq_)]; }
    uint64_t EndSeq() const { return firstSeq_ + records_.size(); }
    EntryRecord& Last() { return records_.back(); }

    // The token buffer: what is not yet written out.
    std::vector<Token> tokens;
    // The entry's tokens begin here, at the end of the buffer.
    void BeginTokens(EntryRecord& e, bool runStart);
    // Compressing it pays: its tokens end here.
    void Keep(EntryRecord& e);
    // The output's part of the rule: it comes out stored (it must be the last entry with tokens).
    void Store(EntryRecord& e);
    // All its bytes are in (the entry may already be taken when it closed before).
    void Fed(uint64_t seq) {
        if (seq >= firstSeq_) At(seq).fed = true;
    }

    // Writes the buffer out (final: nothing follows in this run).
    void Flush(bool final);
    // The next finished entry in feed order: closed, or stored and fed.
    bool Pop(EntryRecord* out);

private:
    bool solid_;
    std::deque<EntryRecord> records_;
    uint64_t firstSeq_ = 0;
    uint64_t firstUnclosed_ = 0;   // seq of the oldest entry whose tokens may still wait
    BlockStream blocks_;
};

// The way the entries are encoded, picked once when the encoder is made (lz_encoder.cpp): the
// plain path (lz_spans.h) or the segment scheduler (lz_segments.h).
class EncodeStrategy {
public:
    virtual ~EncodeStrategy() = default;
    virtual void Begin(uint32_t id, uint32_t size) = 0;
    virtual void Write(const uint8_t* data, size_t count) = 0;
    virtual void End() = 0;
    // No more entries: every entry fed is judged and its tokens are written out.
    virtual void Finish() = 0;
};

}  // namespace pack

#endif
