#include "client_core/common/network/buffer.h"

#include <cstring>

namespace zindrok::network {

buffer::buffer(size_t n) { allocate(n); }

buffer::buffer(const char* data, size_t len)
    : storage_(std::make_shared<std::string>(data, len)), length_(static_cast<uint32_t>(len)) {}

void buffer::allocate(size_t n) {
    storage_ = std::make_shared<std::string>(n, '\0');
    offset_ = 0;
    length_ = static_cast<uint32_t>(n);
}

void buffer::assign_swap(std::string& s) {
    auto fresh = std::make_shared<std::string>();
    fresh->swap(s);
    length_ = static_cast<uint32_t>(fresh->size());
    offset_ = 0;
    storage_ = std::move(fresh);
}

void buffer::write(const void* src, size_t len, size_t pos) {
    if (len == 0) return;
    std::memcpy(data() + pos, src, len);
}

buffer buffer::subbuffer(size_t n) const {
    buffer b(*this);
    b.offset_ += static_cast<uint32_t>(n);
    b.length_ -= static_cast<uint32_t>(n);
    return b;
}

void buffer::clear() {
    storage_.reset();
    offset_ = 0;
    length_ = 0;
}

size_t total_size(const buffers& pieces) {
    size_t total = 0;
    for (const buffer& b : pieces) total += b.size();
    return total;
}

}  // namespace zindrok::network
