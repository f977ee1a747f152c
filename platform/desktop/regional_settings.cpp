#include "platform/desktop/regional_settings.h"

#include <QLocale>
#include <QString>

namespace vemba::desktop {

namespace {

bool is_c_locale(const QLocale& locale) { return locale.language() == QLocale::C; }

}  // namespace

std::string regional_territory_code() {
    QLocale locale = QLocale::system();
    if (is_c_locale(locale) || locale.country() == QLocale::AnyCountry) return {};
    // name() is "language_TERRITORY" (or the language alone).
    QString name = locale.name();
    int separator = name.indexOf('_');
    if (separator < 0) return {};
    return name.mid(separator + 1).toLower().toStdString();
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
