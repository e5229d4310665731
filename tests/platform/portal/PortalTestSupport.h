// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the portal tests share: a window that fills the headless output with one
// colour, the stack's session folder, and waits on the event loop.

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPainter>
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

    void setColours(QColor left, QColor right = {})
    {
        left_ = left;
        right_ = right.isValid() ? right : left;
        update();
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

inline void spinFor(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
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
