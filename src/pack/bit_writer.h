// Most-significant-bit-first bit output, the order in which the decoder's bit input reads.
#ifndef KSRN_PACK_BIT_WRITER_H
#define KSRN_PACK_BIT_WRITER_H

#include <stdint.h>

#include <vector>

namespace pack {

class BitWriter {
public:
    // Appends to out, which the writer does not own.
    explicit BitWriter(std::vector<uint8_t>* out = nullptr) : out_(out) {}
    void Bind(std::vector<uint8_t>* out) { out_ = out; acc_ = 0; count_ = 0; }

    // value holds `bits` bits (0 to 32), right-aligned.
    void Put(uint32_t value, int bits) {
        acc_ = (acc_ << bits) | value;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            out_->push_back((uint8_t)(acc_ >> count_));
        }
    }
    // Pads the last byte with zero bits.
    void Flush() {
        if (count_) Put(0, 8 - count_);
        acc_ = 0;
    }
    // Bits written so far, the partial byte included.
    uint64_t BitCount() const { return (uint64_t)out_->size() * 8 + (uint64_t)count_; }

private:
    std::vector<uint8_t>* out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace pack

#endif
