#include "client_app/desktop/drivers/video/capture/win_capturer.h"

#include <QMutexLocker>
#include <cstring>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::video {

namespace {

constexpr uint32_t kFourccBgrSpace = 0x20524742;
// Waited after a camera is stopped, before its callback object goes.
constexpr int64_t kStopSettleMs = 150;

bool isFilteredCamera(const QString& name) {
    static const char* const kPrefixes[] = {"Google Camera Adapter", "Asus virtual Camera",
                                            "Bluetooth Video"};
    for (const char* prefix : kPrefixes)
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
    return false;
}

// Names match when their UTF-8 forms agree in the first 32 bytes.
bool namesMatch(const QString& a, const QString& b) {
    return a.toUtf8().left(32) == b.toUtf8().left(32);
}

}  // namespace

WinCapturer::WinCapturer(bool use_callback) : m_useCallback(use_callback) { construct(); }

WinCapturer::WinCapturer(bool use_callback, std::shared_ptr<vemba::camera::CameraSystem> cameras)
    : m_useCallback(use_callback), m_videoCapture(std::move(cameras)) {
    construct();
}

void WinCapturer::construct() {
    ZK_LOG_DEBUG(vcapture, "WinCapturer(use_callback = %d)", m_useCallback ? 1 : 0);
    videoInput::setVerbose(false);
    QMutexLocker lock(&m_mutex);
    initRgbToYuvTables();
    m_allowedSizes = {{480, 320}, {288, 192}, {240, 160}, {192, 128}};
    auto& settings = vemba_pc::DesktopConfig::instance();
    int id = settings.get_device_id(vemba_pc::DesktopConfig::kVideo, -1);
    QString name = settings.get_device_name(vemba_pc::DesktopConfig::kVideo, QString());
    int count = 0;
    std::vector<Listed> listed = listCameras(&count);
    if (count < 1) return;
    storeListing(listed);
    const CameraEntry* chosen = nullptr;
    int position = 0;
    if (id != -1 && static_cast<unsigned>(id) < m_cameraMap.size()) {
        if (namesMatch(name, m_cameraMap[id].name)) {
            chosen = &m_cameraMap[id];
            position = id;
        }
    } else if (!m_cameraMap.empty()) {
        chosen = &m_cameraMap[0];
    }
    if (chosen == nullptr) return;
    m_deviceIndex = chosen->index;
    m_displayDeviceId = position;
    m_deviceName = chosen->name;
    m_deviceIsReady = true;
}

WinCapturer::~WinCapturer() {
    if (m_capturerState != CAP_IDLE) uninit();
    {
        QMutexLocker lock(&m_mutex);
        // A camera still open here (a refused uninit) stops before its
        // callback object goes.
        dropCallbackAndCamera();
        m_deviceIsReady = false;
    }
}

int32_t WinCapturer::getDriverType() const { return driver::kCapturer; }

std::vector<WinCapturer::Listed> WinCapturer::listCameras(int* cameraCount) {
    std::vector<Listed> listed;
    int count = m_videoCapture.listDevices(false);
    if (cameraCount) *cameraCount = count;
    std::map<QString, int> repeats;
    int position = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* raw = videoInput::getDeviceName(i);
        QString name = raw ? QString::fromUtf16(raw) : QString();
        if (isFilteredCamera(name)) continue;
        auto found = repeats.find(name);
        QString shown = name;
        if (found != repeats.end())
            shown += QString("(%1)").arg(++found->second);
        else
            repeats[name] = 0;
        listed.push_back({position++, {shown, i}});
    }
    return listed;
}

void WinCapturer::storeListing(const std::vector<Listed>& listed) {
    // A shorter listing must not leave a vanished camera selectable.
    m_cameraMap.clear();
    for (const Listed& l : listed) m_cameraMap[l.position] = l.entry;
}

std::pair<unsigned, unsigned> WinCapturer::findAllowedSize(unsigned width, unsigned height) const {
    for (const auto& size : m_allowedSizes)
        if (size.first <= width && size.second <= height) return size;
    return {0, 0};
}

void WinCapturer::dropCallbackAndCamera() {
    if (m_capturerCb) m_capturerCb->setRunning(false);
    if (m_videoCapture.isDeviceSetup(m_deviceIndex)) m_videoCapture.stopDevice(m_deviceIndex);
    m_videoCapture.setCapturerCallback(nullptr);
    m_capturerCb.reset();
}

bool WinCapturer::makeFrame(FrameArray& frame, size_t bytes, bool reuse, const char* failure) {
    if (!frame || !reuse) frame.reset(new (std::nothrow) unsigned char[bytes]);
    if (!frame) {
        ZK_LOG_ERROR(vcapture, "%s", failure);
        return false;
    }
    std::memset(frame.get(), 0, bytes);
    return true;
}

bool WinCapturer::init(const CapturerParams& params) {
    ZK_LOG_DEBUG(vcapture, "init()");
    QMutexLocker lock(&m_mutex);
    if (m_capturerState != CAP_IDLE) {
        ZK_LOG_ERROR(vcapture, "init(): CAP_IDLE != m_capturerState");
        return false;
    }
    ZK_LOG_WARN(vcapture, "*** WinCapturer init: begin");
    if (params.receiver == nullptr) {
        ZK_LOG_ERROR(vcapture, "init(): 0 == params.receiver");
        return false;
    }
    if (!m_deviceIsReady) {
        ZK_LOG_ERROR(vcapture, "init(): !m_deviceIsReady");
        return false;
    }
    if (m_videoCapture.listDevices(false) <= 0) {
        m_deviceIsReady = false;
        ZK_LOG_ERROR(vcapture, "init(): 0 >= m_videoCapture.listDevices()");
        return false;
    }
    // A camera left open while idle (a device switch) is closed first: the
    // library refuses to set up an open camera.
    dropCallbackAndCamera();
    m_frameReceiver = params.receiver;
    m_format = params.format;
    if (params.format == kFourccBgrSpace) m_swapRB = false;
    m_videoCapture.setUseCallback(m_useCallback);
    if (m_useCallback) {
        using namespace std::placeholders;
        m_capturerCb = std::make_unique<WinCapturerCB>(
            &m_callbackFrame, &m_cropFrame, &m_displayFrame, m_swapRB, false, m_frameReceiver,
            [this](FrameArray& s, FrameArray& c, FrameArray& d) { cropRotate0(s, c, d); },
            [this](FrameArray& s, FrameArray& c, FrameArray& d) { cropRotate270(s, c, d); },
            [](int w, int h, const unsigned char* rgb, unsigned char* i420) {
                return rgb24ToI420(w, h, rgb, i420);
            });
        m_videoCapture.setCapturerCallback(m_capturerCb.get());
        if (m_frameInterval != 0)
            m_videoCapture.setFrameRate(m_deviceIndex, static_cast<int>(1000 / m_frameInterval));
    }
    const std::pair<unsigned, unsigned> given{params.width, params.height};
    auto [ws, hs] = findAllowedSize(params.width, params.height);
    if (ws == 0) {
        ZK_LOG_ERROR(vcapture, "init(): maximal allowed size %s is less than minimal available %s.",
                     sizeToString(given).c_str(), sizeToString(m_allowedSizes.back()).c_str());
        dropCallbackAndCamera();
        return false;
    }
    bool opened = ws <= 288 ? m_videoCapture.setupDevice(m_deviceIndex, 352, 288, 0)
                            : m_videoCapture.setupDevice(m_deviceIndex, 640, 480, 0);
    if (!opened) {
        ZK_LOG_ERROR(vcapture, "init(): setupDevice() failed");
        dropCallbackAndCamera();
        return false;
    }
    std::vector<StreamCapsRecord> caps;
    if (m_videoCapture.getStreamCaps(m_deviceIndex, caps)) {
        for (const StreamCapsRecord& cap : caps) {
            ZK_LOG_TRACE(vcapture, "*** WinCapturer getVideoCap  max x %d", cap.maxOutputWidth);
            ZK_LOG_TRACE(vcapture, "*** WinCapturer getVideoCap  max y %d", cap.maxOutputHeight);
            ZK_LOG_TRACE(vcapture, "*** WinCapturer getVideoCap max interval %lld",
                         static_cast<long long>(cap.maxFrameInterval));
            ZK_LOG_TRACE(vcapture, "*** WinCapturer getVideoCap min interval %lld",
                         static_cast<long long>(cap.minFrameInterval));
        }
    }
    int curW = 0, curH = 0;
    int64_t interval = 0;
    if (m_videoCapture.getCurrentFormat(m_deviceIndex, curW, curH, interval))
        ZK_LOG_TRACE(vcapture, "*** WinCapturer frame interval %lld",
                     static_cast<long long>(interval));
    const int previousBytes = m_cameraBytes;
    m_cameraBytes = m_videoCapture.getSize(m_deviceIndex);
    const unsigned wc = static_cast<unsigned>(m_videoCapture.getWidth(m_deviceIndex));
    const unsigned hc = static_cast<unsigned>(m_videoCapture.getHeight(m_deviceIndex));
    if (ws > hc) {
        std::tie(ws, hs) = findAllowedSize(hc, wc);
        if (ws == 0) {
            ZK_LOG_ERROR(vcapture,
                         "init(): camera size %s is too small for minimal available resolution %s.",
                         sizeToString({wc, hc}).c_str(),
                         sizeToString(m_allowedSizes.back()).c_str());
            dropCallbackAndCamera();
            return false;
        }
    }
    unsigned cw = hc, ch = hs * hc / ws;
    if (!(ws == hc || 3 * ws == 2 * hc)) {
        ZK_LOG_WARN(vcapture, "init(): cannot scale %ux%u -> %ux%u, will crop", hc, hs * hc / ws,
                    ws, hs);
        cw = ws;
        ch = hs;
    }
    FrameGeometry geometry{wc, hc, cw, ch, ws, hs};
    // Portrait or narrow cameras: the crop regions would read outside the
    // frame.
    if (!cropFitsCamera(geometry, CropTurn::Rotate0) ||
        !cropFitsCamera(geometry, CropTurn::Rotate90) ||
        static_cast<size_t>(m_cameraBytes) < static_cast<size_t>(wc) * hc * 3) {
        ZK_LOG_ERROR(vcapture, "init(): crop %s does not fit the camera frame %s",
                     sizeToString({cw, ch}).c_str(), sizeToString({wc, hc}).c_str());
        dropCallbackAndCamera();
        return false;
    }
    ZK_LOG_DEBUG(vcapture, "init(): maximalSize: %s frame: %ux%u crop: %ux%u encode: %ux%u",
                 sizeToString(given).c_str(), wc, hc, cw, ch, ws, hs);
    const bool sameEncodeSize = m_geometry.encodeWidth == ws && m_geometry.encodeHeight == hs;
    const size_t displayBytes = static_cast<size_t>(ws) * hs * 3;
    if (!makeFrame(m_displayFrame, displayBytes, sameEncodeSize,
                   "init(): m_displayFrame.get() == 0") ||
        !makeFrame(m_localDisplayFrame, displayBytes, sameEncodeSize,
                   "init(): m_localDisplayFrame.get() == 0")) {
        dropCallbackAndCamera();
        return false;
    }
    if (cw == ws && ch == hs) {
        ZK_LOG_TRACE(vcapture, "Do not scale");
        m_cropFrame = m_displayFrame;
        m_localCropFrame = m_localDisplayFrame;
    } else {
        ZK_LOG_TRACE(vcapture, "Do scale");
        const size_t cropBytes = static_cast<size_t>(cw) * ch * 3;
        m_cropFrame.reset();
        m_localCropFrame.reset();
        if (!makeFrame(m_cropFrame, cropBytes, false, "init(): m_cropFrame.get() == 0") ||
            !makeFrame(m_localCropFrame, cropBytes, false, "init(): m_localCropFrame.get() == 0")) {
            dropCallbackAndCamera();
            return false;
        }
    }
    m_geometry = geometry;
    if (m_useCallback && m_capturerCb) {
        if (!makeFrame(m_callbackFrame, static_cast<size_t>(m_cameraBytes),
                       previousBytes == m_cameraBytes, "init(): m_callbackFrame.get() == 0")) {
            dropCallbackAndCamera();
            return false;
        }
        {
            std::lock_guard<std::mutex> latest(m_latestMutex);
            if (!makeFrame(m_latestFrame, static_cast<size_t>(m_cameraBytes),
                           previousBytes == m_cameraBytes, "init(): m_callbackFrame.get() == 0")) {
                dropCallbackAndCamera();
                return false;
            }
        }
        m_capturerCb->setLatestFrame(&m_latestFrame, &m_latestMutex,
                                     static_cast<size_t>(m_cameraBytes));
        m_capturerCb->setTransposeCrop(m_rotation % 180 == 0);
        m_capturerCb->setEncodeSize(static_cast<int>(ws), static_cast<int>(hs));
    }
    ZK_LOG_TRACE(vcapture, "*** WinCapturer init: end");
    m_capturerState = CAP_INITED;
    return true;
}

void WinCapturer::getFrameInfo(FrameInfo* info) {
    QMutexLocker lock(&m_mutex);
    if (!m_deviceIsReady) {
        ZK_LOG_ERROR(vcapture, "getFrameInfo(): !m_deviceIsReady");
        return;
    }
    if (info == nullptr) {
        ZK_LOG_ERROR(vcapture, "getFrameInfo(): 0 == frame");
        return;
    }
    if (m_frameReceiver == nullptr) {
        ZK_LOG_ERROR(vcapture, "getFrameInfo(): 0 == m_frameReceiver");
        return;
    }
    *info = {m_geometry.encodeWidth, m_geometry.encodeHeight, m_format, m_geometry.encodeWidth * 3};
}

void WinCapturer::setFrameInterval(unsigned milliseconds) {
    QMutexLocker lock(&m_mutex);
    ZK_LOG_TRACE(vcapture, "setFrameInterval(%u)", milliseconds);
    if (milliseconds == 0) {
        ZK_LOG_ERROR(vcapture, "setFrameInterval(): 0 == ms");
        return;
    }
    m_frameInterval = milliseconds;
    m_videoCapture.setFrameRate(m_deviceIndex, static_cast<int>(1000 / milliseconds));
    int w = 0, h = 0;
    int64_t interval = 0;
    if (m_videoCapture.getCurrentFormat(m_deviceIndex, w, h, interval))
        ZK_LOG_TRACE(vcapture, "*** WinCapturer frame interval %lld",
                     static_cast<long long>(interval));
}

bool WinCapturer::start() {
    QMutexLocker lock(&m_mutex);
    if (!m_deviceIsReady) {
        ZK_LOG_ERROR(vcapture, "start(): !m_deviceIsReady");
        return false;
    }
    if (m_capturerState != CAP_INITED) {
        ZK_LOG_ERROR(vcapture, "start(): CAP_INITED != m_capturerState");
        return false;
    }
    if (m_frameReceiver == nullptr) {
        ZK_LOG_ERROR(vcapture, "start(): 0 == m_frameReceiver");
        return false;
    }
    if (m_useCallback && m_capturerCb) m_capturerCb->setRunning(true);
    m_capturerState = CAP_STARTED;
    return true;
}

void WinCapturer::stop() {
    QMutexLocker lock(&m_mutex);
    if (m_capturerState == CAP_STARTED && m_useCallback && m_capturerCb)
        m_capturerCb->setRunning(false);  // even when the ready flag was cleared
    if (!m_deviceIsReady) {
        ZK_LOG_ERROR(vcapture, "stop(): !m_deviceIsReady");
        return;
    }
    if (m_capturerState != CAP_STARTED) {
        ZK_LOG_ERROR(vcapture, "stop(): CAP_STARTED != m_capturerState");
        return;
    }
    m_capturerState = CAP_STOPPED;
}

void WinCapturer::uninit() {
    QMutexLocker lock(&m_mutex);
    if (!m_deviceIsReady) {
        // The camera stops even so: no frame may reach a receiver that the
        // pipeline is about to release.
        if (m_capturerState != CAP_IDLE) {
            if (m_capturerCb) m_capturerCb->setRunning(false);
            if (m_videoCapture.isDeviceSetup(m_deviceIndex))
                m_videoCapture.stopDevice(m_deviceIndex);
        }
        ZK_LOG_ERROR(vcapture, "uninit(): !m_deviceIsReady");
        return;
    }
    if (m_capturerState == CAP_IDLE) {
        ZK_LOG_ERROR(vcapture, "uninit(): CAP_IDLE == m_capturerState");
        return;
    }
    if (m_capturerState == CAP_STARTED && m_useCallback && m_capturerCb)
        m_capturerCb->setRunning(false);
    if (m_videoCapture.isDeviceSetup(m_deviceIndex)) {
        m_videoCapture.stopDevice(m_deviceIndex);
        pr::thread::sleep(kStopSettleMs);
    }
    if (m_frameReceiver == nullptr) {
        ZK_LOG_ERROR(vcapture, "uninit(): 0 == m_frameReceiver");
        return;
    }
    m_frameReceiver = nullptr;
    if (m_useCallback && m_capturerCb) {
        m_videoCapture.setCapturerCallback(nullptr);
        m_capturerCb.reset();
    }
    m_capturerState = CAP_IDLE;
}

bool WinCapturer::select_device(unsigned display_device_id, const QString& device_name) {
    ZK_LOG_DEBUG(vcapture, "select_device(): %s", device_name.toUtf8().constData());
    QMutexLocker lock(&m_mutex);
    if (m_capturerState != CAP_IDLE) {
        ZK_LOG_ERROR(vcapture, "select_device(): CAP_IDLE != m_capturerState");
        return false;
    }
    if (display_device_id >= m_cameraMap.size()) {
        ZK_LOG_ERROR(vcapture, "select_device(): display_device_id >= m_cameraMap.size()");
        return false;
    }
    const CameraEntry entry = m_cameraMap[static_cast<int>(display_device_id)];
    if (!namesMatch(device_name, entry.name)) {
        ZK_LOG_ERROR(vcapture, "select_device(): device_name not found");
        return false;
    }
    if (m_videoCapture.isDeviceSetup(m_deviceIndex) && entry.index != m_deviceIndex) {
        m_videoCapture.stopDevice(m_deviceIndex);
        if (!m_videoCapture.setupDevice(entry.index, 640, 480, 0)) {
            if (m_videoCapture.setupDevice(m_deviceIndex, 640, 480, 0)) {
                ZK_LOG_ERROR(vcapture, "select_device(): setupDevice failed");
            } else if (m_frameReceiver == nullptr) {
                ZK_LOG_ERROR(vcapture, "select_device(): 0 == m_frameReceiver");
            } else {
                m_frameReceiver = nullptr;
                ZK_LOG_ERROR(vcapture, "select_device(): setupDevice failed");
            }
            return false;
        }
    }
    m_displayDeviceId = static_cast<int>(display_device_id);
    m_deviceIndex = entry.index;
    m_deviceName = entry.name;
    m_deviceIsReady = true;
    return true;
}

bool WinCapturer::get_device_list(std::vector<QString>& out) {
    int count = 0;
    std::vector<Listed> listed = listCameras(&count);
    if (count < 1) {
        m_deviceIsReady = false;
        ZK_LOG_ERROR(vcapture, "get_device_list(): camera_count == 0");
        return false;
    }
    storeListing(listed);
    for (const Listed& l : listed) out.push_back(l.entry.name);
    return true;
}

bool WinCapturer::current_device(int& display_id, QString& name) {
    int count = 0;
    std::vector<Listed> listed = listCameras(&count);
    if (count <= 0) {
        m_deviceIsReady = false;
        ZK_LOG_ERROR(vcapture, "current_device(): 0 >= camera_count");
        return false;
    }
    if (!m_deviceIsReady) storeListing(listed);
    if (m_cameraMap.empty()) {
        ZK_LOG_ERROR(vcapture, "current_device(): camera count after name filtering == 0");
        return false;
    }
    if (!m_deviceIsReady) {
        const CameraEntry& first = m_cameraMap.begin()->second;
        m_deviceIndex = first.index;
        m_displayDeviceId = 0;
        m_deviceName = first.name;
        m_deviceIsReady = true;
        display_id = 0;
        name = first.name;
        return true;
    }
    for (const auto& [key, entry] : m_cameraMap) {
        if (entry.index == m_deviceIndex) {
            m_displayDeviceId = key;
            m_deviceName = entry.name;
            display_id = key;
            name = entry.name;
            return true;
        }
    }
    m_deviceIsReady = false;
    ZK_LOG_ERROR(vcapture, "current_device(): no current camera!");
    return false;
}

bool WinCapturer::deviceIsReady() {
    QMutexLocker lock(&m_mutex);
    int count = 0;
    std::vector<Listed> listed = listCameras(&count);
    if (count <= 0) {
        m_deviceIsReady = false;
        ZK_LOG_ERROR(vcapture, "deviceIsReady(): camera_count == 0");
        return false;
    }
    for (const Listed& l : listed) {
        if (l.entry.index != m_deviceIndex) continue;
        if (l.position != m_displayDeviceId) {
            m_deviceIsReady = false;
            ZK_LOG_ERROR(vcapture, "deviceIsReady(): camera device id inconsistent");
            return false;
        }
        if (!namesMatch(l.entry.name, m_deviceName)) {
            m_deviceIsReady = false;
            ZK_LOG_ERROR(vcapture, "deviceIsReady(): camera device name inconsistent");
            return false;
        }
    }
    if (listed.empty()) {
        m_deviceIsReady = false;
        ZK_LOG_ERROR(vcapture, "deviceIsReady(): no camera after name filtering");
        return false;
    }
    return m_deviceIsReady;
}

void WinCapturer::setRotation(int degrees) {
    m_rotation = degrees % 360;
    if (m_useCallback && m_capturerCb) m_capturerCb->setTransposeCrop(degrees % 180 == 0);
}

bool WinCapturer::transposesCrop() const { return m_capturerCb && m_capturerCb->transposeCrop(); }

void WinCapturer::cropTransform(CropTurn turn, FrameArray& source, FrameArray& crop,
                                FrameArray& display) {
    cropTurn(turn, m_geometry, source.get(), crop.get());
    if (crop.get() != display.get())
        downscale3to2(static_cast<int>(m_geometry.cropWidth),
                      static_cast<int>(m_geometry.cropHeight), crop.get(), m_geometry.encodeWidth,
                      m_geometry.encodeHeight, display.get());
}

void WinCapturer::cropRotate0(FrameArray& s, FrameArray& c, FrameArray& d) {
    cropTransform(CropTurn::Rotate0, s, c, d);
}
void WinCapturer::cropRotate90(FrameArray& s, FrameArray& c, FrameArray& d) {
    cropTransform(CropTurn::Rotate90, s, c, d);
}
void WinCapturer::cropRotate180(FrameArray& s, FrameArray& c, FrameArray& d) {
    cropTransform(CropTurn::Rotate180, s, c, d);
}
void WinCapturer::cropRotate270(FrameArray& s, FrameArray& c, FrameArray& d) {
    cropTransform(CropTurn::Rotate270, s, c, d);
}

bool WinCapturer::getLocalDisplayFrame(FrameArray& out) {
    QMutexLocker lock(&m_mutex);
    // A released capturer has no picture of its own: the last one it kept is
    // stale, and its size is no longer known.
    if (!m_deviceIsReady || !m_localDisplayFrame || m_capturerState == CAP_IDLE) return false;
    // The preview composes from the last frame the encoder path finished
    // with, never from the buffer the camera is writing.
    std::lock_guard<std::mutex> latest(m_latestMutex);
    if (m_useCallback && m_latestFrame) {
        switch (m_rotation) {
            case 0:
                cropRotate0(m_latestFrame, m_localCropFrame, m_localDisplayFrame);
                flipRows(m_geometry.encodeWidth, m_geometry.encodeHeight,
                         m_localDisplayFrame.get());
                break;
            case 90:
                cropRotate90(m_latestFrame, m_localCropFrame, m_localDisplayFrame);
                break;
            case 180:
                cropRotate180(m_latestFrame, m_localCropFrame, m_localDisplayFrame);
                flipRows(m_geometry.encodeWidth, m_geometry.encodeHeight,
                         m_localDisplayFrame.get());
                break;
            case 270:
                cropRotate270(m_latestFrame, m_localCropFrame, m_localDisplayFrame);
                break;
            default:
                break;  // the image stays as last composed
        }
    }
    out = m_localDisplayFrame;
    return true;
}

}  // namespace zindrok::video
