#include "platform/desktop/regional_settings.h"

#include <QLocale>
#include <QString>
#include <cstring>

#include "client_core/session/account/country/country_codes.h"

namespace vemba::desktop {

namespace {

bool is_c_locale(const QLocale& locale) { return locale.language() == QLocale::C; }

// The lower-case ISO 3166 code of the locale's territory, "" when it has none.
std::string territory_iso_code(const QLocale& locale) {
    if (is_c_locale(locale) || locale.country() == QLocale::AnyCountry) return {};
    // name() is "language_TERRITORY" (or the language alone).
    QString name = locale.name();
    int separator = name.indexOf('_');
    if (separator < 0) return {};
    return name.mid(separator + 1).toLower().toStdString();
}

}  // namespace

std::string regional_country_code() {
    std::string iso = territory_iso_code(QLocale::system());
    if (!iso.empty()) {
        // The table's own lookup answers the United States for an unknown
        // code; an unknown territory must read as unknown here.
        const zindrok::countrycodes::Country* country =
            zindrok::countrycodes::getCountryByIsoCode(iso.c_str());
        if (country != nullptr && iso == country->iso_code) return country->dial_code;
    }
    // No country to go by (C/POSIX, or a language Qt places only in the
    // world region): the country of the locale name's own fallback, en_US,
    // rather than a code no country has.
    return "1";
}

std::string regional_locale_name() {
    QLocale locale = QLocale::system();
    if (is_c_locale(locale)) return "en_US";
    return locale.name().replace('-', '_').toStdString();
}

std::string regional_short_time_format() {
    QLocale locale = QLocale::system();
    if (is_c_locale(locale)) return "h:mm AP";
    return locale.timeFormat(QLocale::ShortFormat).replace("tt", "AP").toStdString();
}

}  // namespace vemba::desktop
