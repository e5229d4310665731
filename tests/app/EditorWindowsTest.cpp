// SPDX-License-Identifier: GPL-3.0-or-later
// Where editor windows open: the cascade rule, and the windows themselves on an X
// server with a window manager, which decorates and places them.
#include "app/EditorWindows.h"
#include "app/WindowPlacement.h"

#include "editor/EditorWindow.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tessaloom;

static std::ostream &operator<<(std::ostream &out, const QPoint &p)
{
    return out << "(" << p.x() << ", " << p.y() << ")";
}

namespace {

bool waitFor(const std::function<bool()> &done, int seconds = 20)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A window the window manager has taken in: mapped and given its frame.
bool decorated(const QWidget &window) { return window.isVisible() && window.frameGeometry().size() != window.size(); }

std::string describe(const QList<QWidget *> &windows)
{
    std::string text;
    for (const QWidget *window : windows) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        text += QStringLiteral("[%1 exposed %2, frame %3,%4 %5x%6, client %7,%8 %9x%10] ")
                    .arg(window->windowTitle())
                    .arg(window->windowHandle() && window->windowHandle()->isExposed())
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(client.x())
                    .arg(client.y())
                    .arg(client.width())
                    .arg(client.height())
                    .toStdString();
    }
    return text;
}

} // namespace

TEST(WindowPlacement, CascadesDownAndRightAndWrapsInsideTheFreeArea)
{
    const QRect screen(0, 0, 1280, 800);
    // A panel along the top edge of a screen right of the first one.
    const QRect panelled(1280, 30, 1920, 1050);
    const QSize frame(500, 400);
    const struct {
        const char *what;
        QRect available;
        QPoint previous;
        QSize size;
        QPoint expected;
    } cases[] = {
        {"room below and right", screen, {100, 100}, frame, {130, 130}},
        {"past the right edge", screen, {760, 100}, frame, {0, 130}},
        {"just fits on the right", screen, {750, 100}, frame, {780, 130}},
        {"past the bottom edge", screen, {100, 380}, frame, {130, 0}},
        {"past both", screen, {760, 380}, frame, {0, 0}},
        {"into the panel's screen's free area", panelled, {2700, 1000}, frame, {1280, 30}},
        {"previous moved off the area", panelled, {100, 100}, frame, {1280, 130}},
        {"larger than the area", screen, {10, 10}, QSize(1400, 900), {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cascadedPosition(QRect(c.previous, c.size), c.size, c.available), c.expected) << c.what;
}

// Editors opened one after another under openbox: each lies one step below and right
// of the one opened before it (wrapping inside the screen), never exactly on it; the
// first is centred; closing the newest cascades the next one from the one left.
TEST(EditorWindows, EachNewEditorCascadesFromTheLastOpenOne)
{
    QProcess windowManager;
    windowManager.start(QStringLiteral("openbox"), {});
    ASSERT_TRUE(windowManager.waitForStarted(10000));
    // Once the window manager decorates a window, it places the ones that follow. A
    // window mapped while it was still starting may stay as it was, so a new one is
    // shown every second until one is taken in.
    {
        std::unique_ptr<QWidget> probe;
        QDeadlineTimer shown;
        const bool managed = waitFor([&] {
            if (probe && decorated(*probe))
                return true;
            if (!probe || shown.hasExpired()) {
                probe = std::make_unique<QWidget>();
                probe->resize(100, 100);
                probe->show();
                shown.setRemainingTime(1000);
            }
            return false;
        });
        ASSERT_TRUE(managed) << "openbox took no window in: " << windowManager.readAllStandardError().toStdString();
    }

    QTemporaryDir dir;
    AppPreferences preferences(JsonSettings::atPath(dir.filePath(QStringLiteral("settings.json"))), std::nullopt);
    CaptureStore store(dir.filePath(QStringLiteral("History")), preferences);
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    std::vector<CaptureRecord> records;
    for (int i = 0; i < 5; ++i) {
        auto record = store.add(image);
        ASSERT_TRUE(record) << record.error().description.toStdString();
        records.push_back(*record);
    }

    EditorWindows editors(store);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<QPoint> frames;
    for (const CaptureRecord &record : records) {
        // As a capture does: the open editors are hidden while the screen is read, shown
        // again, and the new editor opens before the window manager framed them again.
        const QList<QWidget *> shown = editors.visibleWindows();
        for (QWidget *open : shown)
            open->hide();
        // The window manager has let go of a window once it handed it back to the root
        // window: it has no frame any more.
        ASSERT_TRUE(waitFor([&] {
            return std::ranges::none_of(shown, [](QWidget *open) {
                return open->windowHandle()->isExposed() || !open->windowHandle()->frameMargins().isNull();
            });
        })) << "the window manager kept the hidden editors: "
            << describe(shown);
        for (QWidget *open : shown)
            open->show();
        ASSERT_TRUE(editors.open(record));
        EditorWindow *window = editors.window(record.id);
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitFor([&] {
            return decorated(*window) && std::ranges::all_of(shown, [](QWidget *open) { return decorated(*open); });
        })) << "the editors were not mapped: "
            << describe(editors.visibleWindows());
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << frame.topLeft() << " + " << frame.height();
        if (frames.empty()) {
            EXPECT_EQ(frame.topLeft(), available.center() - QPoint(window->width() / 2, window->height() / 2))
                << "the first editor is centred";
        } else {
            const QRect previous = editors.window(records[frames.size() - 1].id)->frameGeometry();
            EXPECT_NE(frame.topLeft(), previous.topLeft()) << "stacked exactly on the one before";
            EXPECT_EQ(frame.topLeft(), cascadedPosition(previous, frame.size(), available))
                << "editor " << frames.size() + 1;
        }
        frames.push_back(frame.topLeft());
    }
    // 1100 × 740 editors on a 1280 × 800 screen wrap at the bottom edge at once.
    EXPECT_EQ(frames[1].y(), available.top());

    // The newest goes; the next one cascades from the one opened before it.
    const QPoint fourth = frames[3];
    editors.close(records[4].id);
    ASSERT_TRUE(waitFor([&] { return !editors.isOpen(records[4].id); }));
    auto again = store.add(image);
    ASSERT_TRUE(again);
    ASSERT_TRUE(editors.open(*again));
    EditorWindow *window = editors.window(again->id);
    ASSERT_TRUE(waitFor([&] { return decorated(*window); }));
    EXPECT_EQ(window->frameGeometry().topLeft(), cascadedPosition(QRect(fourth, window->frameGeometry().size()),
                                                                  window->frameGeometry().size(), available));

    windowManager.terminate();
    windowManager.waitForFinished(10000);
}
