// The country-codes driver of the desktop: the device's own country is
// always the United States, whatever the system's regional settings.
#pragma once

#include <string>

#include "client_core/common/driver/country_codes.h"

namespace zindrok::countrycodes {

class CountryCodesWin32 : public driver::CountryCodes {
  public:
    std::string getIsoCountryCode() const override { return kDesktopIsoCountry; }
};

}  // namespace zindrok::countrycodes
