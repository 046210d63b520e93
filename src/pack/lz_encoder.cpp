// The version-2.0 encoder.
//
// Shape: the entries' bytes go to one of two strategies, picked once by the level (the plain
// path for greedy and lazy parsing, the segment scheduler for optimal parsing). Each parses the bytes into tokens (lz_parse.h)
// priced by a PriceModel, judges where each entry pays, and hands the tokens of each entry to
// the EntryQueue (lz_entries.h), whose block stream cuts them into blocks and writes the
// entries' packed data.
//
// Format notes that shape the encoder:
// - A solid entry starts with the tables in force at the end of the entry before it, and an
//   entry's decoding steps run only while it still owes output. New tables are therefore written
//   as symbol 269 plus a table block just before the first token they serve, inside the entry of
//   that token; an entry never ends with one.
// - The decoder reads one more symbol at the end of an entry when five or more bytes are left
//   from the byte it stands on. Every entry here ends with its last token, padded to a byte, so
//   at most one byte is left and that symbol is never read.
// - A match that runs past the end of its entry would write its whole length into that entry,
//   so matches end at their entry's end.
// - Stored entries never enter the decoder's window. Their bytes stay in the encoder's history
//   as a gap: candidates in a gap are dropped and distances across one are shortened by its
//   size, so the parser sees exactly the decoder's window. (The match finder's reach is still
//   counted in its own positions, gaps included: behind a stored entry of nearly 1 MB or more,
//   the older history is out of the encoder's reach though the decoder would still hold it.)
#include "pack/lz_encoder.h"

#include <algorithm>

#include "pack/lz_levels.h"
#include "pack/lz_entries.h"
#include "pack/lz_segments.h"
#include "pack/lz_spans.h"

namespace pack {

namespace {

std::unique_ptr<EncodeStrategy> MakeStrategy(const LevelSettings& settings, EntryQueue* queue, int threads,
                                             WorkWatch* watch) {
    if (settings.parser != ParseOptimal) return MakePlainPath(settings, queue);
    return MakeSegmentScheduler(settings, queue, threads, watch);
}

}  // namespace

struct LzEncoder::Impl {
    EntryQueue queue;
    std::unique_ptr<EncodeStrategy> strategy;
    Impl(int level, bool solid, int threads, WorkWatch* watch)
        : queue(solid), strategy(MakeStrategy(SettingsForLevel(level), &queue, threads, watch)) {}
};

LzEncoder::LzEncoder(int level, bool solid, int threads, WorkWatch* watch)
    : impl_(new Impl(level, solid, threads, watch)) {}
LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginEntry(uint32_t id, uint32_t size) { impl_->strategy->Begin(id, size); }
void LzEncoder::Write(const uint8_t* data, size_t count) { impl_->strategy->Write(data, count); }
void LzEncoder::EndEntry() { impl_->strategy->End(); }
void LzEncoder::Finish() { impl_->strategy->Finish(); }
bool LzEncoder::Pop(EncodedEntry* out) {
    EntryRecord e;
    if (!impl_->queue.Pop(&e)) return false;
    out->id = e.id;
    out->stored = e.verdict == EntryRecord::Stored;
    out->solid = !out->stored && e.solid;
    out->packed = std::move(e.packed);
    return true;
}

std::vector<EncodedEntry> EncodeEntries(const std::vector<std::vector<uint8_t>>& entries, int level, bool solid,
                                        int threads) {
    LzEncoder enc(level, solid, threads);
    std::vector<EncodedEntry> out;
    EncodedEntry e;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].empty()) {
            // Nothing to compress: the archive writer stores such entries.
            EncodedEntry empty;
            empty.id = (uint32_t)i;
            empty.stored = true;
            out.push_back(std::move(empty));
            continue;
        }
        enc.BeginEntry((uint32_t)i, (uint32_t)entries[i].size());
        enc.Write(entries[i].data(), entries[i].size());
        enc.EndEntry();
        while (enc.Pop(&e)) out.push_back(std::move(e));
    }
    enc.Finish();
    while (enc.Pop(&e)) out.push_back(std::move(e));
    std::sort(out.begin(), out.end(), [](const EncodedEntry& x, const EncodedEntry& y) { return x.id < y.id; });
    return out;
}

}  // namespace pack
