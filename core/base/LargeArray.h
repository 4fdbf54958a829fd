// Memory for arrays of hundreds of megabytes. Blocks of 2 MiB and more are
// taken straight from the system, uncleared, aligned for huge pages and with
// huge pages requested: on a large document the cost of faulting in 4 KiB
// pages one by one would otherwise exceed the cost of the correction.
// Smaller blocks come from the ordinary heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace orvella {

/// Memory for large arrays: blocks of 2 MiB and more come from the system,
/// aligned for huge pages and with huge pages requested; smaller ones from
/// the ordinary heap. Neither is cleared.
void *AllocateLarge(std::size_t bytes);
void FreeLarge(void *block, std::size_t bytes) noexcept;

/// Grows a block of AllocateLarge to `newBytes`, keeping its content. Large
/// blocks are remapped, not copied, so growing never needs twice the memory.
void *GrowLarge(void *block, std::size_t oldBytes, std::size_t newBytes);

template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U> &) noexcept { }
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator &, const LargeAllocator &) = default;
};

/// A growing array of plain values in AllocateLarge memory: memory that is
/// reserved but not yet written costs nothing.
template <typename T> class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    ~LargeArray()
    {
        if (data_)
            FreeLarge(data_, capacity_ * sizeof(T));
    }
    LargeArray(LargeArray &&other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    LargeArray &operator=(LargeArray &&other) noexcept
    {
        LargeArray old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }

    void Reserve(std::size_t n)
    {
        if (n <= capacity_)
            return;
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        data_ = static_cast<T *>(
            data_ ? GrowLarge(data_, capacity_ * sizeof(T), n * sizeof(T)) : AllocateLarge(n * sizeof(T)));
        capacity_ = n;
    }
    /// Makes room for `n` more values and returns where they go; Commit(n) then counts them in.
    T *Extend(std::size_t n)
    {
        if (n > capacity_ - size_)
            Reserve(std::max({ size_ + n, 2 * capacity_, std::size_t { 16 } }));
        return data_ + size_;
    }
    void Commit(std::size_t n) { size_ += n; }
    /// Keeps the first `n` values only.
    void Truncate(std::size_t n) { size_ = std::min(size_, n); }
    void push_back(T value)
    {
        *Extend(1) = value;
        ++size_;
    }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace orvella
