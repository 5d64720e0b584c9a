#pragma once
// A lock-free ring from exactly one producer thread to exactly one consumer thread, for
// audio: the capacity is fixed at creation, nothing is allocated afterwards, a push that
// finds the ring full drops what does not fit and says so, and no call blocks.
//
// Thread contract: push*, free_space() on the producer thread only; pop*, peek, skip and
// available() on the consumer thread only. capacity() anywhere.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

namespace lvx {

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                "ring elements are copied as plain values");

 public:
  // Holds up to `capacity` elements (at least one).
  explicit SpscRing(std::size_t capacity)
      : capacity_(std::max<std::size_t>(1, capacity)),
        mask_(std::bit_ceil(capacity_) - 1),
        slots_(std::make_unique<T[]>(mask_ + 1)) {}

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer: true when the value went in, false when the ring was full and it was dropped.
  bool push(const T& value) { return push(std::span<const T>(&value, 1)) == 1; }

  // Producer: writes the longest prefix that fits and returns its length; the rest is dropped.
  std::size_t push(std::span<const T> values) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(values.size(), free_from(head, values.size()));
    copy_in(head, values.first(n));
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Producer: writes all of `values` or, when they do not all fit, none of them (a block
  // of interleaved frames is never split).
  bool push_all(std::span<const T> values) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (values.size() > free_from(head, values.size())) return false;
    copy_in(head, values);
    head_.store(head + values.size(), std::memory_order_release);
    return true;
  }

  // Producer: how many elements a push could take now.
  std::size_t free_space() { return free_from(head_.load(std::memory_order_relaxed), capacity_); }

  // Consumer: moves up to out.size() of the oldest elements into `out`; returns how many.
  std::size_t pop(std::span<T> out) {
    const std::size_t n = peek(out);
    tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
  }

  std::optional<T> pop() {
    T value{};
    if (pop(std::span<T>(&value, 1)) == 0) return std::nullopt;
    return value;
  }

  // Consumer: copies up to out.size() of the oldest elements without removing them.
  std::size_t peek(std::span<T> out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(out.size(), available_from(tail, out.size()));
    const std::size_t start = tail & mask_;
    const std::size_t first = std::min(n, mask_ + 1 - start);
    std::copy_n(slots_.get() + start, first, out.data());
    std::copy_n(slots_.get(), n - first, out.data() + first);
    return n;
  }

  // Consumer: removes up to `count` of the oldest elements unread; returns how many.
  std::size_t skip(std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, available_from(tail, count));
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Consumer: how many elements wait to be read.
  std::size_t available() { return available_from(tail_.load(std::memory_order_relaxed), capacity_); }

 private:
  // The positions run freely and wrap at the top of size_t; the buffer's size is a power
  // of two, so slot = position & mask stays right across that wrap.
  // The other side's position is read again only when the cached one does not show
  // room for `wanted`, which keeps the shared cache line quiet in the common case.
  std::size_t free_from(std::size_t head, std::size_t wanted) {
    if (capacity_ - (head - cached_tail_) < wanted) cached_tail_ = tail_.load(std::memory_order_acquire);
    return capacity_ - (head - cached_tail_);
  }
  std::size_t available_from(std::size_t tail, std::size_t wanted) {
    if (cached_head_ - tail < wanted) cached_head_ = head_.load(std::memory_order_acquire);
    return cached_head_ - tail;
  }
  void copy_in(std::size_t head, std::span<const T> values) {
    const std::size_t start = head & mask_;
    const std::size_t first = std::min(values.size(), mask_ + 1 - start);
    std::copy_n(values.data(), first, slots_.get() + start);
    std::copy_n(values.data() + first, values.size() - first, slots_.get());
  }

  const std::size_t capacity_;
  const std::size_t mask_;
  const std::unique_ptr<T[]> slots_;

  // Each side's own position and its cached view of the other's, on separate cache lines
  // so the two threads do not fight over one line.
  alignas(64) std::atomic<std::size_t> head_{0};
  std::size_t cached_tail_ = 0;  // producer's
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::size_t cached_head_ = 0;  // consumer's
};

}  // namespace lvx
