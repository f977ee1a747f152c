// The numbers the service and the peer hand over as text: the call's audio
// settings and the agreed video codec choices. Properties:
//   - a setting read is the number its text spells, within the reader's
//     range; any other text gives the default and a logged warning;
//   - the codec choices are one of the known commands with their capture
//     size, the low-resolution default for a text that is no known command.
//
// Input: pieces split at 0xFF: "videoenc", "videodec", "dynamic_idr", then
// texts read as numbers in each range of the table below in turn.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/negotiation_params.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::init::DynamicCfg;
using zindrok::video::NegotiationParams;

struct Range {
    int32_t min, max, def;
};
// The ranges the readers use (any number; echo tails; amplification; sample
// levels; option bits).
constexpr Range kRanges[] = {
    {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0},
    {1, 2000, 500},
    {0, 1000, 100},
    {0, 32767, 10000},
    {0, std::numeric_limits<int32_t>::max(), 0},
};

// The number a text spells in plain decimal, when it is one in the range.
bool Spells(const std::string& text, const Range& range, int32_t* value) {
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at == text.size()) return false;
    int64_t number = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        // Leading zeros are allowed, so the length says nothing: stop growing
        // once past every range.
        number = std::min<int64_t>(number * 10 + (text[at] - '0'), int64_t{1} << 40);
    }
    if (text[0] == '-') number = -number;
    if (number < range.min || number > range.max) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

void CheckSetting(const std::string& text, const Range& range) {
    const size_t warnings = fuzz::WarningsLogged();
    const int32_t read =
        DynamicCfg::decimal_setting("fuzzed", text, range.min, range.max, range.def);
    int32_t spelled = 0;
    if (Spells(text, range, &spelled)) {
        FUZZ_CHECK(read == spelled, "\"" + text + "\" read as " + std::to_string(read));
        FUZZ_CHECK(fuzz::WarningsLogged() == warnings, "a warning for \"" + text + "\"");
    } else {
        FUZZ_CHECK(read == range.def, "\"" + text + "\" read as " + std::to_string(read));
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings, "no warning for \"" + text + "\"");
    }
}

// The command a capability text names (0, 1 or 2), or -1 for none.
int32_t KnownCommand(const std::string& text) {
    int32_t command = -1;
    if (!Spells(text, {NegotiationParams::kSoftwareLowRes, NegotiationParams::kSoftwareHighRes, 0},
                &command))
        return -1;
    return command;
}

void CheckCodecChoices(const std::string& encoder, const std::string& decoder,
                       const std::string& dynamic_idr) {
    DynamicCfg* store = DynamicCfg::getInstance();
    store->clear_extended_cfg();
    // Capability values are lists: the store keeps the pieces between commas,
    // and the readers the first.
    store->set_cfg_attr("videoenc", encoder, DynamicCfg::kExtendedCallee);
    store->set_cfg_attr("videodec", decoder, DynamicCfg::kExtendedCallee);
    store->set_cfg_attr("dynamic_idr", dynamic_idr, DynamicCfg::kExtendedCallee);
    store->set_exchange_state(DynamicCfg::kExtendedSettled);
    std::string first_encoder, first_decoder;
    const bool has_encoder = store->get_extended_cfg_attr("videoenc", first_encoder);
    const bool has_decoder = store->get_extended_cfg_attr("videodec", first_decoder);

    NegotiationParams params;
    FUZZ_CHECK(params.readEncoderConfig(), "a settled exchange not read");
    const int32_t encoder_command = has_encoder ? KnownCommand(first_encoder) : -1;
    const int32_t expected =
        encoder_command < 0 ? NegotiationParams::kSoftwareLowRes : encoder_command;
    FUZZ_CHECK(params.encoderCommand() == expected, "encoder \"" + first_encoder + "\" read as " +
                                                        std::to_string(params.encoderCommand()));
    const int32_t width = expected == NegotiationParams::kHardware          ? 384
                          : expected == NegotiationParams::kSoftwareHighRes ? 480
                                                                            : 192;
    FUZZ_CHECK(params.width() == width && params.height() == width * 2 / 3, "capture size");
    const uint32_t period = params.idrPeriod();
    FUZZ_CHECK(period == 10 || period == 30 || period == 65535, "IDR period");

    FUZZ_CHECK(params.readDecoderConfig() == has_decoder, "decoder choice presence");
    const int32_t decoder_command = has_decoder ? KnownCommand(first_decoder) : -1;
    FUZZ_CHECK(
        params.decoderCommand() ==
            (decoder_command < 0 ? NegotiationParams::kSoftwareLowRes : decoder_command),
        "decoder \"" + first_decoder + "\" read as " + std::to_string(params.decoderCommand()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    auto piece = [&](size_t i) {
        return i < pieces.size() ? std::string(pieces[i]) : std::string();
    };
    CheckCodecChoices(piece(0), piece(1), piece(2));
    for (size_t i = 3; i < pieces.size(); ++i)
        CheckSetting(piece(i), kRanges[(i - 3) % std::size(kRanges)]);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    DynamicCfg::init();
    return 0;
}
