// The log modules. A component names its module by id (zindrok::log::mod::x);
// configuration strings name it by its name, matched exactly and with case.
#pragma once

// clang-format off
// X(name) for every module, in id order (0 to 95).
#define ZK_LOG_MODULES(X) \
    X(acapture) X(aplay) X(audiomode) X(soundeff)  /* 0-3 */ \
    X(aroute) X(AudioUnitWrapper) X(android) X(avi)  /* 4-7 */ \
    X(contacts) X(circ) X(FrameAllocator) X(FramePresenter)  /* 8-11 */ \
    X(H264Encoder) X(H264Decoder) X(init) X(iphone)  /* 12-15 */ \
    X(jingle) X(JitterBuffer) X(local_storage) X(logA)  /* 16-19 */ \
    X(logB) X(logInternal) X(messaging) X(HandleTable)  /* 20-23 */ \
    X(network) X(p2p) X(PacketDrop) X(pipeline)  /* 24-27 */ \
    X(pj) X(pr) X(thread_prio) X(protobuf)  /* 28-31 */ \
    X(python_bindings) X(python_client) X(python_system) X(qosctrl)  /* 32-35 */ \
    X(xmitter) X(Renderer) X(rtp2h264) X(rtp2tiff)  /* 36-39 */ \
    X(RTPDepacketizer) X(RTPPacket) X(RTPPacketizer) X(rtpplay)  /* 40-43 */ \
    X(RTSPServer) X(s1) X(testing) X(testing_client)  /* 44-47 */ \
    X(testing_server) X(testing_notice) X(test) X(thread_pool)  /* 48-51 */ \
    X(tiff) X(two_way_view) X(vcapture) X(VideoCapture)  /* 52-55 */ \
    X(VideoCaptureData) X(engine_capture) X(engine_render) X(camera_mgr)  /* 56-59 */ \
    X(VideoPlayPipeline) X(udp_sender) X(video_pipeline) X(video_pipeline_capture)  /* 60-63 */ \
    X(video_pipeline_render) X(vplay) X(audio_pipeline) X(BufferChain)  /* 64-67 */ \
    X(profile_encoder) X(profile_packetizer) X(profile_rotation) X(VideoRateController)  /* 68-71 */ \
    X(LowBandwidthTrigger) X(VideoBitRate) X(util) X(phone_formatter)  /* 72-75 */ \
    X(ScreenManager) X(vemba_push) X(win_engine) X(win_ui)  /* 76-79 */ \
    X(h264_capture) X(state_machine) X(call_state) X(dynamic_cfg)  /* 80-83 */ \
    X(win_phone) X(h264_renderer) X(h264InDump) X(h264OutDump)  /* 84-87 */ \
    X(connectivity) X(force_idr) X(audioInDump) X(audioOutDump)  /* 88-91 */ \
    X(audioAGCDump) X(audioNSDump) X(audioInCodedDump) X(audioOutCodedDump)  /* 92-95 */
// clang-format on

namespace zindrok::log {

namespace mod {
#define ZK_LOG_MODULE_ID(name) name,
enum id : int { ZK_LOG_MODULES(ZK_LOG_MODULE_ID) count };
#undef ZK_LOG_MODULE_ID
}  // namespace mod

inline constexpr int kModuleCount = mod::count;
static_assert(kModuleCount == 96, "the module table has 96 entries");
static_assert(mod::init == 14 && mod::jingle == 16 && mod::local_storage == 18 &&
              mod::logInternal == 21 && mod::messaging == 22 && mod::HandleTable == 23 &&
              mod::pj == 28 && mod::pr == 29);

// The module's name, or nullptr for an id out of range.
const char* moduleName(int module);

}  // namespace zindrok::log
