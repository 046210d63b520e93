// Writes the parsed tokens of a run of entries as blocks: cuts them into blocks, writes each
// block's table block (after symbol 269 where tables change inside an entry) and the tokens'
// bits into the packed data of the entry they belong to. It keeps the decoder's tables as of
// the last table block written, and a snapshot from just before the entry being written, to
// return to when that entry turns out not to pay.
#ifndef KSRN_PACK_BLOCK_STREAM_H
#define KSRN_PACK_BLOCK_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/block_writer.h"

namespace pack {

// An entry whose tokens wait in the token buffer.
struct PendingEntry {
    uint32_t id;
    bool runStart;       // starts a run: the decoder resets before it
    size_t tokenBegin;   // in the token buffer
    size_t tokenEnd;     // valid when complete
    bool complete;
};

class BlockStream {
public:
    // Called for each entry whose packed data is complete: solid when it continues the state of
    // the entry before it.
    using Closed = std::function<void(uint32_t id, std::vector<uint8_t>* packed, bool solid)>;

    // Writes every token; entries that end with the buffer close. What stays in `pending` is the
    // entry still being fed, its tokens all written (indexes then count from 0 again).
    // final: nothing follows in this run (the last block needs no way to new tables).
    void Flush(const std::vector<Token>& tokens, std::deque<PendingEntry>* pending, bool final, const Closed& closed);

    // The entry `id` is stored instead: if part of it was written, return to the state before it.
    void Rollback(uint32_t id);

private:
    void Open(const PendingEntry& e);

    // The decoder's tables as of the last table block written.
    bool haveTables_ = false;
    BlockCodes codes_{};
    uint8_t lengths_[LzTableLengths] = {};

    // The entry being written, and the state from just before its first bit.
    bool open_ = false;
    uint32_t openId_ = 0;
    bool openRunStart_ = false;
    std::vector<uint8_t> data_;
    BitWriter bits_;
    bool snapHaveTables_ = false;
    BlockCodes snapCodes_{};
    uint8_t snapLengths_[LzTableLengths] = {};
};

}  // namespace pack

#endif
