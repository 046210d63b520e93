// The strategies that parse one history in feed order, span by span: the plain path (greedy
// and lazy parsing, levels 1 to 3) and the span threads (optimal parsing with several paths,
// levels 7 to 9, whose next span is searched on a second thread while this one is parsed).
#ifndef KSRN_PACK_LZ_SPANS_H
#define KSRN_PACK_LZ_SPANS_H

#include <memory>

#include "pack/lz_entries.h"
#include "pack/lz_levels.h"

namespace pack {

std::unique_ptr<EncodeStrategy> MakePlainPath(const LevelSettings& settings, EntryQueue* queue);
// threads: more than 1 searches the next span on a second thread; the output is the same.
std::unique_ptr<EncodeStrategy> MakeSpanThreads(const LevelSettings& settings, EntryQueue* queue, int threads);

}  // namespace pack

#endif
