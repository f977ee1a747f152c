// ilbc_tool: codes raw 8 kHz speech with the iLBC codec (20 ms mode) into a
// stream of 38-byte frames back to back, and decodes such a stream, with
// chosen frames played as lost.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client_base/sys/staged_file.h"
#include "stack/media/ilbc/ilbc_codec.h"

namespace ilbc = stack::media::ilbc;

namespace {

const char kUsage[] =
    "usage: ilbc_tool encode IN.pcm OUT.ilbc\n"
    "       ilbc_tool decode IN.ilbc OUT.pcm [--lost N,N,...]\n"
    "Codes raw 16-bit little-endian mono 8 kHz samples with iLBC (20 ms frames of\n"
    "160 samples in 38 bytes; a stream is its frames back to back), or decodes\n"
    "such a stream.\n"
    "  --lost N,N,...  frame indices (from 0) to play as lost: the decoder's\n"
    "                  concealment takes their place\n"
    "  --help          this text\n"
    "An input that ends in a part frame is padded with silence to a whole frame\n"
    "(said on standard error). A stream that ends in a part frame, or holds frames\n"
    "that do not unpack, is refused as a whole, with those frames named (--lost\n"
    "with their indices decodes the rest). The exit status is 0 only when the\n"
    "whole input was coded or decoded. A refused or failed run leaves no output,\n"
    "and an older file of the name as it was.\n";

constexpr size_t kFramePcmBytes = ilbc::kFrameSamples * 2;

struct Options {
    std::string command, input, output;
    std::set<size_t> lost;
    bool help = false;
};

// "5,15,25": indices in any order, no empty piece.
bool parse_lost(const std::string& text, std::set<size_t>* out) {
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos ||
            piece.size() > 9) {
            return false;
        }
        out->insert(std::strtoul(piece.c_str(), nullptr, 10));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// false with the reason on standard error.
bool parse_args(int argc, char** argv, Options* o) {
    std::vector<std::string> positional;
    bool lost_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        }
        if (a == "--lost") {
            if (i + 1 >= argc || !parse_lost(argv[i + 1], &o->lost)) {
                std::fprintf(stderr, "ilbc_tool: --lost wants frame indices such as 5,15,25%s%s\n",
                             i + 1 < argc ? ", not " : "", i + 1 < argc ? argv[i + 1] : "");
                return false;
            }
            lost_given = true;
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "ilbc_tool: unknown option \"%s\" (see --help)\n", a.c_str());
            return false;
        }
        positional.push_back(a);
    }
    if (positional.size() != 3 || (positional[0] != "encode" && positional[0] != "decode")) {
        std::fprintf(stderr,
                     "ilbc_tool: wants encode or decode, an input and an output "
                     "(see --help)\n");
        return false;
    }
    o->command = positional[0];
    o->input = positional[1];
    o->output = positional[2];
    if (lost_given && o->command != "decode") {
        std::fprintf(stderr, "ilbc_tool: --lost is for decode only\n");
        return false;
    }
    return true;
}

bool read_all(const std::string& path, std::vector<uint8_t>* data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "ilbc_tool: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "ilbc_tool: cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

// The output, put in place only when the whole input was coded or decoded; a
// device or a pipe given as the output is written as it comes.
class Output {
  public:
    explicit Output(const std::string& path)
        : file_(path, zindrok::pr::new_file_mode(), true), out_(file_.open()) {
        if (out_ == nullptr) std::fprintf(stderr, "ilbc_tool: cannot %s\n", file_.error().c_str());
    }
    bool open() const { return out_ != nullptr; }
    bool write(const void* data, size_t size) {
        if (std::fwrite(data, 1, size, out_) == size) return true;
        std::fprintf(stderr, "ilbc_tool: cannot write %s: %s\n", file_.path().c_str(),
                     std::strerror(errno));
        return false;
    }
    bool keep() {
        if (file_.commit()) return true;
        std::fprintf(stderr, "ilbc_tool: cannot %s\n", file_.error().c_str());
        return false;
    }

  private:
    zindrok::pr::staged_file file_;
    std::FILE* out_;
};

int encode(const Options& o) {
    std::vector<uint8_t> in;
    if (!read_all(o.input, &in)) return 1;
    if (in.size() % 2) {
        std::fprintf(stderr, "ilbc_tool: %s is not 16-bit samples: %zu bytes\n", o.input.c_str(),
                     in.size());
        return 1;
    }
    if (in.empty()) {
        // An empty stream would pass for a coded one.
        std::fprintf(stderr, "ilbc_tool: no sample to code in %s\n", o.input.c_str());
        return 1;
    }
    const size_t part = in.size() % kFramePcmBytes;
    if (part) {
        std::fprintf(stderr,
                     "ilbc_tool: %s ends in a part frame of %zu samples: padded with silence\n",
                     o.input.c_str(), part / 2);
        in.resize(in.size() + kFramePcmBytes - part, 0);
    }
    Output out(o.output);
    if (!out.open()) return 1;
    ilbc::IlbcEncoder encoder;
    int16_t pcm[ilbc::kFrameSamples];
    uint8_t frame[ilbc::kFrameBytes];
    for (size_t at = 0; at < in.size(); at += kFramePcmBytes) {
        for (size_t i = 0; i < ilbc::kFrameSamples; ++i) {
            pcm[i] = static_cast<int16_t>(in[at + 2 * i] | (in[at + 2 * i + 1] << 8));
        }
        encoder.encode(pcm, frame);
        if (!out.write(frame, sizeof frame)) return 1;
    }
    return out.keep() ? 0 : 1;
}

int decode(const Options& o) {
    std::vector<uint8_t> in;
    if (!read_all(o.input, &in)) return 1;
    const size_t frames = in.size() / ilbc::kFrameBytes;
    if (frames == 0) {
        std::fprintf(stderr, "ilbc_tool: no whole frame to decode in %s (%zu bytes)\n",
                     o.input.c_str(), in.size());
        return 1;
    }
    if (!o.lost.empty() && *o.lost.rbegin() >= frames) {
        std::fprintf(stderr, "ilbc_tool: --lost names frame %zu, but %s holds %zu frames\n",
                     *o.lost.rbegin(), o.input.c_str(), frames);
        return 1;
    }
    Output out(o.output);
    if (!out.open()) return 1;
    ilbc::IlbcDecoder decoder;
    int16_t pcm[ilbc::kFrameSamples];
    uint8_t bytes[kFramePcmBytes];
    // Every frame that does not unpack is named, so that one --lost list
    // decodes the rest; meanwhile concealment takes its place.
    std::vector<size_t> broken;
    for (size_t n = 0; n < frames; ++n) {
        if (o.lost.count(n)) {
            decoder.conceal(pcm);
        } else if (!decoder.decode(in.data() + n * ilbc::kFrameBytes, ilbc::kFrameBytes, pcm)) {
            broken.push_back(n);
            decoder.conceal(pcm);
        }
        for (size_t i = 0; i < ilbc::kFrameSamples; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
        }
        if (!out.write(bytes, sizeof bytes)) return 1;
    }
    bool whole = true;
    if (!broken.empty()) {
        std::string list;
        for (size_t n : broken) list += (list.empty() ? "" : ",") + std::to_string(n);
        if (broken.size() == 1)
            std::fprintf(stderr, "ilbc_tool: frame %s of %s does not unpack", list.c_str(),
                         o.input.c_str());
        else
            std::fprintf(stderr, "ilbc_tool: frames %s of %s do not unpack", list.c_str(),
                         o.input.c_str());
        std::fprintf(stderr, " (--lost %s plays %s as lost)\n", list.c_str(),
                     broken.size() == 1 ? "it" : "them");
        whole = false;
    }
    if (in.size() % ilbc::kFrameBytes) {
        std::fprintf(stderr,
                     "ilbc_tool: %s ends in a part frame of %zu bytes after %zu whole frames\n",
                     o.input.c_str(), in.size() % ilbc::kFrameBytes, frames);
        whole = false;
    }
    // A refused stream leaves no output: a part of it would pass for all.
    return whole && out.keep() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) return 2;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return o.command == "encode" ? encode(o) : decode(o);
}
