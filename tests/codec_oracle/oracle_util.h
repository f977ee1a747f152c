// Helpers for tests that compare the decoder with real tools: streams are made
// at test time with ffmpeg (lavfi sources), the x264 CLI and GStreamer; nothing
// binary is kept in the repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_oracle {

using Bytes = std::vector<uint8_t>;

// A fresh temporary folder, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a shell command; true when it exits with 0. Output goes to `log` when given.
bool run(const std::string& command, const std::string& log = "");
std::string read_text(const std::string& path);
Bytes read_file(const std::string& path);

// A raw source of `frames` pictures (testsrc2) at width x height as y4m.
// Woven: two fields of a 50 Hz pattern in each frame (interlaced content,
// on which an encoder codes field macroblocks).
bool make_source(const std::string& y4m, int width, int height, int frames, bool woven = false);
// Encodes the source with the x264 CLI and `options` into an Annex B file.
bool x264_encode(const std::string& y4m, const std::string& out, const std::string& options);

struct RtpPacket {
    uint32_t timestamp;
    bool marker;
    Bytes payload;
};
// Packetises an Annex B file with GStreamer's rtph264pay at the given MTU
// (aggregating parameter sets into STAP-A) and returns the packets in order.
bool rtp_packetise(const std::string& annexb, int mtu, std::vector<RtpPacket>* packets,
                   const std::string& work_dir);

// NAL units of an Annex B stream split by a plain reference splitter (for
// cross-checking): start codes 00 00 01, trailing zero bytes removed.
std::vector<Bytes> split_annexb_reference(const Bytes& stream);

// One syntax structure as `ffmpeg -bsf:v trace_headers` prints it: its title
// ("Sequence Parameter Set", "Slice Header", ...) and its elements in order.
struct TraceSection {
    std::string title;
    std::vector<std::pair<std::string, int64_t>> elements;
};
// The sections of every packet of an Annex B file (the stream's own NAL units,
// not the demuxer's extradata copy).
bool trace_headers(const std::string& annexb, std::vector<TraceSection>* sections,
                   const std::string& work_dir);

}  // namespace codec_oracle
