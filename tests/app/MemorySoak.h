// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A soak of the capture history shared by the memory test and its benchmark: 4K
// captures entered into a capture store one after another, each edited once (a
// rectangle and a pen stroke) and exported in the background, as a user taking and
// marking up screenshots does, with the resident memory of the process read before,
// after the captures and once the process has been idle a while.

#include "record/Mark.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QThread>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace tessaloom::soak {

// The resident memory of this process in MiB.
inline double residentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 4K screen's worth of pixels that differs from capture to capture: a window-like
// layout of flat areas and lines, which compresses like a real desktop.
inline QImage screen(int index)
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 60, 230));
    QPainter painter(&image);
    for (int row = 0; row < 12; ++row) {
        painter.fillRect(200 + row * 40, 150 + row * 140, 2400 - row * 80, 100,
                         QColor::fromHsv((index * 11 + row * 29) % 360, 120, 180));
        painter.drawLine(0, 120 + row * 170 + index % 50, 3839, 140 + row * 170);
    }
    return image;
}

struct Figures {
    double start = 0;
    double afterCaptures = 0;
    double idle = 0;
};

// Takes `captures` captures into a store at `root` exporting to `downloads`, keeping at
// most two exports in flight as the store's two export workers would be kept busy by a
// quick user. The process is then left idle with its event loop running until `settled`
// says so of the figures or `idleFor` has passed; the RSS then is the "idle" figure.
inline Figures run(
    int captures, const QString &root, const QString &downloads, std::chrono::milliseconds idleFor,
    const std::function<bool(const Figures &)> &settled = [](const Figures &) { return false; })
{
    auto settings = std::make_shared<QSettings>(root + QStringLiteral("/../soak.ini"), QSettings::IniFormat);
    AppPreferences preferences(settings, downloads);
    CaptureStore store(root, preferences);
    if (!store.storageReady())
        throw std::runtime_error("the store is not ready: " + store.error().value_or(QString()).toStdString());

    Figures figures;
    figures.start = residentMiB();
    std::deque<QUuid> inFlight;
    for (int index = 0; index < captures; ++index) {
        Result<CaptureRecord> added = store.add(screen(index));
        if (!added)
            throw std::runtime_error("add: " + added.error().description.toStdString());
        CaptureRecord record = *added;
        Mark box;
        box.kind = MarkKind::rectangle;
        box.points = {QPointF(300 + index % 100, 300), QPointF(1800, 1200)};
        box.width = 6;
        Mark stroke;
        stroke.kind = MarkKind::pen;
        stroke.width = 4;
        for (int step = 0; step < 200; ++step)
            stroke.points.emplace_back(500 + step * 10, 1500 + (step * 7 + index) % 90);
        record.marks = {box, stroke};
        if (const Result<void> saved = store.saveInBackground(record); !saved)
            throw std::runtime_error("save: " + saved.error().description.toStdString());
        inFlight.push_back(record.id);
        if (inFlight.size() > 2) {
            (void)store.waitForExport(inFlight.front());
            inFlight.pop_front();
        }
        QCoreApplication::processEvents();
    }
    store.waitForExports();
    figures.afterCaptures = residentMiB();

    const QDeadlineTimer deadline(idleFor);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        figures.idle = residentMiB();
        if (settled(figures) || deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    return figures;
}

} // namespace tessaloom::soak
