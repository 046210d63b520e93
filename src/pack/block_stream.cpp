/*
 * Turns buffered tokens into the packed bytes of their entries. Flush first settles where blocks
 * start, then walks the tokens once: at each index it closes and opens entries, writes a table
 * block if a block starts there, and then writes the token under the current codes. The codes and
 * lengths outlive both a Flush and an entry, because a later entry of the same run continues from
 * them. Open saves them, and Rollback puts them back.
 */
#include "pack/block_stream.h"

#include <string.h>

namespace pack {

void BlockStream::Open(const PendingEntry& e) {
    open_ = true;
    openId_ = e.id;
    openRunStart_ = e.runStart;
    data_.clear();
    bits_.Bind(&data_);
    if (e.runStart) {
        // The decoder's full reset clears its previous lengths.
        haveTables_ = false;
        memset(lengths_, 0, sizeof(lengths_));
    }
    // Taken after the reset above, so undoing the first entry of a run returns to empty tables,
    // not to those of the run before.
    snapHaveTables_ = haveTables_;
    snapCodes_ = codes_;
    memcpy(snapLengths_, lengths_, sizeof(lengths_));
}

// Does nothing unless `id` is the open entry. Bits left over in bits_ need no clearing here, since
// the next Open binds it afresh.
void BlockStream::Rollback(uint32_t id) {
    if (!open_ || openId_ != id) return;
    open_ = false;
    data_.clear();
    haveTables_ = snapHaveTables_;
    codes_ = snapCodes_;
    memcpy(lengths_, snapLengths_, sizeof(lengths_));
}

void BlockStream::Flush(const std::vector<Token>& tokens, std::deque<PendingEntry>* pending, bool final,
                        const Closed& closed) {
    const size_t n = tokens.size();
    // With no tokens but an entry pending, work remains: an entry whose last token went out in an
    // earlier Flush is closed below.
    if (n == 0 && pending->empty()) return;

    // Blocks never cross the start of a run; within a run they are chosen freely.
    std::vector<size_t> starts;
    {
        std::vector<size_t> cuts;
        cuts.push_back(0);
        for (const PendingEntry& e : *pending)
            if (e.runStart && e.tokenBegin > 0 && e.tokenBegin < n) cuts.push_back(e.tokenBegin);
        cuts.push_back(n);
        // Each stretch between cuts is split on its own. With cuts 0, 3000 and 5000, the second
        // call sees 2000 tokens and its local start 0 becomes 3000.
        for (size_t c = 0; c + 1 < cuts.size(); c++) {
            size_t a = cuts[c], b = cuts[c + 1];
            if (a == b) continue;
            std::vector<size_t> local = ChooseBlockStarts(tokens.data() + a, b - a);
            for (size_t s : local) starts.push_back(a + s);
        }
    }
    // Token indexes where an entry that starts a run begins (its tables not yet written).
    std::vector<bool> runStart(n + 1, false);
    // An entry already open is left out: its tables went out in an earlier Flush, and its
    // tokenBegin of 0 would wrongly mark token 0 as a run start.
    for (const PendingEntry& e : *pending)
        if (e.runStart && e.tokenBegin <= n && !(open_ && openId_ == e.id)) runStart[e.tokenBegin] = true;

    auto close = [&]() {
        bits_.Flush();
        // The callback must take the bytes before it returns, as data_ is emptied right after.
        closed(openId_, &data_, !openRunStart_);
        open_ = false;
        data_.clear();
    };

    size_t entryIndex = 0;
    size_t blockIndex = 0;
    for (size_t t = 0; t < n; t++) {
        // Entry boundaries at t.
        while (entryIndex < pending->size()) {
            PendingEntry& e = (*pending)[entryIndex];
            if (open_ && openId_ == e.id) {
                if (e.complete && e.tokenEnd == t) {
                    close();
                    entryIndex++;
                    continue;
                }
                break;
            }
            // Entries are contiguous and never empty, so the next one starts here.
            Open(e);
            break;
        }
        if (blockIndex < starts.size() && starts[blockIndex] == t) {
            size_t blockEnd = blockIndex + 1 < starts.size() ? starts[blockIndex + 1] : n;
            SymbolCounts counts;
            for (size_t i = t; i < blockEnd; i++) counts.Add(tokens[i]);
            // Unless the run ends with this block, symbol 269 is counted once so that it gets a
            // code; the next block, perhaps in the next Flush, has to be announced with it.
            bool lastOfRun = (blockEnd == n && final) || (blockEnd < n && runStart[blockEnd]);
            if (!lastOfRun) counts.literal[LzSymbolNewTables]++;
            BlockCodes next;
            BuildBlockCodes(counts, &next);
            bool fresh = runStart[t] || !haveTables_;
            // The order matters: the symbol goes out under the old codes, which the decoder still
            // holds, and the new lengths are coded against the old ones before both are replaced.
            if (!fresh) WriteNewTablesSymbol(codes_, &bits_);
            WriteTableBlock(next.lengths, lengths_, &bits_);
            codes_ = next;
            memcpy(lengths_, next.lengths, sizeof(lengths_));
            haveTables_ = true;
            blockIndex++;
        }
        WriteToken(codes_, tokens[t], &bits_);
    }
    // Entries that end with the buffer.
    while (entryIndex < pending->size()) {
        PendingEntry& e = (*pending)[entryIndex];
        if (open_ && openId_ == e.id && e.complete && e.tokenEnd == n) {
            close();
            entryIndex++;
            continue;
        }
        break;
    }
    pending->erase(pending->begin(), pending->begin() + entryIndex);
    for (PendingEntry& e : *pending) {
        e.tokenBegin = 0;
        e.tokenEnd = 0;
    }
}

}  // namespace pack
