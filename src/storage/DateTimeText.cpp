// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/DateTimeText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace tessaloom::DateTimeText {
namespace {

icu::Locale icuLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return icu::Locale::getEnglish();
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray tag = locale.bcp47Name().toLatin1();
    icu::Locale found = icu::Locale::forLanguageTag(tag.constData(), status);
    return U_SUCCESS(status) ? found : icu::Locale::getRoot();
}

icu::UnicodeString patternOf(const icu::DateFormat *format)
{
    icu::UnicodeString pattern;
    if (const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(format))
        simple->toPattern(pattern);
    return pattern;
}

// The locale's medium date and short time formatter, showing times as they are given:
// its zone is UTC, and callers pass the wall-clock time as if it were UTC.
std::unique_ptr<icu::DateFormat> makeFormat(const QLocale &locale)
{
    const icu::Locale where = icuLocale(locale);
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!format)
        return nullptr;
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) {
        const std::unique_ptr<icu::DateFormat> date(
            icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
        const std::unique_ptr<icu::DateFormat> time(
            icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
        const icu::UnicodeString datePattern = patternOf(date.get());
        // The C locale (a bare system, a script) keeps the 24-hour clock it always had.
        const icu::UnicodeString timePattern =
            locale.language() == QLocale::C ? icu::UnicodeString(u"HH:mm") : patternOf(time.get());
        if (!datePattern.isEmpty() && !timePattern.isEmpty()) {
            UErrorCode status = U_ZERO_ERROR;
            auto joined = std::make_unique<icu::SimpleDateFormat>(datePattern + u' ' + timePattern, where, status);
            if (U_SUCCESS(status))
                format = std::move(joined);
        }
    }
    format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return format;
}

struct CachedFormat {
    QLocale locale = QLocale::c();
    std::unique_ptr<icu::DateFormat> format;
};

// The user's own locale formats dates by the time category, as POSIX orders it (LC_ALL,
// then LC_TIME, then LANG): English messages with German dates are a common choice,
// and Qt's system locale follows the messages.
QLocale dateLocale(const QLocale &locale)
{
    if (locale != QLocale::system())
        return locale;
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"})
        if (const QString name = qEnvironmentVariable(variable); !name.isEmpty())
            return QLocale(name);
    return locale;
}

} // namespace

QString mediumDateShortTime(const QDateTime &when, const QLocale &asked)
{
    const QLocale locale = dateLocale(asked);
    thread_local CachedFormat cached;
    if (!cached.format || cached.locale != locale) {
        cached.format = makeFormat(locale);
        cached.locale = locale;
    }
    if (!cached.format)
        return locale.toString(when, QLocale::ShortFormat);
    const double wallClock = double(when.toMSecsSinceEpoch()) + double(when.offsetFromUtc()) * 1000.0;
    icu::UnicodeString text;
    cached.format->format(wallClock, text);
    QString result(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
    result.replace(QChar(0x202F), u' ');
    return result;
}

} // namespace tessaloom::DateTimeText
