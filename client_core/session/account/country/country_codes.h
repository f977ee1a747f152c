// The countries and regions a user can pick for a mobile number: name,
// international dial code, the service's country id and the ISO 3166 code.
// Constant data, safe to read from any thread.
#pragma once

#include <cstddef>

namespace zindrok::countrycodes {

struct Country {
    const char* name;       // English name
    const char* dial_code;  // 1 to 3 digits, no "+"
    const char* id;         // the service's country id, decimal
    const char* iso_code;   // two lower-case letters
};

// Number of rows (228), readable by index in alphabetical order of the name.
size_t getCountryCount();
// The row at `index`; null when index >= getCountryCount().
const Country* getCountry(size_t index);

// The first row whose ISO code equals `iso_code` exactly (case-sensitive);
// the United States row when none does.
const Country* getCountryByIsoCode(const char* iso_code);
// The same without the fallback: null when no row has `iso_code`.
const Country* findCountryByIsoCode(const char* iso_code);
// The first row whose id equals `id` exactly; null when none does.
const Country* getCountryById(const char* id);

}  // namespace zindrok::countrycodes
