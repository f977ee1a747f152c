#include "tests/codec_oracle/oracle_util.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace codec_oracle {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "codec-oracle-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

bool run(const std::string& command, const std::string& log) {
    std::string full = command + (log.empty() ? " >/dev/null 2>&1" : " >'" + log + "' 2>&1");
    int rc = std::system(full.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool make_source(const std::string& y4m, int width, int height, int frames, bool woven) {
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" << width << "x"
        << height << (woven ? ":rate=50,interlace=scan=tff" : ":rate=25") << " -frames:v " << frames
        << " -pix_fmt yuv420p -f yuv4mpegpipe -y '" << y4m << "'";
    return run(cmd.str());
}

bool x264_encode(const std::string& y4m, const std::string& out, const std::string& options) {
    return run("x264 --quiet --threads 1 --demuxer y4m " + options + " -o '" + out + "' '" + y4m +
               "'");
}

bool rtp_packetise(const std::string& annexb, int mtu, std::vector<RtpPacket>* packets,
                   const std::string& work_dir) {
    const std::string out = work_dir + "/rtp-" + std::to_string(mtu) + ".bin";
    std::ostringstream cmd;
    cmd << "gst-launch-1.0 -q filesrc location='" << annexb
        << "' ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au"
        << " ! rtph264pay mtu=" << mtu << " aggregate-mode=max-stap ! rtpstreampay"
        << " ! filesink location='" << out << "'";
    if (!run(cmd.str())) return false;
    // RFC 4571 framing: a 16-bit length before each RTP packet.
    const Bytes data = read_file(out);
    size_t i = 0;
    packets->clear();
    while (i + 2 <= data.size()) {
        size_t n = (size_t{data[i]} << 8) | data[i + 1];
        i += 2;
        if (i + n > data.size() || n < 12) return false;
        const uint8_t* p = data.data() + i;
        size_t off = 12 + 4 * (p[0] & 0x0F);
        if (p[0] & 0x10) {
            if (off + 4 > n) return false;
            off += 4 + 4 * ((size_t{p[off + 2]} << 8) | p[off + 3]);
        }
        size_t end = n;
        if (p[0] & 0x20) end -= p[n - 1];  // padding
        if (off >= end) return false;
        RtpPacket pkt;
        pkt.timestamp =
            (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
        pkt.marker = (p[1] & 0x80) != 0;
        pkt.payload.assign(p + off, p + end);
        packets->push_back(std::move(pkt));
        i += n;
    }
    return i == data.size() && !packets->empty();
}

std::vector<Bytes> split_annexb_reference(const Bytes& s) {
    std::vector<Bytes> out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k] + 3;
        size_t e = k + 1 < starts.size() ? starts[k + 1] : s.size();
        while (e > b && s[e - 1] == 0) --e;
        if (e > b)
            out.emplace_back(s.begin() + static_cast<long>(b), s.begin() + static_cast<long>(e));
    }
    return out;
}

bool trace_headers(const std::string& annexb, std::vector<TraceSection>* sections,
                   const std::string& work_dir) {
    const std::string out = work_dir + "/trace.txt";
    if (!run("ffmpeg -hide_banner -nostdin -nostats -i '" + annexb +
                 "' -c:v copy -bsf:v trace_headers -f null -",
             out))
        return false;
    std::istringstream in(read_text(out));
    std::string line;
    bool in_packets = false;
    sections->clear();
    while (std::getline(in, line)) {
        const std::string tag = "[trace_headers @ ";
        if (line.compare(0, tag.size(), tag) != 0) continue;
        size_t close = line.find("] ");
        if (close == std::string::npos) continue;
        std::string body = line.substr(close + 2);
        if (body.compare(0, 7, "Packet:") == 0) {
            in_packets = true;
            continue;
        }
        if (!in_packets || body.empty()) continue;
        if (!std::isdigit(static_cast<unsigned char>(body[0]))) {
            sections->push_back({body, {}});
            continue;
        }
        std::istringstream fields(body);
        std::string position, name;
        fields >> position >> name;
        size_t eq = body.rfind(" = ");
        if (eq == std::string::npos || sections->empty()) continue;
        sections->back().elements.emplace_back(name, std::stoll(body.substr(eq + 3)));
    }
    return !sections->empty();
}

}  // namespace codec_oracle
