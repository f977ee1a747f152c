#pragma once

// Status numbers of the media layer and of the code that plugs into it. The
// system logs and compares them, so the values are fixed: 0 is success.

namespace stack::media {

constexpr int kOk = 0;
constexpr int kUnknown = 70001;
constexpr int kInvalid = 70004;  // a missing or invalid argument
constexpr int kNoMemory = 70007;
constexpr int kNotFound = 70006;    // no such codec
constexpr int kBusy = 70011;        // the subsystem already has a device factory
constexpr int kNotReady = 70013;    // the audio subsystem is not initialised
constexpr int kBadPacket = 220001;  // a malformed RTP or RTCP packet
constexpr int kCodecFailed = 220002;
constexpr int kInvalidDevice = 420004;      // no device with that index
constexpr int kInvalidCapability = 420008;  // the device does not offer that capability

}  // namespace stack::media
