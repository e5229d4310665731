// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace tessaloom {

// Listens for logind's PrepareForSleep on the system D-Bus and tells `sleeping` when
// the machine is about to suspend or hibernate. Without a system bus (a container, a
// test machine) it never tells anything. Only signals sent by the owner of the name
// "org.freedesktop.login1" count, so another client of the bus cannot stop a recording.
//
// Created and used on the GUI thread by RecordingService.
class SystemSleepWatch : public QObject {
    Q_OBJECT
public:
    explicit SystemSleepWatch(QObject *parent = nullptr);

    // Whether the system bus was reached and the signal subscribed.
    bool isListening() const { return listening_; }

signals:
    void sleeping();

private slots:
    void prepareForSleep(bool starting);

private:
    bool listening_ = false;
};

} // namespace tessaloom
