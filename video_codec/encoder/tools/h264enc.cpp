// h264enc: codes I420 pictures with the encoder into an H.264 Annex B byte
// stream, with the settings the media pipeline opens the encoder with.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client_base/sys/staged_file.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/param_text.h"
#include "video_codec/encoder/params.h"
#include "video_codec/encoder/tables.h"

using namespace vcodec;

namespace {

const char kUsage[] =
    "usage: h264enc --size WxH [options] IN.yuv OUT.264\n"
    "Codes I420 pictures into an H.264 Annex B stream with the media pipeline's\n"
    "settings, changed by the options.\n"
    "  --size WxH        picture size (required; even, 64x64 to 4096x2048)\n"
    "  --fps N           pictures per second (default 15)\n"
    "  --kbps N          target rate in kbit/s (default 384; the encoder takes 4 to 120000)\n"
    "  --idr N           IDR period in pictures (default 300)\n"
    "  --frames N        code at most N pictures (default all)\n"
    "  --set KEY=VALUE   any key of the parameters' text form, applied last (repeatable;\n"
    "                    the last of a key counts)\n"
    "  --params FILE     a parameter file in place of the media settings\n"
    "  --recon FILE      write the reconstruction, cropped, in display order\n"
    "  --threads N       N worker threads, 1 to 32 (the stream does not depend on N)\n"
    "  --help            this text\n"
    "Settings the encoder repairs, and the level when it must be raised to hold the\n"
    "pictures, are named on standard error. The exit status is 0 only when every\n"
    "picture was coded; a refused or failed run leaves no file behind.\n";

struct options {
    int width = 0, height = 0;
    int fps = 15, kbps = 384, idr = 300;
    int threads = 0;  // 0: as the settings say
    long frames = -1;
    std::vector<std::string> sets;
    std::string params_file, recon_file, input, output;
    bool help = false;
    bool kbps_given = false;
};

bool parse_int(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_args(int argc, char** argv, options* o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        }
        if (a == "--size" && has_value) {
            const std::string v = argv[++i];
            const size_t x = v.find('x');
            if (x == std::string::npos ||
                !parse_int(v.substr(0, x).c_str(), 1, 1 << 16, &o->width) ||
                !parse_int(v.substr(x + 1).c_str(), 1, 1 << 16, &o->height)) {
                std::fprintf(stderr, "h264enc: bad size \"%s\" (WxH)\n", v.c_str());
                return false;
            }
        } else if (a == "--fps" && has_value) {
            if (!parse_int(argv[++i], 1, 200, &o->fps)) {
                std::fprintf(stderr, "h264enc: bad frame rate \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--kbps" && has_value) {
            if (!parse_int(argv[++i], 1, 2000000, &o->kbps)) {
                std::fprintf(stderr, "h264enc: bad bit rate \"%s\"\n", argv[i]);
                return false;
            }
            o->kbps_given = true;
        } else if (a == "--idr" && has_value) {
            if (!parse_int(argv[++i], 0, 1 << 30, &o->idr)) {
                std::fprintf(stderr, "h264enc: bad IDR period \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--frames" && has_value) {
            int n = 0;
            if (!parse_int(argv[++i], 0, 1 << 30, &n)) {
                std::fprintf(stderr, "h264enc: bad picture count \"%s\"\n", argv[i]);
                return false;
            }
            o->frames = n;
        } else if (a == "--threads" && has_value) {
            if (!parse_int(argv[++i], 1, 32, &o->threads)) {
                std::fprintf(stderr, "h264enc: bad thread count \"%s\" (1 to 32)\n", argv[i]);
                return false;
            }
        } else if (a == "--set" && has_value) {
            o->sets.push_back(argv[++i]);
        } else if (a == "--params" && has_value) {
            o->params_file = argv[++i];
        } else if (a == "--recon" && has_value) {
            o->recon_file = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "h264enc: unknown option \"%s\" (see --help)\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return false;
    }
    if (o->width <= 0) {
        std::fprintf(stderr, "h264enc: --size WxH is required\n");
        return false;
    }
    if (o->width % 2 || o->height % 2) {
        std::fprintf(stderr, "h264enc: bad size %dx%d: width and height must be even\n", o->width,
                     o->height);
        return false;
    }
    o->input = positional[0];
    o->output = positional[1];
    return true;
}

// Writes the cropped reconstruction of pictures in input order.
class recon_writer {
  public:
    recon_writer(FILE* out, int width, int height) : out_(out), width_(width), height_(height) {}
    bool add(int number, const codec_picture* pic) {
        std::vector<uint8_t>& frame = waiting_[number];
        frame.reserve(size_t(width_) * height_ * 3 / 2);
        for (int r = 0; r < height_; ++r)
            frame.insert(frame.end(), pic->y + r * pic->luma_stride,
                         pic->y + r * pic->luma_stride + width_);
        for (const uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < height_ / 2; ++r)
                frame.insert(frame.end(), plane + r * pic->chroma_stride,
                             plane + r * pic->chroma_stride + width_ / 2);
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            const std::vector<uint8_t>& f = waiting_.begin()->second;
            if (std::fwrite(f.data(), 1, f.size(), out_) != f.size()) return false;
            waiting_.erase(waiting_.begin());
            ++next_;
        }
        return true;
    }

  private:
    FILE* out_;
    int width_, height_;
    int next_ = 1;
    std::map<int, std::vector<uint8_t>> waiting_;
};

// Takes the NAL units of every picture that can be coded now.
bool collect(codec_context* enc, FILE* out, recon_writer* recon) {
    for (;;) {
        orvh_coded_slice s{};
        const int r = orvh_enc_get_slice(enc, &s);
        if (r == -8) return true;
        if (r != 0) {
            std::fprintf(stderr, "h264enc: coding failed (%d)\n", r);
            return false;
        }
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (std::fwrite(kStart, 1, 4, out) != 4 ||
            std::fwrite(s.data, 1, size_t(s.length), out) != size_t(s.length)) {
            std::fprintf(stderr, "h264enc: cannot write the stream\n");
            return false;
        }
        if (s.last_in_picture >= 2 && recon) {
            const codec_picture* pic = enc->enc->last_coded;
            if (pic && !recon->add(enc->enc->last_coded_number, pic)) {
                std::fprintf(stderr, "h264enc: cannot write the reconstruction\n");
                return false;
            }
        }
    }
}

// Pictures the encoder has not finished (always 0 without workers, where
// each picture is coded when its units are asked for).
bool pending(codec_context* enc) {
    int32_t count = 0;
    return orvh_enc_get_pending_count(enc, &count) == 0 && count > 0;
}

// The record's text form, key by key.
bool param_text_of(const orvh_enc_params& params, std::map<std::string, std::string>* out) {
    char path[] = "/tmp/h264enc-params-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::fprintf(stderr, "h264enc: cannot create a temporary file\n");
        return false;
    }
    close(fd);
    orvh_enc_write_param_file(&params, path);
    out->clear();
    if (FILE* f = std::fopen(path, "r")) {
        char buf[2048];
        while (std::fgets(buf, sizeof buf, f)) {
            std::string line = buf;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const size_t eq = line.find(" = ");
            if (eq != std::string::npos) (*out)[line.substr(0, eq)] = line.substr(eq + 3);
        }
        std::fclose(f);
    }
    std::remove(path);
    return true;
}

std::string key_of(const std::string& set) { return set.substr(0, set.find_first_of(" =")); }
std::string value_of(const std::string& set) {
    const size_t eq = set.find('=');
    return eq == std::string::npos ? "" : set.substr(eq + 1);
}

// The text form reads a value that is no number as 0: a whole number in
// decimal (with a sign) or in hexadecimal after "0x". 0, or 1 when the text
// is no number, 2 when it is beyond 32 bits.
int parse_setting_int(const std::string& text, int64_t* out) {
    size_t at = 0;
    int base = 10;
    if (text.rfind("0x", 0) == 0) {
        at = 2;
        base = 16;
    } else if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        at = 1;
    }
    if (at == text.size()) return 1;
    for (size_t i = at; i < text.size(); ++i)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(text[i]))
                         : std::isdigit(static_cast<unsigned char>(text[i]))))
            return 1;
    if (text.size() - at > 10) return 2;
    const long long v = std::strtoll(text.c_str() + at, nullptr, base);
    *out = text[0] == '-' ? -v : v;
    if (base == 16) return v <= int64_t{UINT32_MAX} ? 0 : 2;
    return *out >= INT32_MIN && *out <= INT32_MAX ? 0 : 2;
}

// Ranges of the keys whose out-of-range values the encoder's checks leave
// as they are (it repairs the others, and say_repairs names that): their
// meanings, or the bits the parameter sets give the value.
struct key_range {
    const char* key;
    int64_t low, high;
};
constexpr int64_t kNoLimit = INT32_MAX;
const key_range kKeyRanges[] = {
    {"gop.bframes", 0, kNoLimit},  // above 4 the checks cut it
    {"gop.keyframes", 0, kNoLimit},
    {"gop.idr_period", 0, kNoLimit},
    {"rc.type", 0, 3},
    {"rc.qp_modulation", 0, 2},
    {"rd.enable_i", 0, 2},
    {"rd.enable_p", 0, 2},
    {"rd.enable_b", 0, 3},
    {"error_resilience.me_region_height_in_mbs", 0, kNoLimit},
    {"vui.aspect_ratio_idc", 0, 255},
    {"vui.sar_width", 0, 65535},
    {"vui.sar_height", 0, 65535},
    {"vui.video_format", 0, 7},
    {"vui.colour_primaries", 0, 255},
    {"vui.transfer_characteristics", 0, 255},
    {"vui.matrix_coefficients", 0, 255},
    {"vui.chroma_sample_loc_type_top_field", 0, 5},
    {"vui.chroma_sample_loc_type_bottom_field", 0, 5},
    {"vui.max_bytes_per_pic_denom", 0, 16},
    {"vui.max_bits_per_mb_denom", 0, 16},
    {"vui.log2_max_mv_length_horizontal", 0, 16},
    {"vui.log2_max_mv_length_vertical", 0, 16},
    {"vui.num_reorder_frames", 0, 16},
    {"vui.max_dec_frame_buffering", 0, 16},
};

// A value the record can take: a number inside the key's range (the keys
// h264enc takes are the numbers of the record's text form). `from` names
// where the value came from in the messages: "--set " or a parameter file's
// line; `range_key` the key of the text form whose range holds (an alias's).
bool value_fits(const std::string& key, const std::string& text, const std::string& from = "--set ",
                const std::string& range_key = "") {
    const size_t first = text.find_first_not_of(' ');
    const std::string value = first == std::string::npos
                                  ? ""
                                  : text.substr(first, text.find_last_not_of(' ') - first + 1);
    int64_t v = 0;
    const int parsed = parse_setting_int(value, &v);
    if (parsed == 2) {
        std::fprintf(stderr, "h264enc: %s%s=%s is out of range (32 bits)\n", from.c_str(),
                     key.c_str(), value.c_str());
        return false;
    }
    if (parsed != 0) {
        std::fprintf(stderr,
                     "h264enc: %s%s=%s: \"%s\" is not a number (decimal, or hexadecimal "
                     "after 0x)\n",
                     from.c_str(), key.c_str(), value.c_str(), value.c_str());
        return false;
    }
    const std::string& ranged = range_key.empty() ? key : range_key;
    for (const key_range& r : kKeyRanges) {
        if (ranged != r.key || (v >= r.low && v <= r.high)) continue;
        if (r.high == kNoLimit)
            std::fprintf(stderr, "h264enc: %s%s=%s is out of range (%lld or more)\n", from.c_str(),
                         key.c_str(), value.c_str(), static_cast<long long>(r.low));
        else
            std::fprintf(stderr, "h264enc: %s%s=%s is out of range (%lld to %lld)\n", from.c_str(),
                         key.c_str(), value.c_str(), static_cast<long long>(r.low),
                         static_cast<long long>(r.high));
        return false;
    }
    return true;
}

// A value a parameter file gives a key of the record: the line that counts
// (the parser keeps the first line of a key) and where it stands.
struct file_setting {
    std::string key, dumped_as, value, where;  // where: "FILE:LINE: "
    int line;
};

// The integer values of a parameter file, each held to what --set takes,
// named by file and line: the parser reads a value that is no number as 0
// and keeps those of the ranged keys as they are. False when one does not
// fit; *settings the values as the parser takes them.
bool file_values_fit(const std::string& file, std::vector<file_setting>* settings) {
    char** lines = param_read_lines(file.c_str());
    if (lines == nullptr) return false;
    // The file's line of each piece: longer lines arrive in pieces.
    std::vector<int> line_of;
    for (int line = 1, i = 0; lines[i] != nullptr; ++i) {
        line_of.push_back(line);
        const size_t n = std::strlen(lines[i]);
        if (n > 0 && lines[i][n - 1] == '\n') ++line;
    }
    bool ok = true;
    char value[PARAM_LINE_CHARS + 1];
    for (const enc_param_int_key& k : enc_param_int_keys()) {
        for (int i = 0; lines[i] != nullptr; ++i) {
            std::string piece = lines[i];  // matching changes the line
            if (!param_match_line(piece.data(), k.key, value, sizeof value)) continue;
            const std::string where = file + ":" + std::to_string(line_of[size_t(i)]) + ": ";
            if (!value_fits(k.key, value, where, k.dumped_as)) ok = false;
            settings->push_back({k.key, k.dumped_as, value, where, line_of[size_t(i)]});
            break;
        }
    }
    param_free_lines(lines);
    return ok;
}

// The text form starts from the defaults, so the record goes through its own
// text with the --set lines in front, the last given first: the parser keeps
// the first line of a key, and the last --set of a key is the one meant.
bool apply_sets(orvh_enc_params* params, const std::vector<std::string>& sets) {
    std::map<std::string, std::string> own;
    if (!param_text_of(*params, &own)) return false;
    // The parser looks keys up, so a misspelt one would be ignored silently.
    for (const std::string& set : sets) {
        if (set.find('=') == std::string::npos || own.count(key_of(set)) == 0) {
            std::fprintf(stderr, "h264enc: unknown setting \"%s\" (--set key=value)\n",
                         set.c_str());
            return false;
        }
        if (!value_fits(key_of(set), value_of(set))) return false;
    }
    std::vector<std::string> texts(sets.rbegin(), sets.rend());
    for (const auto& [key, value] : own) texts.push_back(key + " = " + value);
    std::vector<std::vector<char>> storage;
    std::vector<char*> lines;
    for (const std::string& t : texts) storage.emplace_back(t.c_str(), t.c_str() + t.size() + 1);
    for (std::vector<char>& l : storage) lines.push_back(l.data());
    lines.push_back(nullptr);
    const orvh_enc_params before = *params;
    orvh_enc_parse_params(params, lines.data());
    // Fields without a key.
    params->width = before.width;
    params->height = before.height;
    params->frame_rate_x10000 = before.frame_rate_x10000;
    return true;
}

// Why `level` cannot hold the stream, or "" when it can.
std::string level_shortfall(const level_demand& d, int32_t level, int32_t profile,
                            const orvh_enc_params& p) {
    const level_limits_row* limits = level_limits(enc_level_row(level, profile));
    char text[320] = "";
    switch (enc_level_fit(d, level, profile)) {
        case LEVEL_FITS:
            break;
        case LEVEL_UNKNOWN:
            std::snprintf(text, sizeof text,
                          "level_idc %d is not an H.264 level for profile_idc %d", level, profile);
            break;
        case LEVEL_FRAME_SIZE:
            std::snprintf(text, sizeof text,
                          "level_idc %d allows %d macroblocks a picture, at most %d a side; "
                          "%dx%d has %lld (%lld x %lld)",
                          level, limits->max_fs, int(std::sqrt(8.0 * limits->max_fs)), p.width,
                          p.height, static_cast<long long>(d.frame_mbs),
                          static_cast<long long>(d.width_mbs),
                          static_cast<long long>(d.height_mbs));
            break;
        case LEVEL_MB_RATE:
            std::snprintf(text, sizeof text,
                          "level_idc %d allows %d macroblocks a second; %dx%d at %g pictures a "
                          "second has %.0f",
                          level, limits->max_mbps, p.width, p.height,
                          double(d.time_scale) / double(d.num_units),
                          double(d.frame_mbs) * double(d.time_scale) / double(d.num_units));
            break;
        case LEVEL_BIT_RATE:
            std::snprintf(text, sizeof text, "level_idc %d allows %d kbit/s; rc.kbps is %d", level,
                          limits->max_br, d.kbps);
            break;
        case LEVEL_DPB:
            std::snprintf(text, sizeof text,
                          "level_idc %d holds %lld reference pictures of %dx%d%s; the stream "
                          "needs %d",
                          level,
                          static_cast<long long>(std::max<int64_t>(
                              enc_level_dpb_frames(d, enc_level_row(level, profile)), 0)),
                          p.width, p.height, d.bframes > 0 ? " beside a B picture" : "", d.refs);
            break;
        case LEVEL_FRAMES_ONLY:
            std::snprintf(
                text, sizeof text,
                "level_idc %d of profile_idc %d allows no field or macroblock-pair coding", level,
                profile);
            break;
    }
    return text;
}

// The level the stream claims must hold it (Table A-1): a level given by
// --set level_idc or fixed by the broadcast preset is refused when it
// cannot, any other is raised to the lowest that can, and refused when none
// can. Checked on the record as the open will see it.
bool settle_level(orvh_enc_params* params, bool level_given) {
    orvh_enc_params probe = *params;
    probe.level_limits_flag = 0;  // the level check would lower me.max_refs
    if (probe.auto_config == 1) enc_auto_config(&probe);
    if (probe.auto_config == 2) enc_preset_arib(&probe);
    if (enc_param_check(&probe) < 0) return true;  // the open names the refusal
    const level_demand d = enc_level_demand(&probe);
    const bool broadcast = probe.arib_flag == 2;  // its parameter sets claim level 1.2
    const int32_t from = broadcast ? 12 : probe.level_idc;
    if (level_given || broadcast) {
        const std::string why = level_shortfall(d, from, probe.profile_idc, probe);
        if (why.empty()) return true;
        std::fprintf(stderr, "h264enc: %s\n", why.c_str());
        return false;
    }
    if (level_shortfall(d, from, probe.profile_idc, probe).empty()) return true;
    const int32_t level = enc_level_choose(d, from, probe.profile_idc);
    if (level < 0) {
        // Above level 5.1 nothing is tried: what the level itself lacks.
        if (from > 51) {
            std::fprintf(stderr, "h264enc: %s\n",
                         level_shortfall(d, from, probe.profile_idc, probe).c_str());
        } else {
            std::fprintf(stderr, "h264enc: no H.264 level holds the stream: %s\n",
                         level_shortfall(d, 51, probe.profile_idc, probe).c_str());
        }
        return false;
    }
    if (level == from) return true;
    std::fprintf(stderr, "h264enc: %s; level_idc %d used\n",
                 level_shortfall(d, from, probe.profile_idc, probe).c_str(), level);
    // The automatic configuration sets a level of its own: applied here, so
    // the open keeps this one.
    if (params->auto_config == 1) {
        enc_auto_config(params);
        params->auto_config = 0;
    }
    params->level_idc = level;
    return true;
}

// Names every setting of `sets`, of the parameter file and the rate of
// --kbps (unless negative) that the encoder's check changed: those it keeps
// as `opened` (the record handed to the open, with its automatic
// configuration applied) has them, and changes in the open. What h264enc
// set itself (the rate of --fps, --threads, the level) is no repair.
void say_repairs(codec_context* enc, orvh_enc_params opened, const std::vector<std::string>& sets,
                 const std::vector<file_setting>& file, int kbps) {
    orvh_enc_params used{};
    std::map<std::string, std::string> text, before;
    if (opened.auto_config == 1) enc_auto_config(&opened);
    if (orvh_enc_get_params(enc, &used) != 0 || !param_text_of(used, &text) ||
        !param_text_of(opened, &before))
        return;
    struct asked_value {
        std::string key, shown, value, from;  // key: of the text form; shown: as given
        int line;                             // in the file; 0 for the options
    };
    // The last --set of a key wins, any wins over the file and --kbps, and of
    // two aliases in the file the one the parser reads later.
    std::vector<asked_value> asked;
    for (auto set = sets.rbegin(); set != sets.rend(); ++set)
        asked.push_back({key_of(*set), key_of(*set), value_of(*set), "", 0});
    for (auto it = file.rbegin(); it != file.rend(); ++it)
        if (!it->dumped_as.empty())
            asked.push_back({it->dumped_as, it->key, it->value, it->where, it->line});
    if (kbps >= 0) asked.push_back({"rc.kbps", "rc.kbps", std::to_string(kbps), "", 0});
    std::set<std::string> said;
    std::vector<std::pair<int, std::string>> repairs;  // the options', then by line
    for (const asked_value& a : asked) {
        const auto found = text.find(a.key), kept = before.find(a.key);
        if (found == text.end() || kept == before.end() || !said.insert(a.key).second) continue;
        const int32_t value = param_parse_int(a.value.c_str());
        if (value == param_parse_int(kept->second.c_str()) &&
            value != param_parse_int(found->second.c_str()))
            repairs.emplace_back(a.line, a.from + a.shown + "=" + a.value +
                                             " is out of range or does not fit; " + a.key + " = " +
                                             found->second + " used");
    }
    std::stable_sort(repairs.begin(), repairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : repairs) std::fprintf(stderr, "h264enc: %s\n", text.c_str());
}

// Why the encoder refused the picture size.
const char* size_refusal(const orvh_enc_params& p) {
    if (p.interlace_mode != 0 && p.height % 4 != 0)
        return "interlaced coding needs a picture height that is a multiple of 4";
    return "picture size out of range (even, 64x64 to 4096x2048)";
}

// A regular input file must hold whole pictures of the size given, and at
// least one; other inputs are judged as they are read.
bool input_fits(FILE* in, const options& o, size_t picture_bytes) {
    if (o.frames == 0) {
        std::fprintf(stderr, "h264enc: no picture to code in %s (--frames 0)\n", o.input.c_str());
        return false;
    }
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const auto size = static_cast<unsigned long long>(st.st_size);
    if (size == 0) {
        std::fprintf(stderr, "h264enc: no picture to code in %s\n", o.input.c_str());
        return false;
    }
    if (size < picture_bytes) {
        std::fprintf(stderr,
                     "h264enc: %s holds %llu bytes, less than one %dx%d picture (%zu bytes); "
                     "is --size right?\n",
                     o.input.c_str(), size, o.width, o.height, picture_bytes);
        return false;
    }
    if (size % picture_bytes != 0) {
        std::fprintf(stderr,
                     "h264enc: %s holds %llu bytes: %llu pictures of %dx%d (%zu bytes each) and "
                     "%llu bytes over; is --size right?\n",
                     o.input.c_str(), size, size / picture_bytes, o.width, o.height, picture_bytes,
                     size % picture_bytes);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_args(argc, argv, &o)) return 2;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    orvh_enc_params params =
        enc_media_pipeline_params(o.width, o.height, 1000 / o.fps, o.kbps * 1000, o.idr);
    std::vector<file_setting> file_settings;
    if (!o.params_file.empty()) {
        if (orvh_enc_read_param_file(&params, o.params_file.c_str()) != 0) {
            std::fprintf(stderr, "h264enc: cannot read %s\n", o.params_file.c_str());
            return 2;
        }
        params.width = o.width;
        params.height = o.height;
        if (!file_values_fit(o.params_file, &file_settings)) return 2;
    }
    // The exact rate: N pictures per second.
    params.gop_time_scale = o.fps * 10000;
    params.gop_num_units = 10000;
    if (!o.recon_file.empty()) params.calc_snr = 1;
    if (o.threads > 0) {
        params.mt_disable = 0;
        params.mt_num_threads = o.threads;
    }
    if (!o.sets.empty() && !apply_sets(&params, o.sets)) return 2;
    bool level_given = false;
    for (const std::string& set : o.sets) level_given = level_given || key_of(set) == "level_idc";
    if (!settle_level(&params, level_given)) return 2;
    codec_context* enc = nullptr;
    const orvh_enc_params handed = params;
    const int opened = orvh_enc_open(&enc, &params);
    if (opened == 3) {
        // Only with level_limits_flag; what it found is not known here.
        std::fprintf(stderr, "h264enc: the settings exceed the limits of level_idc %d\n",
                     params.level_idc);
        orvh_enc_close(enc);
        return 2;
    }
    if (opened != 0) {
        std::fprintf(stderr, "h264enc: the encoder refused the settings (%d)%s%s\n", opened,
                     opened == -7 ? ": " : "", opened == -7 ? size_refusal(params) : "");
        return 1;
    }
    say_repairs(enc, handed, o.sets, file_settings,
                o.params_file.empty() && o.kbps_given ? o.kbps : -1);
    const size_t luma = size_t(o.width) * o.height, chroma = size_t(o.width / 2) * (o.height / 2);
    std::vector<uint8_t> frame(luma + 2 * chroma);
    // The input first: one that cannot be coded leaves nothing behind.
    FILE* in = std::fopen(o.input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "h264enc: cannot open %s\n", o.input.c_str());
        orvh_enc_close(enc);
        return 1;
    }
    if (!input_fits(in, o, frame.size())) {
        std::fclose(in);
        orvh_enc_close(enc);
        return 1;
    }
    // Both files are put in place when every picture is coded, or neither; a
    // device or a pipe given as a file is written as it comes.
    zindrok::pr::staged_file out_stage(o.output, zindrok::pr::new_file_mode(), true),
        recon_stage(o.recon_file, zindrok::pr::new_file_mode(), true);
    FILE* out = out_stage.open();
    FILE* recon_file = o.recon_file.empty() || !out ? nullptr : recon_stage.open();
    if (!out || (!o.recon_file.empty() && !recon_file)) {
        std::fprintf(stderr, "h264enc: cannot write %s: %s\n",
                     !out ? o.output.c_str() : o.recon_file.c_str(),
                     !out ? out_stage.error().c_str() : recon_stage.error().c_str());
        std::fclose(in);
        out_stage.discard();
        recon_stage.discard();
        orvh_enc_close(enc);
        return 1;
    }
    recon_writer recon(recon_file, o.width, o.height);
    bool ok = true;
    long count = 0;
    while (ok && (o.frames < 0 || count < o.frames)) {
        const size_t got = std::fread(frame.data(), 1, frame.size(), in);
        if (got == 0) break;
        if (got != frame.size()) {
            std::fprintf(stderr, "h264enc: picture %ld is short (%zu of %zu bytes)\n", count + 1,
                         got, frame.size());
            ok = false;
            break;
        }
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        // With workers every picture may still be in the encoder's hands:
        // take what is finished and wait for more.
        // A picture can come back between the two calls: ask once more when
        // nothing is in work.
        while (!pic && ok) {
            const bool in_work = pending(enc);
            if (in_work) {
                orvh_enc_wait(enc, 100);
                ok = collect(enc, out, recon_file ? &recon : nullptr);
            }
            pic = orvh_enc_get_free_frame(enc);
            if (!in_work) break;
        }
        if (!pic) {
            std::fprintf(stderr, "h264enc: no free picture\n");
            ok = false;
            break;
        }
        const uint8_t* src = frame.data();
        for (int r = 0; r < o.height; ++r, src += o.width)
            std::memcpy(pic->y + r * pic->luma_stride, src, size_t(o.width));
        for (uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < o.height / 2; ++r, src += o.width / 2)
                std::memcpy(plane + r * pic->chroma_stride, src, size_t(o.width / 2));
        pic->time_a = static_cast<int32_t>(count);
        const int r = orvh_enc_set_frame(enc, pic, nullptr);
        if (r != 0) {
            std::fprintf(stderr, "h264enc: handing in picture %ld failed (%d)\n", count + 1, r);
            ok = false;
            break;
        }
        ++count;
        ok = collect(enc, out, recon_file ? &recon : nullptr);
    }
    if (ok) {
        orvh_enc_set_frame(enc, nullptr, nullptr);
        // Ask before collecting: a picture finishing in between leaves its
        // slices behind otherwise.
        for (;;) {
            const bool in_work = pending(enc);
            ok = collect(enc, out, recon_file ? &recon : nullptr);
            if (!ok || !in_work) break;
            orvh_enc_wait(enc, 100);
        }
    }
    if (ok && std::ferror(in)) {
        std::fprintf(stderr, "h264enc: cannot read %s\n", o.input.c_str());
        ok = false;
    }
    std::fclose(in);
    orvh_enc_close(enc);
    if (ok && count == 0) {
        // An empty stream would pass for a coded one.
        std::fprintf(stderr, "h264enc: no picture to code in %s\n", o.input.c_str());
        ok = false;
    }
    // Both files or neither.
    if (ok && !(out_stage.commit() && recon_stage.commit())) {
        std::fprintf(
            stderr, "h264enc: cannot write %s\n",
            !out_stage.error().empty() ? out_stage.error().c_str() : recon_stage.error().c_str());
        ok = false;
    }
    if (!ok) {
        out_stage.discard();
        recon_stage.discard();
        return 1;
    }
    return 0;
}
