// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tessaloom {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the GUI thread, so that a process
// asked to stop from outside quits the way the Quit item does (editors committed,
// recording saved) instead of dying mid-write. One instance, made by main() on the GUI
// thread; the POSIX handler only writes one byte to a pipe that this object reads.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void requested();

private:
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace tessaloom
