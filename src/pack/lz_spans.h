// The plain path: greedy and lazy parsing (levels 1 to 3) over one history in feed order, span
// by span.
#ifndef KSRN_PACK_LZ_SPANS_H
#define KSRN_PACK_LZ_SPANS_H

#include <memory>

#include "pack/lz_entries.h"
#include "pack/lz_levels.h"

namespace pack {

std::unique_ptr<EncodeStrategy> MakePlainPath(const LevelSettings& settings, EntryQueue* queue);

}  // namespace pack

#endif
