#include "client_core/common/util/packed_string.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/base64.h"

namespace zindrok::util {

bool zip_and_encode(const std::string& text, std::string& out) {
    uLongf packed_size = compressBound(static_cast<uLong>(text.size()));
    std::string packed(packed_size, '\0');
    int rc = compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
    if (rc != Z_OK) {
        ZK_LOG_ERROR(util, "zip_and_encode: compression failed (%d)", rc);
        return false;
    }
    packed.resize(packed_size);
    out = base64_encode(packed);
    return true;
}

bool decode_and_unzip(const std::string& packed, std::string& out, size_t max_size) {
    std::string bytes;
    if (!base64_decode(packed, bytes) || bytes.empty()) {
        ZK_LOG_ERROR(util, "decode_and_unzip: not Base64 text (%zu characters)", packed.size());
        return false;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(bytes.size());

    // The first step is five times the input, as packed texts are usually XML
    // that deflates to about a fifth; later ones double the output so that
    // texts that compress far better are not copied over and over.
    const size_t step = std::max<size_t>(5 * bytes.size(), 64);
    std::string result;
    size_t produced = 0;
    int rc = Z_OK;
    bool too_large = false;
    while (rc == Z_OK) {
        if (produced == result.size()) {
            if (result.size() >= max_size) {
                // The stream may still end exactly here: give inflate a
                // chance to say so without room for output.
                too_large = true;
            } else {
                result.resize(std::min(result.size() + std::max(step, result.size()), max_size));
            }
        }
        zs.next_out = reinterpret_cast<Bytef*>(result.data() + produced);
        zs.avail_out = static_cast<uInt>(result.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = result.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_out == 0 && !too_large) rc = Z_OK;
        if (too_large && rc != Z_STREAM_END) break;
    }
    bool ended = rc == Z_STREAM_END;
    inflateEnd(&zs);
    result.resize(produced);
    out.swap(result);

    if (too_large && !ended) {
        ZK_LOG_ERROR(util, "decode_and_unzip: text larger than %zu bytes refused", max_size);
        return false;
    }
    if (!ended) {
        ZK_LOG_ERROR(util, "decode_and_unzip: bad zlib stream (%d)", rc);
        return false;
    }
    return true;
}

}  // namespace zindrok::util
