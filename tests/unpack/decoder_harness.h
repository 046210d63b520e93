// Runs the production decoder and the reference side by side over the same entries, through an
// entry data channel that behaves as the extraction context's (at most the entry's packed size,
// short deliveries when the file is truncated), and records every call and byte.
#ifndef KSRN_TESTS_UNPACK_DECODER_HARNESS_H
#define KSRN_TESTS_UNPACK_DECODER_HARNESS_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unpack/lz_decoder.h"
#include "unpack/reference_decoder.h"

struct PackedEntry {
    std::vector<uint8_t> packed;
    int32_t unpackedSize = 0;
    int solid = 0;
    // Packed bytes the file still holds (a truncated installer); -1: all of them.
    int64_t available = -1;
    // Every read of the entry fails (the channel reports -1).
    bool readFails = false;
    // What a correct decoder outputs for a generated entry; -1: not known.
    int64_t expectedOutput = -1;
};

struct EntryChannel {
    const uint8_t* data = nullptr;
    int32_t remainingPacked = 0;
    int64_t available = 0;
    int64_t pos = 0;
    bool readFails = false;
    std::vector<uint8_t> output;
    std::vector<int32_t> writeCounts;
    std::vector<int32_t> readCounts;   // count asked, count delivered, in pairs

    void Start(const PackedEntry& e);
};

int32_t ChannelReadPacked(void* channel, uint8_t* buffer, int32_t count);
int32_t ChannelWriteOutput(void* channel, const uint8_t* data, int32_t count);

inline void BindDecoder(LzDecoder* d) { BindChannelTables(d); }
inline void BindDecoder(RefDecoder* d) { RefBindChannelTables(d); }
inline void AdoptWindow(LzDecoder* d, uint8_t* w) { AdoptZeroedWindow(d, w); }
inline void AdoptWindow(RefDecoder*, uint8_t*) {}
inline void RunEntry(LzDecoder* d, uint8_t* w, int solid) { DecodeLzEntry(d, w, solid); }
inline void RunEntry(RefDecoder* d, uint8_t* w, int solid) { RefDecodeLzEntry(d, w, solid); }

// One decoder with its window and channel, zero-filled as the extraction context is.
template <class D>
struct DecoderRun {
    D* d;
    uint8_t* window;
    EntryChannel channel;

    DecoderRun() {
        d = static_cast<D*>(calloc(1, sizeof(D)));
        window = static_cast<uint8_t*>(calloc(1, LzWindowSize));
        BindDecoder(d);
        AdoptWindow(d, window);
        d->channel = &channel;
        d->readPacked = ChannelReadPacked;
        d->writeOutput = ChannelWriteOutput;
    }
    ~DecoderRun() {
        free(d);
        free(window);
    }
    DecoderRun(const DecoderRun&) = delete;
    DecoderRun& operator=(const DecoderRun&) = delete;

    // Decodes one entry; the channel then holds its output and call records.
    void Decode(const PackedEntry& e) {
        channel.Start(e);
        d->remainingUnpacked = e.unpackedSize;
        RunEntry(d, window, e.solid);
    }
};

// Every field the two decoders share, the tables, the input buffer and the window.
::testing::AssertionResult SameState(const DecoderRun<LzDecoder>& p, const DecoderRun<RefDecoder>& r);
// Output, WriteOutput counts and ReadPacked calls of the last entry, then SameState.
::testing::AssertionResult SameEntryResult(const DecoderRun<LzDecoder>& p, const DecoderRun<RefDecoder>& r);

// Decodes the entries in order with both decoders, comparing after each entry.
::testing::AssertionResult DecodeAlike(const std::vector<PackedEntry>& entries);

// Output of the production decoder for a run of entries (one vector per entry).
std::vector<std::vector<uint8_t>> DecodeEntries(const std::vector<PackedEntry>& entries);

#endif
