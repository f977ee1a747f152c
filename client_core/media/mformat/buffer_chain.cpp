#include "client_core/media/mformat/buffer_chain.h"

#include "client_base/log/vemba_log.h"

namespace zindrok::video {

BufferChain::~BufferChain() {
    pr::scoped_lock lock(m_mutex);
    uninitLocked();
}

uint8_t BufferChain::getBufferCount() {
    pr::scoped_lock lock(m_mutex);
    return m_count;
}

void BufferChain::uninitLocked() {
    for (Entry& entry : m_buffers) entry.bytes.clear();
    m_buffers.clear();
    m_buffers.shrink_to_fit();
    m_indexForRead = 0;
    m_indexForWrite = 0;
    m_readLock = false;
    m_writeLock = false;
    m_count = 0;
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 0;
}

int BufferChain::init(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t numBuffers) {
    pr::scoped_lock lock(m_mutex);
    ZK_LOG_DEBUG(BufferChain, "init with numBuffers = %d", numBuffers);
    uninitLocked();
    const size_t bytes = static_cast<size_t>(width) * height * bitsPerPixel / 8;
    m_buffers.resize(numBuffers);
    if (m_buffers.size() != numBuffers) return kNoBuffer;
    for (Entry& entry : m_buffers) {
        entry.bytes.resize(bytes);
        if (entry.bytes.size() != bytes) {
            uninitLocked();
            return kNoBuffer;
        }
    }
    m_count = numBuffers;
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    return kOk;
}

int BufferChain::uninit() {
    pr::scoped_lock lock(m_mutex);
    ZK_LOG_DEBUG(BufferChain, "uninit");
    uninitLocked();
    return kOk;
}

int BufferChain::getFormat(uint32_t* width, uint32_t* height, uint32_t* bitsPerPixel,
                           uint8_t* count) {
    pr::scoped_lock lock(m_mutex);
    if (width) *width = m_width;
    if (height) *height = m_height;
    if (bitsPerPixel) *bitsPerPixel = m_bitsPerPixel;
    if (count) *count = m_count;
    return kOk;
}

uint32_t BufferChain::getFilledCount() {
    pr::scoped_lock lock(m_mutex);
    return m_indexForWrite - m_indexForRead;
}

int BufferChain::getLockState(bool* readLock, bool* writeLock) {
    pr::scoped_lock lock(m_mutex);
    if (readLock) *readLock = m_readLock;
    if (writeLock) *writeLock = m_writeLock;
    return kOk;
}

void BufferChain::reduceCounters() {
    if (m_count == 0) return;
    if (m_indexForWrite - m_indexForRead >= m_count) m_indexForRead = m_indexForWrite - m_count;
    if (m_indexForRead >= m_count) {
        m_indexForWrite -= m_count * (m_indexForRead / m_count);
        m_indexForRead %= m_count;
    }
}

int BufferChain::lockBufferForWrite(int timeoutMs, uint8_t* index, int64_t* timestamp) {
    ZK_LOG_TRACE(BufferChain, "lockBufferForWrite()");
    pr::scoped_lock lock(m_mutex);
    for (;;) {
        if (!m_writeLock && m_count != 0 && m_indexForWrite - m_indexForRead < m_count) {
            const uint8_t slot = static_cast<uint8_t>(m_indexForWrite % m_count);
            *index = slot;
            m_writeLock = true;
            if (timestamp != nullptr) m_buffers[slot].timestamp = *timestamp;
            ZK_LOG_TRACE(BufferChain,
                         "lockBufferForWrite: locked, m_indexForRead=%d m_indexForWrite=%d",
                         m_indexForRead, m_indexForWrite);
            return kOk;
        }
        ZK_LOG_TRACE(
            BufferChain,
            "lockBufferForWrite: waiting, m_writeLock=%d m_indexForRead=%d m_indexForWrite=%d",
            m_writeLock, m_indexForRead, m_indexForWrite);
        if (!m_spaceAvailable.timed_wait(m_mutex, timeoutMs)) {
            ZK_LOG_DEBUG(BufferChain, "lockBufferForWrite: timeout expired");
            return kTimeout;
        }
    }
}

int BufferChain::lockBufferForRead(int timeoutMs, uint8_t* index, int64_t* timestamp) {
    ZK_LOG_TRACE(BufferChain, "lockBufferForRead()");
    pr::scoped_lock lock(m_mutex);
    for (;;) {
        if (!m_readLock && m_count != 0 && m_indexForRead != m_indexForWrite) {
            const uint8_t slot = static_cast<uint8_t>(m_indexForRead % m_count);
            *index = slot;
            if (timestamp != nullptr) *timestamp = m_buffers[slot].timestamp;
            m_readLock = true;
            ZK_LOG_TRACE(BufferChain,
                         "lockBufferForRead: locked, m_indexForRead=%d m_indexForWrite=%d",
                         m_indexForRead, m_indexForWrite);
            return kOk;
        }
        ZK_LOG_TRACE(
            BufferChain,
            "lockBufferForRead: waiting, m_readLock=%d m_indexForRead=%d m_indexForWrite=%d",
            m_readLock, m_indexForRead, m_indexForWrite);
        if (!m_dataAvailable.timed_wait(m_mutex, timeoutMs)) {
            ZK_LOG_DEBUG(BufferChain, "lockBufferForRead: timeout expired");
            return kTimeout;
        }
    }
}

int BufferChain::getBufferInfo(uint8_t index, void** data) {
    pr::scoped_lock lock(m_mutex);
    if (index >= m_count) return kBadIndex;
    if (m_buffers[index].bytes.empty()) return kNoBuffer;
    *data = m_buffers[index].bytes.data();
    return kOk;
}

int BufferChain::setBufferTimestamp(uint8_t index, int64_t timestamp) {
    pr::scoped_lock lock(m_mutex);
    if (index >= m_count) return kBadIndex;
    m_buffers[index].timestamp = timestamp;
    return kOk;
}

int BufferChain::releaseWriteBuffer(uint8_t index) {
    ZK_LOG_TRACE(BufferChain, "releaseWriteBuffer(%d)", index);
    pr::scoped_lock lock(m_mutex);
    if (!m_writeLock) {
        ZK_LOG_ERROR(BufferChain, "releaseWriteBuffer: not locked");
        return kBadIndex;
    }
    const uint32_t slot = m_indexForWrite % m_count;
    if (index != slot) {
        ZK_LOG_ERROR(BufferChain, "releaseWriteBuffer: bufferIndex %d != arrayIndex %d", index,
                     slot);
        return kBadIndex;
    }
    m_writeLock = false;
    ++m_indexForWrite;
    reduceCounters();
    m_dataAvailable.broadcast();
    ZK_LOG_TRACE(BufferChain, "releaseWriteBuffer: returning, m_indexForRead=%d m_indexForWrite=%d",
                 m_indexForRead, m_indexForWrite);
    return kOk;
}

int BufferChain::releaseReadBuffer(uint8_t index) {
    ZK_LOG_TRACE(BufferChain, "releaseReadBuffer(%d)", index);
    pr::scoped_lock lock(m_mutex);
    if (!m_readLock) {
        ZK_LOG_ERROR(BufferChain, "releaseReadBuffer: not locked");
        return kBadIndex;
    }
    const uint32_t slot = m_indexForRead % m_count;
    if (index != slot) {
        ZK_LOG_ERROR(BufferChain, "releaseReadBuffer: bufferIndex %d != arrayIndex %d", index,
                     slot);
        return kBadIndex;
    }
    m_readLock = false;
    ++m_indexForRead;
    reduceCounters();
    m_spaceAvailable.broadcast();
    ZK_LOG_TRACE(BufferChain, "releaseReadBuffer: returning, m_indexForRead=%d m_indexForWrite=%d",
                 m_indexForRead, m_indexForWrite);
    return kOk;
}

}  // namespace zindrok::video
