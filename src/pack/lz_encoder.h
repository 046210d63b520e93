// The version-2.0 LZ encoder: turns the entries of an archive, fed in archive order, into the
// packed data of each entry, solid across entries when asked.
//
// An entry whose compression does not pay comes back marked stored; its bytes then never enter
// the encoder's window, just as they never enter the decoder's. An entry is judged at every
// checkpoint 4 MB or more past its start as well, so that a large one that does not compress is
// not parsed to its end (lz_entries.h). Results come back in the order the entries were fed, some of them only after
// later entries have been fed (tables are chosen over many small entries).
//
// The words, each for one thing:
// - run: entries that continue each other's state (a solid archive's entries until one starts
//   afresh; each entry alone otherwise).
// - segment: a fixed 4 MB range of a run's positions that the optimal levels (4 to 9) search
//   and parse alone, on whichever thread is free (lz_segments.h); a piece: one entry's
//   tokens within a segment.
// - span: positions whose matches are searched ahead into a match cache, then parsed.
// - stretch: the positions (a few thousand at most) over which an optimal parser finds one
//   cheapest path at a time (lz_parse.h).
// - block: tokens coded with one set of tables; a draft block is a candidate while the blocks
//   are chosen (block_writer.h).
#ifndef KSRN_PACK_LZ_ENCODER_H
#define KSRN_PACK_LZ_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "pack/lz_levels.h"
#include "pack/work_watch.h"

namespace pack {

struct EncodedEntry {
    uint32_t id = 0;        // as given to BeginEntry
    bool stored = false;    // write the entry's own bytes, method stored
    bool solid = false;     // continues the previous compressed entry's state (flag 0x10)
    std::vector<uint8_t> packed;
};

class LzEncoder {
public:
    // solid: entries continue each other's state; otherwise every entry stands alone.
    // threads: any count from 1; more than 1 parses that many segments at once (levels 4 to 9);
    // the output is the same for any count. watch: told of the segments' work (the benchmarks);
    // may be null.
    LzEncoder(int level, bool solid, int threads = 1, WorkWatch* watch = nullptr);
    ~LzEncoder();
    LzEncoder(const LzEncoder&) = delete;
    LzEncoder& operator=(const LzEncoder&) = delete;

    // An entry of `size` bytes (1 to 2^31 - 1), then exactly `size` bytes through Write, then
    // EndEntry.
    void BeginEntry(uint32_t id, uint32_t size);
    void Write(const uint8_t* data, size_t count);
    void EndEntry();
    // No more entries: everything still pending comes out.
    void Finish();

    // The next finished entry in feed order; false when it is not finished yet.
    bool Pop(EncodedEntry* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Convenience for tests and small inputs: encodes the entries as one run (solid) or each alone.
std::vector<EncodedEntry> EncodeEntries(const std::vector<std::vector<uint8_t>>& entries, int level, bool solid,
                                        int threads = 1);

}  // namespace pack

#endif
