// The desktop camera (driver type 1): lists the cameras through the capture
// library, keeps the user's choice, opens the chosen camera at a size derived
// from the encoder's largest frame and, once started, hands every frame to
// the encoder's frame ring through its callback object.
//
// Threads: the pipeline's operations and the page operations on their own
// threads, serialised by the driver's mutex where noted; frames arrive on the
// camera's streaming thread, which never takes that mutex.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "client_app/desktop/drivers/video/capture/frame_conversion.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input.h"
#include "client_app/desktop/drivers/video/capture/win_capturer_cb.h"
#include "client_core/common/driver/capturer.h"

namespace zindrok::video {

enum CapturerState { CAP_IDLE = 0, CAP_INITED = 1, CAP_STARTED = 2, CAP_STOPPED = 3 };

struct CameraEntry {
    QString name;
    int index = 0;  // capture-library device index
};

class WinCapturer : public QObject, public Capturer {
  public:
    explicit WinCapturer(bool use_callback);
    // Over the given cameras (tests).
    WinCapturer(bool use_callback, std::shared_ptr<vemba::camera::CameraSystem> cameras);
    ~WinCapturer() override;

    int32_t getDriverType() const override;
    bool init(const CapturerParams& params) override;
    void getFrameInfo(FrameInfo* info) override;
    void setFrameInterval(unsigned milliseconds) override;
    bool start() override;
    void stop() override;
    void uninit() override;

    bool select_device(unsigned display_device_id, const QString& device_name);
    bool get_device_list(std::vector<QString>& out);
    bool current_device(int& display_id, QString& name);
    bool deviceIsReady();
    void setRotation(int degrees);
    // The preview (GUI thread): ws x hs RGB24, top row first, mirrored.
    bool getLocalDisplayFrame(FrameArray& out);

    // Crop-and-turn from the camera frame into `crop`, then the 3:2
    // downscale into `display` when they are different arrays.
    void cropRotate0(FrameArray& source, FrameArray& crop, FrameArray& display);
    void cropRotate90(FrameArray& source, FrameArray& crop, FrameArray& display);
    void cropRotate180(FrameArray& source, FrameArray& crop, FrameArray& display);
    void cropRotate270(FrameArray& source, FrameArray& crop, FrameArray& display);

    int rotation() const { return m_rotation; }
    int state() const { return m_capturerState; }
    // Camera, crop and encode sizes of the last successful init.
    FrameGeometry geometry() const { return m_geometry; }
    // True when the encoder path takes the transposing transform.
    bool transposesCrop() const;

  private:
    struct Listed {
        int position;
        CameraEntry entry;
    };
    void construct();
    std::vector<Listed> listCameras(int* cameraCount);
    void storeListing(const std::vector<Listed>& listed);
    std::pair<unsigned, unsigned> findAllowedSize(unsigned width, unsigned height) const;
    // Detaches and deletes the callback object and closes the camera.
    void dropCallbackAndCamera();
    void cropTransform(CropTurn turn, FrameArray& source, FrameArray& crop, FrameArray& display);
    bool makeFrame(FrameArray& frame, size_t bytes, bool reuse, const char* failure);

    int m_capturerState = CAP_IDLE;
    int m_rotation = 0;
    unsigned m_frameInterval = 41;
    FrameReceiver* m_frameReceiver = nullptr;
    uint32_t m_format = 0;
    int m_deviceIndex = 0;
    int m_displayDeviceId = 0;
    QString m_deviceName;
    bool m_swapRB = true;
    int m_cameraBytes = 0;
    bool m_deviceIsReady = false;
    bool m_useCallback;
    std::unique_ptr<WinCapturerCB> m_capturerCb;
    FrameArray m_cropFrame, m_displayFrame, m_localCropFrame, m_localDisplayFrame, m_callbackFrame;
    // A copy of the last camera frame converted, for the preview.
    std::mutex m_latestMutex;
    FrameArray m_latestFrame;
    FrameGeometry m_geometry;
    std::vector<std::pair<unsigned, unsigned>> m_allowedSizes;
    std::map<int, CameraEntry> m_cameraMap;
    QMutex m_mutex;
    videoInput m_videoCapture;
};

}  // namespace zindrok::video
