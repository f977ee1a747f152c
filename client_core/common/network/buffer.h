// Shared byte strings with a window (offset, length), and the ordered pieces of
// one packet. Copies share bytes instead of copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace zindrok::network {

// A window onto a shared string. Copying shares the string (the count is
// atomic, so copies may live on different threads); the bytes are not guarded:
// fill a buffer before handing it over and do not change it afterwards.
class buffer {
  public:
    buffer() = default;
    explicit buffer(size_t n);
    buffer(const char* data, size_t len);

    // A new string of n zero bytes; buffers that shared the old one keep it.
    void allocate(size_t n);
    // Takes over the contents of `s` without copying; `s` is left empty.
    void assign_swap(std::string& s);

    // The first byte of the window; null for a buffer without storage.
    char* data() const { return storage_ ? storage_->data() + offset_ : nullptr; }
    size_t size() const { return length_; }
    // Sets the window's length; the caller keeps offset + n within the string.
    void set_size(size_t n) { length_ = static_cast<uint32_t>(n); }
    // Copies len bytes into the window at pos; every sharer sees them.
    void write(const void* src, size_t len, size_t pos);
    // The same bytes without the first n (n at most size()).
    buffer subbuffer(size_t n) const;
    void clear();

  private:
    std::shared_ptr<std::string> storage_;
    uint32_t offset_ = 0;
    uint32_t length_ = 0;
};

// The pieces of one packet, front to back; the packet is their concatenation.
// Copies share each piece's bytes.
class buffers : public std::deque<buffer> {
  public:
    using std::deque<buffer>::deque;
    buffers() = default;
    // A packet of one piece.
    buffers(const buffer& b) { push_back(b); }  // NOLINT: a buffer is a one-piece packet
};

// Total length of the pieces.
size_t total_size(const buffers& pieces);

}  // namespace zindrok::network
