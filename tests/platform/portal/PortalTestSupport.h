// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the portal tests share: a window that fills the headless output with one
// colour, the stack's session folder, and waits on the event loop.

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tessaloom::test {

// A window sway tiles over the whole output, painted in one colour, or in two halves.
// A small square in its bottom-right corner blinks: the compositor casts only what
// changed, and a stream that joins a running cast gets nothing until something does.
class ColourWindow final : public QRasterWindow {
public:
    static constexpr int blinkSize = 8;

    explicit ColourWindow(QColor left, QColor right = {}) : left_(left), right_(right.isValid() ? right : left)
    {
        blink_.setInterval(100);
        QObject::connect(&blink_, &QTimer::timeout, this, [this] {
            on_ = !on_;
            update(QRect(width() - blinkSize, height() - blinkSize, blinkSize, blinkSize));
        });
        blink_.start();
    }

    // Shows the window full screen and runs the event loop until the desktop's own
    // screenshot tool sees it there, for up to 30 s: a loaded machine can take seconds
    // to map and paint it. Whether it came.
    bool showOnScreen()
    {
        showFullScreen();
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (screenPixel(QPoint(width() / 4, height() / 2)) != left_.rgb()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    void setColours(QColor left, QColor right = {})
    {
        left_ = left;
        right_ = right.isValid() ? right : left;
        update();
    }

    // The pixel of the output at `at`, as grim reads it; 0 when it cannot be read.
    static QRgb screenPixel(QPoint at)
    {
        QProcess grim;
        grim.start(QStringLiteral("grim"), {QStringLiteral("-g"), QStringLiteral("%1,%2 1x1").arg(at.x()).arg(at.y()),
                                            QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        if (!grim.waitForFinished(10000) || grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0)
            return 0;
        const QImage image = QImage::fromData(grim.readAllStandardOutput(), "PPM");
        return image.isNull() ? 0 : image.pixel(0, 0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width() / 2, height()), left_);
        painter.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), right_);
        painter.fillRect(QRect(width() - blinkSize, height() - blinkSize, blinkSize, blinkSize),
                         on_ ? Qt::white : Qt::black);
    }

private:
    QColor left_;
    QColor right_;
    QTimer blink_;
    bool on_ = false;
};

// Runs the event loop until `done` holds or `limit` passes; whether it holds.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The private session folder of scripts/wayland/wl-stack.sh.
inline QString stackFile(const QString &name) { return qEnvironmentVariable("WLSTACK_DIR") + QLatin1Char('/') + name; }

// How often the test chooser (chooser.sh) was asked.
inline int chooserRuns()
{
    QFile log(stackFile(QStringLiteral("chooser.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count('\n'));
}

} // namespace tessaloom::test
