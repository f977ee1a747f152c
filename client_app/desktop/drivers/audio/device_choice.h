// The device operations the recorder and player drivers share over their
// wave component's device list.
#pragma once

#include <QString>
#include <QStringList>
#include <cstring>
#include <vector>

#include "client_app/desktop/drivers/audio/wave_types.h"

namespace zindrok::audio {

bool deviceNamesMatch(const QString& a, const QString& b);

// Names in list order; false (nothing added) for an empty list.
bool listDeviceNames(const std::vector<WaveDeviceEntry>& entries, QStringList* list);

// The entry carrying `current`; false when the list is empty or shorter than
// `current`. A device chosen by name (`chosenName` not empty) is looked up as
// the wave component opens it: at its number while the name is still there,
// else wherever the name moved; false once it is gone (the default plays).
bool reportCurrentDevice(const std::vector<WaveDeviceEntry>& entries, int current,
                         const QString& chosenName, int* deviceNumber, QString* name);

// The device number of the entry at `index` when its name matches, else -1.
int deviceAtIndex(const std::vector<WaveDeviceEntry>& entries, int index, const QString& name);

}  // namespace zindrok::audio
