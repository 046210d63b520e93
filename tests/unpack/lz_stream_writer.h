// Builds version-2.0 streams for the tests and the benchmark: a bit writer (most significant bit
// first), canonical codes as the decoder assigns them, table blocks with delta-coded lengths and
// runs, and the token kinds of the literal/length alphabet.
#ifndef KSRN_TESTS_UNPACK_LZ_STREAM_WRITER_H
#define KSRN_TESTS_UNPACK_LZ_STREAM_WRITER_H

#include <stdint.h>

#include <random>
#include <vector>

class BitWriter {
public:
    // Appends the low n bits of value, most significant first (n from 0 to 32).
    void Put(uint32_t value, int n);
    uint64_t BitCount() const { return bitCount_; }
    // The bytes so far; a partial last byte is padded with zero bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bitCount_ = 0;
};

// A canonical prefix code as the decoder builds it from a set of lengths (which must not be
// over-subscribed): within a length, codes are consecutive in symbol order.
struct PrefixCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;

    PrefixCode() = default;
    explicit PrefixCode(const std::vector<uint8_t>& lengths);
    bool Has(uint32_t symbol) const { return symbol < lengths.size() && lengths[symbol] != 0; }
    void Put(BitWriter& w, uint32_t symbol) const;
};

// Code lengths from symbol frequencies, none above maxLength; symbols of frequency 0 get 0.
// A lone used symbol gets length 1.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint64_t>& freqs, int maxLength);

// Random lengths 1 to 15 for the symbols flagged in use (the rest 0), made to satisfy Kraft's
// inequality; skewed so that long codes occur.
std::vector<uint8_t> RandomLengths(std::mt19937& rng, const std::vector<bool>& used);

// Lengths that give every symbol of an LZ block a code: literal/length symbols 9 bits, distance
// codes 6, repeat length codes 5.
std::vector<uint8_t> FullLzLengths();

// How a table block codes its lengths.
struct TableBlockStyle {
    bool keep = true;          // keep bit: lengths coded against the previous block's
    bool useRuns = true;       // runs of zeros (17, 18) and repeats (16)
    // Code of the code-length symbols: from frequencies, or given (19 lengths, 0 to 15).
    std::vector<uint8_t> bitLengths;
};

// Writes an LZ table block (374 lengths) and updates previousLengths as the decoder will.
void WriteLzTableBlock(BitWriter& w, const std::vector<uint8_t>& lengths, uint8_t previousLengths[1028],
                       const TableBlockStyle& style);
// Writes a multimedia table block of channels × 257 lengths.
void WriteMultimediaTableBlock(BitWriter& w, const std::vector<uint8_t>& lengths, int channels,
                               uint8_t previousLengths[1028], const TableBlockStyle& style);

// The three codes of an LZ block, cut from its 374 lengths.
struct LzCodes {
    PrefixCode literal, distance, repeat;
    explicit LzCodes(const std::vector<uint8_t>& lengths374);
    LzCodes() = default;
};

// Token coding against the current codes. Lengths and distances are the ones the decoder
// performs (after its distance adjustments); each call asserts that its token can be coded.
// Length code (0..27) of a length base (length minus 3 or 2 and the bonus), distance code
// (0..47) of a distance; -1 where there is none.
int LengthCode(uint32_t base);
int DistanceCode(uint32_t distance);
uint32_t LengthBonus(uint32_t distance);          // +1 from 0x2000, +1 from 0x40000
uint32_t RecentLengthBonus(uint32_t distance);    // the above, +1 from 0x101
bool PutLiteral(BitWriter& w, const LzCodes& c, uint8_t byte);
bool PutMatch(BitWriter& w, const LzCodes& c, uint32_t length, uint32_t distance);
bool PutRecent(BitWriter& w, const LzCodes& c, int slot, uint32_t length, uint32_t distance);  // slot 1..4
bool PutShort(BitWriter& w, const LzCodes& c, uint32_t distance);   // length 2, distance 1..256
bool PutRepeatLast(BitWriter& w, const LzCodes& c);
bool PutNewTablesSymbol(BitWriter& w, const LzCodes& c);

// Decodes nothing: tracks what the decoder's match history will be while a stream is written.
struct MatchHistory {
    uint32_t ring[4] = {0, 0, 0, 0};
    uint32_t cursor = 0;
    uint32_t priorLength = 0, priorDistance = 0;
    void Record(uint32_t length, uint32_t distance) {
        ring[cursor & 3] = distance;
        cursor++;
        priorLength = length;
        priorDistance = distance;
    }
    uint32_t Recent(int slot) const { return ring[(cursor - slot) & 3]; }
};

// A greedy LZ77 compressor into the version-2.0 format, for realistic streams: one entry, its
// own table blocks every blockBytes of input. Uses recent distances and short matches. Solid
// continuation is not modelled (every entry is compressed alone).
std::vector<uint8_t> CompressEntry(const std::vector<uint8_t>& data, uint32_t blockBytes = 1u << 18);

#endif
