#include "video_codec/encoder/encoder.h"

#include <cstring>

#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/params.h"
#include "video_codec/encoder/status.h"

// A missing record is refused (-3) rather than written through.

void orvh_enc_default_params(orvh_enc_params* params) {
    if (params != nullptr) enc_param_defaults(params);
}

int orvh_enc_preset_baseline(orvh_enc_params* params) {
    return params != nullptr ? enc_preset_baseline(params) : ENC_ERR_BAD_ARGUMENT;
}

int orvh_enc_preset_main(orvh_enc_params* params) {
    return params != nullptr ? enc_preset_main(params) : ENC_ERR_BAD_ARGUMENT;
}

int orvh_enc_read_param_file(orvh_enc_params* params, const char* path) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    return enc_param_read_file(params, path) == 0 ? ENC_OK : ENC_ERR_PARAM_FILE;
}

int orvh_enc_parse_params(orvh_enc_params* params, char** lines) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    enc_param_parse(params, lines);
    return ENC_OK;
}

int orvh_enc_write_param_file(const orvh_enc_params* params, const char* path) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    orvh_enc_params copy = *params;
    copy.dump_enabled = 1;
    copy.dump_path[0] = '\0';
    if (path != nullptr) std::strncat(copy.dump_path, path, sizeof(copy.dump_path) - 1);
    enc_param_dump(&copy);
    return ENC_OK;
}
