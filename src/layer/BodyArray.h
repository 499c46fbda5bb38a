// The storage of one per-body array: a contiguous run of trivially copyable
// values with the vector's interface, plus two things a vector cannot do.
//
//  - Extend() lengthens the array by one element without writing it. The
//    body store appends a new body to the arrays it does not fill from the
//    host's record (rates, the other buffers, the derived values) this way,
//    and zeroes their new elements later in one pass per array (see
//    LayerState::SettleComputedArrays): an add then writes only the bytes the
//    host gave, instead of about six times as many, most of them zeros.
//  - ReserveKeeping(capacity, kept) keeps only the first kept elements when it
//    moves the array to larger storage: elements not yet zeroed are not
//    worth copying, and leaving them alone leaves their pages untouched.
//
// Elements are never constructed or destroyed one by one (T is trivially
// copyable), so every operation but a reallocation is a store or two. The
// storage comes from page_memory, which grows a large array by moving its
// pages rather than copying them.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "layer/PageMemory.h"

namespace orrery {

template <typename T>
class BodyArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    BodyArray() = default;
    BodyArray(std::size_t count, const T& value) { assign(count, value); }
    BodyArray(const BodyArray& other) { *this = other; }
    // As a vector's: the storage is kept when it has room for the copy.
    BodyArray& operator=(const BodyArray& other) {
        if (this != &other) {
            ReserveKeeping(other.size_, 0);
            if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
            size_ = other.size_;
        }
        return *this;
    }
    BodyArray(BodyArray&& other) noexcept { swap(other); }
    BodyArray& operator=(BodyArray&& other) noexcept {
        BodyArray moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~BodyArray() { page_memory::Free(data_, capacity_ * sizeof(T)); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T& at(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("Index " + std::to_string(i) + " is past the end of a per-body array");
        return data_[i];
    }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    // Room for capacity elements, keeping the first kept (at most size()) of
    // them; the rest keep their place in the array but not their values.
    // May throw std::bad_alloc, leaving the array as it was.
    void ReserveKeeping(std::size_t capacity, std::size_t kept) {
        if (capacity <= capacity_) return;
        kept = std::min(kept, size_);
        data_ =
            static_cast<T*>(page_memory::Grow(data_, capacity_ * sizeof(T), capacity * sizeof(T), kept * sizeof(T)));
        capacity_ = capacity;
    }
    void reserve(std::size_t capacity) { ReserveKeeping(capacity, size_); }

    // One more element, its value left unwritten. The room must be reserved.
    void Extend() {
        assert(size_ < capacity_);
        ++size_;
    }

    void push_back(const T& value) {
        if (size_ == capacity_) reserve(std::max<std::size_t>(8, 2 * capacity_));
        data_[size_++] = value;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }

    // New elements take value (T{} unless given); growth keeps every element.
    void resize(std::size_t count, const T& value = T{}) {
        reserve(count);
        std::fill(data_ + std::min(size_, count), data_ + count, value);
        size_ = count;
    }
    void assign(std::size_t count, const T& value) {
        clear();
        resize(count, value);
    }

    void swap(BodyArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    friend bool operator==(const BodyArray& a, const BodyArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orrery
