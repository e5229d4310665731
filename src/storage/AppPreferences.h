// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/CaptureRecord.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace tessaloom {

// The user's settings and the one naming rule for exported screenshots: where
// screenshots go (always Downloads, not stored), and the two recording switches
// "recordingCountdown" and "recordingCursor", stored as booleans and on by default.
//
// The application's composition root makes the one instance over the user's settings
// (forUser()) and hands it to those who need it; instances over any other settings
// store serve tests. Main thread only: the settings window edits the switches, the
// recording session reads them, the capture store and the editor ask for destination().
class AppPreferences : public QObject {
    Q_OBJECT
    // Fixed for the life of the object, hence CONSTANT rather than a change signal.
    Q_PROPERTY(std::optional<QString> screenshotFolder READ screenshotFolder CONSTANT)
    Q_PROPERTY(
        bool recordingCountdown READ recordingCountdown WRITE setRecordingCountdown NOTIFY recordingCountdownChanged)
    Q_PROPERTY(bool recordingCursor READ recordingCursor WRITE setRecordingCursor NOTIFY recordingCursorChanged)

public:
    static inline const QString countdownKey = QStringLiteral("recordingCountdown");
    static inline const QString cursorKey = QStringLiteral("recordingCursor");

    // Reads both switches; writes nothing, so a missing key stays missing until the
    // user changes that setting. No downloads folder means screenshots are not exported.
    AppPreferences(std::shared_ptr<QSettings> settings, std::optional<QString> downloads, QObject *parent = nullptr);

    // Preferences over the user's settings file (~/.config/Tessaloom/Tessaloom.json)
    // and Downloads folder.
    static std::unique_ptr<AppPreferences> forUser(QObject *parent = nullptr);

    const std::optional<QString> &screenshotFolder() const { return screenshotFolder_; }
    bool recordingCountdown() const { return recordingCountdown_; }
    bool recordingCursor() const { return recordingCursor_; }

    // Notifies observers, then stores the value at once.
    void setRecordingCountdown(bool on);
    void setRecordingCursor(bool on);

    // Where a record's flattened PNG is exported: screenshotFolder /
    // "Screenshot-<whole Unix seconds>-<first 8 characters of the id>.png". The name
    // depends only on the record's id and creation time, never on its title.
    std::optional<QString> destination(const CaptureRecord &record) const;

    QSettings &settings() const { return *settings_; }

signals:
    void recordingCountdownChanged(bool on);
    void recordingCursorChanged(bool on);

private:
    bool readSwitch(const QString &key) const;
    void storeSwitch(const QString &key, bool on);

    std::shared_ptr<QSettings> settings_;
    std::optional<QString> screenshotFolder_;
    bool recordingCountdown_ = true;
    bool recordingCursor_ = true;
};

} // namespace tessaloom
