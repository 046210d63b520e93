// Canonical prefix codes for the version-2.0 stream, as the decoder builds them: codes are
// assigned in order of length and, within one length, of symbol number.
#ifndef KSRN_PACK_PREFIX_CODE_H
#define KSRN_PACK_PREFIX_CODE_H

#include <stddef.h>
#include <stdint.h>

namespace pack {

// Optimal code lengths of at most maxLength bits for the given symbol frequencies
// (package-merge). Unused symbols get length 0. A single used symbol gets length 1: the decoder
// then reads one 0 bit for it, and a 1 bit would be undefined, so it is never written. With two
// or more used symbols the code is complete.
void BuildCodeLengths(const uint32_t* freq, size_t count, int maxLength, uint8_t* lengths);

// The code of every symbol with a non-zero length, right-aligned in `codes`.
void AssignCanonicalCodes(const uint8_t* lengths, size_t count, uint16_t* codes);

}  // namespace pack

#endif
