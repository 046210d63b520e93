/*
 * Feeds packed entries to the decoders through an in-memory channel and compares what they did.
 * Start loads an entry into a channel; the decoder then calls the two channel functions with that
 * channel as its opaque pointer, and they log each call while moving the bytes. SameEntryResult
 * compares those logs and the output, then hands over to SameState for the decoders' own fields.
 * DecodeAlike keeps one pair of decoders for the whole list, because solid entries build on the
 * state left by earlier ones.
 */
#include "unpack/decoder_harness.h"

#include <string.h>

#include <memory>
#include <sstream>

// The channel borrows a pointer into e.packed, so the entry must outlive the decoding and its
// bytes must not be reallocated meanwhile.
void EntryChannel::Start(const PackedEntry& e) {
    data = e.packed.data();
    remainingPacked = (int32_t)e.packed.size();
    available = e.available < 0 ? (int64_t)e.packed.size() : e.available;
    pos = 0;
    readFails = e.readFails;
    output.clear();
    writeCounts.clear();
    readCounts.clear();
}

// Two limits apply: remainingPacked is what the entry claims to have left, available is what the
// file really holds. With 100 packed bytes, 60 available and requests of 80, the first call
// delivers 60 and leaves remainingPacked at 40; the second asks for 40 at most, finds nothing left
// and delivers 0.
int32_t ChannelReadPacked(void* channel, uint8_t* buffer, int32_t count) {
    EntryChannel* c = static_cast<EntryChannel*>(channel);
    if (c->readFails) {
        // A failed read moves no position, so a retry fails the same way and adds another pair to
        // the log.
        c->readCounts.push_back(count);
        c->readCounts.push_back(-1);
        return -1;
    }
    int32_t chunk = count < c->remainingPacked ? count : c->remainingPacked;
    int32_t delivered = 0;
    if (chunk > 0) {
        int64_t left = c->available - c->pos;
        delivered = (int32_t)(chunk < left ? chunk : (left > 0 ? left : 0));
        memcpy(buffer, c->data + c->pos, (size_t)delivered);
        c->pos += delivered;
        c->remainingPacked -= delivered;
    }
    // Logged even when nothing was delivered, so a decoder that makes one extra read at the end
    // still shows a difference.
    c->readCounts.push_back(count);
    c->readCounts.push_back(delivered);
    return delivered;
}

int32_t ChannelWriteOutput(void* channel, const uint8_t* data, int32_t count) {
    EntryChannel* c = static_cast<EntryChannel*>(channel);
    // A write of 0 bytes is logged too, though it adds nothing to the output.
    c->writeCounts.push_back(count);
    c->output.insert(c->output.end(), data, data + count);
    return count;
}

namespace {

::testing::AssertionResult SameTable(const char* name, const CodeTable& p, const RefCodeTable& r) {
    if (p.symbolCount != r.symbolCount)
        return ::testing::AssertionFailure() << name << ".symbolCount " << p.symbolCount << " vs " << r.symbolCount;
    for (int L = 0; L < 16; L++) {
        if (p.limits[L] != r.limits[L])
            return ::testing::AssertionFailure() << name << ".limits[" << L << "] " << p.limits[L] << " vs " << r.limits[L];
        if (p.firstIndex[L] != r.firstIndex[L])
            return ::testing::AssertionFailure() << name << ".firstIndex[" << L << "]";
    }
    // Runs over LzLiteralSymbols entries whatever symbolCount says, so entries left over from an
    // earlier table must agree as well.
    for (int i = 0; i < LzLiteralSymbols; i++)
        if (p.symbols[i] != r.symbols[i])
            return ::testing::AssertionFailure() << name << ".symbols[" << i << "] " << p.symbols[i] << " vs " << r.symbols[i];
    return ::testing::AssertionSuccess();
}

// Needs locals named p and r and a function returning AssertionResult. The casts make byte-sized
// fields print as numbers instead of characters.
#define KSRN_SAME(field)                                                                                    \
    if (p.field != r.field)                                                                                 \
        return ::testing::AssertionFailure() << #field " " << (int64_t)p.field << " vs " << (int64_t)r.field;

}  // namespace

::testing::AssertionResult SameState(const DecoderRun<LzDecoder>& pr, const DecoderRun<RefDecoder>& rr) {
    const LzDecoder& p = *pr.d;
    const RefDecoder& r = *rr.d;
    // Comes first because a reference that read outside its buffer gives no result worth
    // comparing.
    if (r.peekOutside) return ::testing::AssertionFailure() << "reference peeked outside its input buffer";
    KSRN_SAME(remainingUnpacked)
    KSRN_SAME(windowPos)
    KSRN_SAME(flushedPos)
    KSRN_SAME(inputPos)
    KSRN_SAME(bitOffset)
    KSRN_SAME(inputEnd)
    KSRN_SAME(priorMatchDistance)
    KSRN_SAME(priorMatchLength)
    KSRN_SAME(matchLength)
    KSRN_SAME(matchDistance)
    for (int i = 0; i < 4; i++) KSRN_SAME(recentDistances[i])
    KSRN_SAME(recentCursor)
    KSRN_SAME(multimediaFlag)
    KSRN_SAME(channelCount)
    KSRN_SAME(activeChannel)
    KSRN_SAME(deliveredBytes)
    KSRN_SAME(bufferBase)
    if (memcmp(p.inputBuffer, r.inputBuffer, LzInputBufferSize) != 0) return ::testing::AssertionFailure() << "inputBuffer";
    if (memcmp(p.previousLengths, r.previousLengths, LzPreviousLengths) != 0)
        return ::testing::AssertionFailure() << "previousLengths";
    ::testing::AssertionResult t = SameTable("bitLengthTable", p.bitLengthTable, r.bitLengthTable);
    // Once a table differs, the later comparisons are skipped, so t keeps the message of the first
    // mismatch.
    if (t) t = SameTable("literalTable", p.literalTable, r.literalTable);
    if (t) t = SameTable("distanceTable", p.distanceTable, r.distanceTable);
    if (t) t = SameTable("repeatTable", p.repeatTable, r.repeatTable);
    for (int k = 0; k < 4 && t; k++) t = SameTable("channel table", p.channelTableStorage[k], r.channelTableStorage[k]);
    if (!t) return t;
    if (memcmp(pr.window, rr.window, LzWindowSize) != 0) {
        // The scan needs no bound, since memcmp has already found a differing byte.
        uint32_t i = 0;
        while (pr.window[i] == rr.window[i]) i++;
        return ::testing::AssertionFailure() << "window differs at " << i;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameEntryResult(const DecoderRun<LzDecoder>& p, const DecoderRun<RefDecoder>& r) {
    if (p.channel.readCounts != r.channel.readCounts) return ::testing::AssertionFailure() << "ReadPacked calls differ";
    if (p.channel.writeCounts != r.channel.writeCounts) return ::testing::AssertionFailure() << "WriteOutput calls differ";
    if (p.channel.output != r.channel.output) {
        // If one output is a prefix of the other, i stops at the shorter size: sizes 5 and 7 with
        // equal beginnings report 5.
        size_t i = 0;
        while (i < p.channel.output.size() && i < r.channel.output.size() && p.channel.output[i] == r.channel.output[i]) i++;
        return ::testing::AssertionFailure() << "output differs at " << i << " (sizes " << p.channel.output.size()
                                             << ", " << r.channel.output.size() << ")";
    }
    return SameState(p, r);
}

::testing::AssertionResult DecodeAlike(const std::vector<PackedEntry>& entries) {
    std::unique_ptr<DecoderRun<LzDecoder>> p(new DecoderRun<LzDecoder>);
    std::unique_ptr<DecoderRun<RefDecoder>> r(new DecoderRun<RefDecoder>);
    for (size_t i = 0; i < entries.size(); i++) {
        p->Decode(entries[i]);
        r->Decode(entries[i]);
        ::testing::AssertionResult same = SameEntryResult(*p, *r);
        // Stops at the first mismatch, as later entries would start from states that already
        // differ.
        if (!same) return same << " (entry " << i << ")";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::vector<uint8_t>> DecodeEntries(const std::vector<PackedEntry>& entries) {
    std::unique_ptr<DecoderRun<LzDecoder>> p(new DecoderRun<LzDecoder>);
    std::vector<std::vector<uint8_t>> out;
    for (const PackedEntry& e : entries) {
        p->Decode(e);
        // Copied out now, because the next Decode clears the channel's output.
        out.push_back(p->channel.output);
    }
    return out;
}
