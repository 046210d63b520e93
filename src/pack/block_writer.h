// Blocks of the version-2.0 stream: symbol statistics of a run of tokens, the three prefix codes
// built from them, the table block that carries their lengths, the tokens' bits, and the choice
// of where one block ends and the next begins.
#ifndef KSRN_PACK_BLOCK_WRITER_H
#define KSRN_PACK_BLOCK_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_symbols.h"

namespace pack {

enum {
    DistanceLengthsAt = LzLiteralSymbols,                        // 298: distance lengths
    RepeatLengthsAt = LzLiteralSymbols + LzDistanceSymbols,     // 346: repeat-table lengths
};

struct SymbolCounts {
    uint32_t literal[LzLiteralSymbols];
    uint32_t distance[LzDistanceSymbols];
    uint32_t repeat[LzRepeatSymbols];

    SymbolCounts() { Clear(); }
    void Clear();
    void Add(const Token& t);
    void Add(const SymbolCounts& other);
};

// The three codes of one block, laid out as the table block lists them (374 lengths).
struct BlockCodes {
    uint8_t lengths[LzTableLengths];
    uint16_t codes[LzTableLengths];
};

void BuildBlockCodes(const SymbolCounts& counts, BlockCodes* out);

// Writes a table block (after symbol 269, or at the start of an entry that is not solid) for
// `lengths`, coded against `previous`, the lengths of the table block before (the decoder's
// previousLengths; zeros after a full reset). Picks whichever of keeping or clearing the
// previous lengths codes shorter. Returns the bits written.
uint64_t WriteTableBlock(const uint8_t* lengths, const uint8_t* previous, BitWriter* out);
// The bits WriteTableBlock would write.
uint64_t TableBlockBits(const uint8_t* lengths, const uint8_t* previous);

// The literal-table symbol of a token, and its whole cost in bits under the given codes.
uint32_t LiteralSymbol(const Token& t);
void WriteToken(const BlockCodes& codes, const Token& t, BitWriter* out);
inline void WriteNewTablesSymbol(const BlockCodes& codes, BitWriter* out) {
    out->Put(codes.codes[LzSymbolNewTables], codes.lengths[LzSymbolNewTables]);
}

// Chooses block starts within tokens [0, count): returns the start index of every block, the
// first being 0. Blocks are cut where new statistics pay for a new table block.
std::vector<size_t> ChooseBlockStarts(const Token* tokens, size_t count);

}  // namespace pack

#endif
