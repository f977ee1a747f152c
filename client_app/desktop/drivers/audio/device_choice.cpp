#include "client_app/desktop/drivers/audio/device_choice.h"

#include <QByteArray>

namespace zindrok::audio {

bool deviceNamesMatch(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // As strncmp with a count of 32: up to the first NUL or difference.
    for (int i = 0; i < 32; ++i) {
        const char cx = i < x.size() ? x[i] : '\0';
        const char cy = i < y.size() ? y[i] : '\0';
        if (cx != cy) return false;
        if (cx == '\0') return true;
    }
    return true;
}

bool listDeviceNames(const std::vector<WaveDeviceEntry>& entries, QStringList* list) {
    if (entries.empty()) return false;
    for (const WaveDeviceEntry& e : entries) list->append(QString::fromUtf8(e.name.c_str()));
    return true;
}

bool reportCurrentDevice(const std::vector<WaveDeviceEntry>& entries, int current,
                         const QString& chosenName, int* deviceNumber, QString* name) {
    if (!chosenName.isEmpty()) {
        const WaveDeviceEntry* found = nullptr;
        for (const WaveDeviceEntry& e : entries) {
            if (QString::fromUtf8(e.name.c_str()) != chosenName) continue;
            if (found == nullptr || e.deviceNumber == current) found = &e;
        }
        if (found == nullptr) return false;
        *name = chosenName;
        *deviceNumber = found->deviceNumber;
        return true;
    }
    if (entries.empty() || static_cast<int>(entries.size()) < current) return false;
    for (const WaveDeviceEntry& e : entries) {
        if (e.deviceNumber != current) continue;
        *name = QString::fromUtf8(e.name.c_str());
        *deviceNumber = current;
    }
    return true;
}

int deviceAtIndex(const std::vector<WaveDeviceEntry>& entries, int index, const QString& name) {
    if (index < 0 || index >= static_cast<int>(entries.size())) return -1;
    const WaveDeviceEntry& e = entries[static_cast<size_t>(index)];
    if (!deviceNamesMatch(QString::fromUtf8(e.name.c_str()), name)) return -1;
    return e.deviceNumber;
}

}  // namespace zindrok::audio
