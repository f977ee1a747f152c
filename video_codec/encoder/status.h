// Status codes of the H.264 encoder interface. 0 is success, 3 a warning that
// leaves the encoder usable, every failure is negative.
#pragma once

// Part of the interface, like the orvh_ functions, so outside the codec's
// internal namespace.
enum enc_status_code : int {
    ENC_OK = 0,
    ENC_LEVEL_EXCEEDED = 3,     // settings exceed the limits of their level
    ENC_ERR_QUEUE_FULL = -1,    // 32 pictures waiting / no rate control
    ENC_ERR_NO_MEMORY = -2,     // out of memory / packet buffer too small
    ENC_ERR_BAD_ARGUMENT = -3,  // missing handle, record or payload; SEI refused
    ENC_ERR_PICTURE_SIZE = -7,  // picture size out of range
    ENC_ERR_NOTHING_TO_OUTPUT = -8,
    ENC_ERR_PARAM_FILE = -9,    // the parameter file cannot be read
    ENC_ERR_PACKET_MODE = -26,  // packetisation mode 2
};
