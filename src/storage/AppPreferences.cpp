// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/AppPreferences.h"

#include "storage/CapturePaths.h"
#include "storage/JsonSettings.h"

#include <cmath>

namespace tessaloom {

AppPreferences::AppPreferences(std::shared_ptr<QSettings> settings, std::optional<QString> downloads, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), screenshotFolder_(std::move(downloads))
{
    recordingCountdown_ = readSwitch(countdownKey);
    recordingCursor_ = readSwitch(cursorKey);
}

std::unique_ptr<AppPreferences> AppPreferences::forUser(QObject *parent)
{
    return std::make_unique<AppPreferences>(JsonSettings::user(), CapturePaths::downloadsFolder(), parent);
}

bool AppPreferences::readSwitch(const QString &key) const
{
    const QVariant value = settings_->value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // A number counts as a boolean only when it is exactly 0 or 1; any other number
        // is the wrong type and reads as on, just like 1.
        return value.toDouble() != 0;
    default:
        // Missing, or a value of any other type: the switch is on.
        return true;
    }
}

void AppPreferences::storeSwitch(const QString &key, bool on)
{
    settings_->setValue(key, on);
    settings_->sync();
}

void AppPreferences::setRecordingCountdown(bool on)
{
    if (recordingCountdown_ != on) {
        recordingCountdown_ = on;
        emit recordingCountdownChanged(on);
    }
    storeSwitch(countdownKey, on);
}

void AppPreferences::setRecordingCursor(bool on)
{
    if (recordingCursor_ != on) {
        recordingCursor_ = on;
        emit recordingCursorChanged(on);
    }
    storeSwitch(cursorKey, on);
}

std::optional<QString> AppPreferences::destination(const CaptureRecord &record) const
{
    if (!screenshotFolder_)
        return std::nullopt;
    // Truncation toward zero, so a time before 1970 keeps its "-" and loses its fraction.
    // Adding 0.0 turns the -0 of a time just before 1970 into a plain 0.
    const double seconds = std::trunc(record.created.unixSeconds()) + 0.0;
    return *screenshotFolder_ + QStringLiteral("/Screenshot-") + QString::number(seconds, 'f', 0) + u'-'
           + record.idText().left(8) + QStringLiteral(".png");
}

} // namespace tessaloom
