// The fuzzers' view of an input: bytes taken in order, zeros once it runs
// out, so every input decodes to some complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orrery::fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    // The next sizeof(T) bytes as T's bits.
    template <typename T>
    T Raw() {
        static_assert(sizeof(T) <= sizeof(std::uint64_t));
        std::uint64_t bits = 0;  // little-endian: the low bytes are the value's
        for (std::size_t k = 0; k < sizeof(T); ++k) bits |= static_cast<std::uint64_t>(Byte()) << (8 * k);
        T value;
        std::memcpy(&value, &bits, sizeof(T));
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace orrery::fuzz
