#include "client_core/media/mformat/h264_dump.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/private_file.h"

namespace zindrok::mformat {

FileWriter& FileWriter::encoderOutput() {
    static FileWriter* writer = new FileWriter();
    return *writer;
}

FileWriter& FileWriter::decoderInput() {
    static FileWriter* writer = new FileWriter();
    return *writer;
}

FileWriter::~FileWriter() { close(); }

int FileWriter::openFiles(const std::string& fileName) {
    pr::scoped_lock lock(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    // The call's picture: a new file for the user alone, never written
    // through a link left at its name.
    const int fd = pr::open_private_file(fileName.c_str(), pr::private_file_start::fresh);
    m_file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (m_file == nullptr) {
        if (fd >= 0) ::close(fd);
        ZK_LOG_ERROR(H264Encoder, "Can't open file '%s' for writing", fileName.c_str());
        return -1;
    }
    return 0;
}

int FileWriter::writeToFiles(uint64_t, size_t length, const uint8_t* nal, bool withStartCode) {
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    pr::scoped_lock lock(m_lock);
    if (m_file == nullptr) return -1;
    if (withStartCode) {
        const size_t written = std::fwrite(kStartCode, 1, sizeof(kStartCode), m_file);
        if (written != sizeof(kStartCode)) {
            ZK_LOG_ERROR(H264Encoder, "write error (nalu file): %zu != %u", written, 4u);
            return -1;
        }
    }
    const size_t written = length == 0 ? 0 : std::fwrite(nal, 1, length, m_file);
    if (written != length) {
        ZK_LOG_ERROR(H264Encoder, "write error (nalu file): %zu != %u", written,
                     static_cast<unsigned>(length));
        return -1;
    }
    std::fflush(m_file);
    return 0;
}

void FileWriter::close() {
    pr::scoped_lock lock(m_lock);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool FileWriter::isOpen() {
    pr::scoped_lock lock(m_lock);
    return m_file != nullptr;
}

}  // namespace zindrok::mformat
