#include "client_app/desktop/drivers/video/capture/videoinput/video_input.h"

#include <cstdlib>

#include "client_app/desktop/drivers/video/capture/videoinput/media_subtypes.h"
#include "client_base/log/vemba_log.h"
#include "platform/camera/system/camera_system.h"

namespace zindrok::video {

namespace {

constexpr double kLibraryVersion = 0.1995;

using vemba::camera::Capability;
using vemba::camera::Format;
using vemba::camera::FourCC;

// The value of low, low + step, ... up to high nearest to `wanted` (the lower
// one of two equally near), and whether it is `wanted` itself.
int64_t closestInSteps(int64_t wanted, int64_t low, int64_t high, int64_t step, bool* exact) {
    int64_t last = low + (high - low) / step * step;
    int64_t value;
    if (wanted <= low) {
        value = low;
    } else if (wanted >= last) {
        value = last;
    } else {
        int64_t below = low + (wanted - low) / step * step;
        int64_t above = below + step;
        value = (wanted - below) <= (above - wanted) ? below : above;
    }
    *exact = value == wanted;
    return value;
}

int64_t clampInterval(int64_t interval, const Capability& cap) {
    if (interval < cap.min_interval) return cap.min_interval;
    if (interval > cap.max_interval) return cap.max_interval;
    return interval;
}

}  // namespace

videoInput::videoInput() : videoInput(vemba::camera::make_camera_system()) {}

videoInput::videoInput(std::shared_ptr<vemba::camera::CameraSystem> cameras)
    : cameras_(std::move(cameras)) {
    comInit();
    for (auto& record : VDList) record = std::make_unique<videoInputDevice>();
    viVerbose("\n***** VIDEOINPUT LIBRARY - %2.04f *****\n\n", kLibraryVersion);
}

videoInput::~videoInput() {
    for (auto& record : VDList) {
        record->teardown();
        record.reset();
    }
    comUnInit();
}

void videoInput::setVerbose(bool verbose) { setLibraryVerbose(verbose); }

int videoInput::listDevices(bool silent) {
    comInit();
    if (!silent) viPrint("\nVIDEOINPUT SPY MODE!\n\n");
    std::vector<vemba::camera::DeviceInfo> devices = cameras_->list();
    if (!silent) viPrint("SETUP: Looking For Capture Devices\n");
    int count = 0;
    for (const vemba::camera::DeviceInfo& device : devices) {
        if (count == kVideoInputMaxDevices) {
            ZK_LOG_WARN(vcapture, "%zu cameras found; only the first %d are listed", devices.size(),
                        kVideoInputMaxDevices);
            break;
        }
        const std::string& name = device.name          ? *device.name
                                  : device.description ? *device.description
                                                       : std::string();
        char16_t* entry = deviceNameEntry(count);
        utf8ToUtf16(name, entry, kListedNameMaxUnits);
        if (!silent) viPrint("SETUP: %i) %s \n", count, utf16ToUtf8(entry).c_str());
        ++count;
    }
    if (!silent) viPrint("SETUP: %i Device(s) found\n\n", count);
    comUnInit();
    return count;
}

const char16_t* videoInput::getDeviceName(int slot) { return deviceNameEntry(slot); }

void videoInput::setUseCallback(bool useCallback) {
    if (callbackSetCount == 0) {
        bCallback = useCallback;
        callbackSetCount = 1;
    } else {
        viPrint("ERROR: setUseCallback can only be called before setup\n");
    }
}

void videoInput::setCapturerCallback(CapturerCB* callback) {
    if (bCallback) m_capturer_cb = callback;
}

bool videoInput::setupDevice(int slot, int width, int height, int connection) {
    return setup(slot, width, height, connection, false);
}

bool videoInput::slotReady(int slot) const {
    return slot >= 0 && slot < devicesFound && slot < kVideoInputMaxDevices &&
           VDList[slot]->readyToCapture;
}

bool videoInput::isDeviceSetup(int slot) const { return slotReady(slot); }

int videoInput::getWidth(int slot) const { return slotReady(slot) ? VDList[slot]->width : 0; }

int videoInput::getHeight(int slot) const { return slotReady(slot) ? VDList[slot]->height : 0; }

int videoInput::getSize(int slot) const { return slotReady(slot) ? VDList[slot]->videoSize : 0; }

int videoInput::getDeviceCount() { return static_cast<int>(cameras_->list().size()); }

bool videoInput::reportMissingDevice(int slot) {
    devicesFound = getDeviceCount();
    if (slot >= 0 && slot < devicesFound && slot < kVideoInputMaxDevices) return false;
    viVerbose("SETUP: device[%i] not found - you have %i devices available\n", slot, devicesFound);
    if (devicesFound >= 0) {
        viVerbose("SETUP: this means that the last device you can use is device[%i] \n",
                  devicesFound - 1);
    }
    return true;
}

bool videoInput::getCurrentFormat(int slot, int& width, int& height, int64_t& interval) {
    if (reportMissingDevice(slot)) return false;
    Format format;
    videoInputDevice* VD = VDList[slot].get();
    if (!VD->camera || !VD->camera->current_format(&format)) return false;
    width = format.width;
    height = format.height;
    interval = format.interval;
    return true;
}

bool videoInput::getStreamCaps(int slot, std::vector<StreamCapsRecord>& caps) {
    if (reportMissingDevice(slot)) return false;
    videoInputDevice* VD = VDList[slot].get();
    if (!VD->camera) return false;
    std::vector<Capability> found = VD->camera->capabilities();
    if (found.empty()) return false;
    for (const Capability& cap : found) {
        StreamCapsRecord record;
        record.inputWidth = cap.max_width;
        record.inputHeight = cap.max_height;
        record.minOutputWidth = cap.min_width;
        record.minOutputHeight = cap.min_height;
        record.maxOutputWidth = cap.max_width;
        record.maxOutputHeight = cap.max_height;
        record.minFrameInterval = cap.min_interval;
        record.maxFrameInterval = cap.max_interval;
        record.subtype = cap.fourcc;
        caps.push_back(record);
    }
    return true;
}

void videoInput::setFrameRate(int slot, int fps) {
    if (slot < 0 || slot >= kVideoInputMaxDevices || fps <= 0) return;
    VDList[slot]->requestedFrameTime = 10000000 / fps;
    if (VDList[slot]->readyToCapture) restartDevice(slot);
}

void videoInput::stopDevice(int slot) {
    if (slot < 0 || slot >= kVideoInputMaxDevices) return;
    VDList[slot]->teardown();
    VDList[slot] = std::make_unique<videoInputDevice>();
}

bool videoInput::restartDevice(int slot) {
    if (!slotReady(slot)) return false;
    videoInputDevice* VD = VDList[slot].get();
    const int connection = VD->connection;
    const int width = VD->width;
    const int height = VD->height;
    const int interval = VD->requestedFrameTime;
    stopDevice(slot);
    if (interval != -1) VDList[slot]->requestedFrameTime = interval;
    // The driver's buffers were made for this size: the rebuilt device keeps
    // it or does not run.
    if (!setup(slot, width, height, connection, true)) {
        ZK_LOG_ERROR(vcapture, "camera %d could not be rebuilt at %dx%d; it is stopped", slot,
                     width, height);
        return false;
    }
    return true;
}

const char* videoInput::getMediaSubtypeAsString(FourCC subtype) {
    return mediaSubtypeName(subtype);
}

bool videoInput::setup(int slot, int width, int height, int connection, bool keepSize) {
    if (slot < 0 || slot >= kVideoInputMaxDevices || VDList[slot]->readyToCapture) return false;
    comInit();
    videoInputDevice* VD = VDList[slot].get();
    VD->tryWidth = width;
    VD->tryHeight = height;
    VD->tryDiffSize = true;
    VD->connection = connection;

    bool ok = false;
    if (!reportMissingDevice(slot)) {
        if (bCallback) {
            VD->sgCallback->owner = this;
            VD->sgCallback->device = VD;
        }
        ok = start(slot, VD, keepSize) == 0;
    }
    comUnInit();
    return ok;
}

int videoInput::start(int slot, videoInputDevice* VD, bool keepSize) {
    VD->myID = slot;
    VD->setupStarted = true;
    callbackSetCount = 1;
    viVerbose("SETUP: Setting up device %i\n", slot);

    std::vector<vemba::camera::DeviceInfo> devices = cameras_->list();
    if (static_cast<size_t>(slot) < devices.size() && devices[slot].name) {
        VD->nDeviceName = *devices[slot].name;
    }
    VD->camera = cameras_->open(static_cast<size_t>(slot));
    if (!VD->camera) {
        viVerbose("ERROR - Could not find specified video device\n");
        stopDevice(slot);
        return -1;
    }
    viVerbose("SETUP: %s\n", VD->nDeviceName.c_str());

    if (!VD->camera->current_format(&VD->mediaType)) {
        viVerbose("ERROR: Couldn't getFormat for pAmMediaType!\n");
        stopDevice(slot);
        return -1;
    }
    if (!chooseFormat(VD)) {
        stopDevice(slot);
        return -1;
    }
    if (keepSize && (VD->width != VD->tryWidth || VD->height != VD->tryHeight)) {
        viPrint("ERROR: device %i would run at %i by %i instead of %i by %i\n", slot, VD->width,
                VD->height, VD->tryWidth, VD->tryHeight);
        stopDevice(slot);
        return -1;
    }

    SampleGrabberCallback* callback = VD->sgCallback.get();
    if (!VD->camera->start([callback](const uint8_t* data, size_t length) {
            callback->SampleCB(0.0, data, length);
        })) {
        viVerbose("ERROR: Could not start graph\n");
        stopDevice(slot);
        return -1;
    }
    if (bCallback) {
        pr::scoped_lock gate(captureGateLock());
        callback->enabled = true;
        callback->m_capturer_cb = m_capturer_cb;
    }
    viVerbose("SETUP: Device is setup and ready to capture.\n\n");
    VD->readyToCapture = true;
    return 0;
}

bool videoInput::chooseFormat(videoInputDevice* VD) {
    const Format defaultFormat = VD->mediaType;
    bool found = false;
    if (VD->tryDiffSize) {
        viVerbose("SETUP: Default Format is set to %i by %i \n", defaultFormat.width,
                  defaultFormat.height);
        for (const MediaSubtype& subtype : mediaSubtypes()) {
            viVerbose("SETUP: trying format %s @ %i by %i\n", subtype.name, VD->tryWidth,
                      VD->tryHeight);
            if (setSizeAndSubtype(VD, VD->tryWidth, VD->tryHeight, subtype.fourcc)) {
                VD->setSize(VD->tryWidth, VD->tryHeight);
                VD->videoType = subtype.fourcc;
                found = true;
                break;
            }
        }
        if (!found) {
            viVerbose(
                "SETUP: couldn't find requested size - searching for closest matching size\n");
            int closestWidth = -1;
            int closestHeight = -1;
            int64_t interval = -1;
            FourCC subtype = 0;
            findClosestSizeAndSubtype(VD, VD->tryWidth, VD->tryHeight, closestWidth, closestHeight,
                                      interval, subtype);
            if (closestWidth != -1 && closestHeight != -1) {
                viVerbose("SETUP: closest supported size is %s @ %i %i %lld\n",
                          mediaSubtypeName(subtype), closestWidth, closestHeight,
                          static_cast<long long>(interval));
                VD->requestedFrameTime = static_cast<int>(interval);
                if (setSizeAndSubtype(VD, closestWidth, closestHeight, subtype)) {
                    VD->setSize(closestWidth, closestHeight);
                    VD->videoType = subtype;
                    found = true;
                }
            }
        }
    }
    if (!found) {
        // The device's own format, with the requested interval when there is one.
        Format format = defaultFormat;
        if (VD->requestedFrameTime != -1) format.interval = VD->requestedFrameTime;
        VD->camera->set_format(format);
        VD->mediaType = format;
        VD->setSize(defaultFormat.width, defaultFormat.height);
    }
    // Frames must have the size the buffers were made for.
    Format running;
    if (!VD->camera->current_format(&running) || running.width != VD->width ||
        running.height != VD->height || VD->width <= 0 || VD->height <= 0) {
        viPrint("ERROR: device %i runs at %i by %i, not at the chosen %i by %i\n", VD->myID,
                running.width, running.height, VD->width, VD->height);
        return false;
    }
    return true;
}

bool videoInput::setSizeAndSubtype(videoInputDevice* VD, int w, int h, FourCC subtype) {
    if (subtype == 0) return false;
    Format previous;
    if (!VD->camera->current_format(&previous)) return false;
    VD->mediaType.width = w;
    VD->mediaType.height = h;
    VD->mediaType.fourcc = subtype;
    if (VD->requestedFrameTime != -1) VD->mediaType.interval = VD->requestedFrameTime;
    if (VD->camera->set_format(VD->mediaType)) return true;
    VD->camera->set_format(previous);
    return false;
}

void videoInput::findClosestSizeAndSubtype(videoInputDevice* VD, int widthIn, int heightIn,
                                           int& widthOut, int& heightOut, int64_t& intervalOut,
                                           FourCC& subtypeOut) {
    int64_t bestWidth = 9999999;
    int64_t bestHeight = 9999999;
    auto distance = [&](int64_t w, int64_t h) {
        return std::llabs(widthIn - w) + std::llabs(heightIn - h);
    };
    for (const Capability& cap : VD->camera->capabilities()) {
        if (cap.step_width < 1 || cap.step_height < 1 || cap.max_width < cap.min_width ||
            cap.max_height < cap.min_height) {
            continue;
        }
        bool exactWidth = false;
        bool exactHeight = false;
        int64_t width =
            closestInSteps(widthIn, cap.min_width, cap.max_width, cap.step_width, &exactWidth);
        int64_t height =
            closestInSteps(heightIn, cap.min_height, cap.max_height, cap.step_height, &exactHeight);
        bool take = (exactWidth && exactHeight) ||
                    distance(width, height) < distance(bestWidth, bestHeight);
        if (!take) continue;
        widthOut = static_cast<int>(width);
        heightOut = static_cast<int>(height);
        subtypeOut = cap.fourcc;
        bestWidth = width;
        bestHeight = height;
        if (VD->requestedFrameTime != -1) intervalOut = clampInterval(VD->requestedFrameTime, cap);
        if (exactWidth && exactHeight) break;
    }
}

}  // namespace zindrok::video
