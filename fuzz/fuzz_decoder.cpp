// The decoder alone, on raw entry streams and solid sequences, against the plain reference form
// of the same decoding steps: both must read the same packed bytes in the same calls and write
// the same output in the same pieces, whatever the bits.
//
// Input layout (so that the fuzzer mutates sizes and flags as well as the streams):
//   byte 0            bits 0-1: entries - 1
//   per entry, 8 bytes:
//     flags           bit 0 solid, bit 1 the file is cut short (available bytes below),
//                     bit 2 an unpacked size too large to be reached (the packed data ends first)
//     u24 unpacked    little-endian, at most 4 MB
//     u16 packed      bytes of packed data that follow (fewer when the input ends first)
//     u16 available   with flag bit 1: packed bytes the file still holds
//   packed data
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "unpack/lz_decoder.h"
#include "unpack/reference_decoder.h"

namespace {

enum { MaxEntries = 4, EntryFieldBytes = 8, MaxUnpacked = 1 << 22, UnreachableUnpacked = 0x7FFFFFFF };

struct Entry {
    const uint8_t* packed;
    int32_t packedSize;
    int32_t available;
    int32_t unpackedSize;
    int solid;
};

// The entry data channel as the extraction context behaves: never more than the entry's packed
// size, short deliveries once a truncated file has no more.
struct Channel {
    const Entry* e = nullptr;
    int32_t remainingPacked = 0;
    int32_t pos = 0;
    std::vector<uint8_t> output;
    std::vector<int32_t> calls;   // reads: +count asked, delivered; writes: -1 - count

    void Start(const Entry& entry) {
        e = &entry;
        remainingPacked = entry.packedSize;
        pos = 0;
        output.clear();
        calls.clear();
    }
};

int32_t ReadPacked(void* channel, uint8_t* buffer, int32_t count) {
    Channel* c = static_cast<Channel*>(channel);
    int32_t chunk = count < c->remainingPacked ? count : c->remainingPacked;
    int32_t left = c->e->available - c->pos;
    int32_t n = chunk < left ? chunk : left;
    if (n < 0) n = 0;
    memcpy(buffer, c->e->packed + c->pos, (size_t)n);
    c->pos += n;
    c->remainingPacked -= n;
    c->calls.push_back(count);
    c->calls.push_back(n);
    return n;
}

int32_t WriteOutput(void* channel, const uint8_t* data, int32_t count) {
    Channel* c = static_cast<Channel*>(channel);
    FUZZ_CHECK(count >= 0, std::to_string(count));
    c->output.insert(c->output.end(), data, data + count);
    c->calls.push_back(-1 - count);
    return count;
}

// One decoder with its window, kept from input to input (fresh pages for every input would
// cost more than the decoding) and made zero-filled again, as a new extraction context is.
template <class D>
struct Run {
    D* d;
    uint8_t* window;
    Channel channel;
    Run() {
        d = static_cast<D*>(calloc(1, sizeof(D)));
        window = static_cast<uint8_t*>(calloc(1, LzWindowSize));
    }
    void Reset(bool windowUsedBeforeReset) {
        memset(static_cast<void*>(d), 0, sizeof(D));
        // A non-solid first entry clears the window itself.
        if (windowUsedBeforeReset) memset(window, 0, LzWindowSize);
        d->channel = &channel;
        d->readPacked = ReadPacked;
        d->writeOutput = WriteOutput;
    }
};

std::vector<Entry> ParseEntries(const uint8_t* data, size_t size) {
    std::vector<Entry> entries;
    if (size < 1) return entries;
    size_t count = (size_t)(data[0] & 3) + 1, at = 1;
    for (size_t i = 0; i < count && at + EntryFieldBytes <= size; i++) {
        const uint8_t* f = data + at;
        at += EntryFieldBytes;
        Entry e;
        e.solid = f[0] & 1;
        e.unpackedSize = (f[0] & 4) ? UnreachableUnpacked : (int32_t)((f[1] | f[2] << 8 | f[3] << 16) % (MaxUnpacked + 1));
        size_t packed = (size_t)(f[4] | f[5] << 8);
        if (packed > size - at) packed = size - at;
        e.packed = data + at;
        e.packedSize = (int32_t)packed;
        e.available = (f[0] & 2) ? (int32_t)(f[6] | f[7] << 8) : e.packedSize;
        if (e.available > e.packedSize) e.available = e.packedSize;
        at += packed;
        entries.push_back(e);
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Entry> entries = ParseEntries(data, size);
    if (entries.empty()) return 0;
    static Run<LzDecoder> fast;
    static Run<RefDecoder> ref;
    fast.Reset(entries[0].solid);
    ref.Reset(entries[0].solid);
    BindChannelTables(fast.d);
    RefBindChannelTables(ref.d);
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        fast.channel.Start(e);
        ref.channel.Start(e);
        fast.d->remainingUnpacked = e.unpackedSize;
        ref.d->remainingUnpacked = e.unpackedSize;
        DecodeLzEntry(fast.d, fast.window, e.solid);
        RefDecodeLzEntry(ref.d, ref.window, e.solid);
        const std::string where = "entry " + std::to_string(i);
        FUZZ_CHECK(!ref.d->peekOutside, where);
        FUZZ_CHECK(fast.channel.calls == ref.channel.calls, where + ": reads and writes differ");
        FUZZ_CHECK(fast.channel.output == ref.channel.output, where + ": output differs");
        FUZZ_CHECK(fast.d->windowPos == ref.d->windowPos && fast.d->inputPos == ref.d->inputPos &&
                       fast.d->bitOffset == ref.d->bitOffset,
                   where + ": positions differ");
        // Output never runs more than one step past the unpacked size.
        FUZZ_CHECK(fast.channel.output.size() <= (size_t)e.unpackedSize + 260, where + ": output past the size");
    }
    return 0;
}
