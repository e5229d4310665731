#include "XPattern.h"

#include "platform/ScreenBackend.h"
#include "platform/null/NullBackend.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace tessaloom;
using namespace tessaloom::testing;

namespace {

struct Disconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connectTo(const QByteArray &display = {})
{
    Connection connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    EXPECT_EQ(xcb_connection_has_error(connection.get()), 0);
    return connection;
}

std::unique_ptr<ScreenBackend> x11Backend()
{
    qputenv("TESSALOOM_SCREEN_BACKEND", "x11");
    auto backend = ScreenBackend::create();
    EXPECT_EQ(backend->name(), "x11");
    return backend;
}

// Runs the event loops until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

// Collects what a stream delivers, from its delivery thread.
struct StreamLog {
    std::mutex mutex;
    std::vector<QImage> frames;
    std::vector<Error> stops;

    FrameStreamCallbacks callbacks()
    {
        return {[this](const Frame &frame) {
                    std::lock_guard lock(mutex);
                    frames.push_back(frame.image);
                },
                [this](const Error &error) {
                    std::lock_guard lock(mutex);
                    stops.push_back(error);
                }};
    }
    size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    size_t stopCount()
    {
        std::lock_guard lock(mutex);
        return stops.size();
    }
};

struct DeliveryThread {
    QThread thread;
    DeliveryThread() { thread.start(); }
    ~DeliveryThread()
    {
        thread.quit();
        thread.wait();
    }
};

class X11BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = connectTo();
        paintRootPattern(connection.get());
        backend = x11Backend();
    }

    Connection connection;
    std::unique_ptr<ScreenBackend> backend;
};

TEST_F(X11BackendTest, ListsTheXvfbScreenAsOneDisplay)
{
    ASSERT_TRUE(backend->preflight());
    auto displays = backend->displays();
    ASSERT_TRUE(displays) << displays.error().description.toStdString();
    ASSERT_EQ(displays->size(), 1u);
    const DisplayInfo &display = displays->front();
    EXPECT_EQ(display.pixelGeometry, QRect(0, 0, 1280, 800));
    EXPECT_EQ(display.scale, 1.0);
    EXPECT_EQ(display.logicalGeometry, QRectF(0, 0, 1280, 800));
    EXPECT_FALSE(display.name.isEmpty());
}

TEST_F(X11BackendTest, GrabsExactlyThePixelsOnScreen)
{
    const auto displays = backend->displays();
    ASSERT_TRUE(displays);
    const quint32 id = displays->front().id;
    for (const QRect &rect : {QRect(0, 0, 1280, 800), QRect(100, 50, 300, 200), QRect(1279, 799, 1, 1)}) {
        auto image = backend->grabDisplay(id, rect, false);
        ASSERT_TRUE(image) << image.error().description.toStdString();
        const auto mismatch = firstPatternMismatch(*image, rect);
        EXPECT_FALSE(mismatch) << "first wrong pixel at " << mismatch->x() << "," << mismatch->y();
    }
}

TEST_F(X11BackendTest, RefusesAreasOffTheDisplayAndUnknownDisplays)
{
    const quint32 id = backend->displays()->front().id;
    struct Case {
        quint32 display;
        QRect rect;
        X11ErrorCode code;
    };
    for (const Case &c : {Case{id, QRect(1200, 0, 100, 10), X11ErrorCode::requestFailed},
                          Case{id, QRect(0, 0, 0, 10), X11ErrorCode::requestFailed},
                          Case{id + 12345, QRect(0, 0, 10, 10), X11ErrorCode::noSuchDisplay}}) {
        auto image = backend->grabDisplay(c.display, c.rect, false);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().domain, ErrorDomain::x11);
        EXPECT_EQ(image.error().code, int(c.code));
    }
}

TEST_F(X11BackendTest, DrawsThePointerOnlyWhenAsked)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    xcb_warp_pointer(connection.get(), XCB_NONE, screen->root, 0, 0, 0, 0, 640, 400);
    free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));

    const quint32 id = backend->displays()->front().id;
    const QRect around(600, 360, 80, 80);
    auto without = backend->grabDisplay(id, around, false);
    auto with = backend->grabDisplay(id, around, true);
    ASSERT_TRUE(without && with);
    EXPECT_FALSE(firstPatternMismatch(*without, around));
    EXPECT_TRUE(firstPatternMismatch(*with, around));
    // Far from the pointer both agree with the screen.
    auto far = backend->grabDisplay(id, QRect(0, 0, 100, 100), true);
    ASSERT_TRUE(far);
    EXPECT_FALSE(firstPatternMismatch(*far, QRect(0, 0, 100, 100)));
}

TEST_F(X11BackendTest, StreamDeliversFirstFrameThenOnlyChanges)
{
    DeliveryThread delivery;
    StreamLog log;
    const DisplayInfo display = backend->displays()->front();
    auto stream = backend->startStream({display.id, false, 30}, &delivery.thread, log.callbacks());
    ASSERT_TRUE(stream) << stream.error().description.toStdString();

    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_FALSE(firstPatternMismatch(log.frames.front(), display.pixelGeometry));
    }
    // A still screen: nothing more.
    QThread::msleep(600);
    EXPECT_EQ(log.frameCount(), 1u);

    fillRoot(connection.get(), QRect(10, 20, 30, 40), qRgb(255, 0, 255));
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 2; }, 3000));
    {
        std::lock_guard lock(log.mutex);
        const QImage &changed = log.frames.back();
        EXPECT_EQ(changed.pixel(10, 20), qRgb(255, 0, 255));
        EXPECT_EQ(changed.pixel(39, 59), qRgb(255, 0, 255));
        EXPECT_EQ(changed.pixel(40, 60), patternColor(40, 60));
        // The first frame was kept by us and must not have been overwritten.
        EXPECT_FALSE(firstPatternMismatch(log.frames.front(), display.pixelGeometry));
    }
    (*stream)->stop();
    const size_t stoppedAt = log.frameCount();
    fillRoot(connection.get(), QRect(100, 100, 30, 30), qRgb(0, 255, 0));
    QThread::msleep(300);
    EXPECT_EQ(log.frameCount(), stoppedAt);
    EXPECT_EQ(log.stopCount(), 0u);
}

TEST_F(X11BackendTest, StreamNeverExceedsItsFrameRate)
{
    DeliveryThread delivery;
    StreamLog log;
    auto stream = backend->startStream({backend->displays()->front().id, false, 10}, &delivery.thread,
                                       log.callbacks());
    ASSERT_TRUE(stream);
    // Changes every few milliseconds for one second.
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    while (timer.elapsed() < 1000)
        fillRoot(connection.get(), QRect(0, 0, 50, 50), qRgb(step++ & 0xff, 0, 0)), QThread::msleep(3);
    const size_t frames = log.frameCount();
    EXPECT_GE(frames, 5u);
    EXPECT_LE(frames, 12u);
}

TEST(X11StreamServerLoss, ReportsStoppedOnceWhenTheServerDies)
{
    QTemporaryDir dir;
    QProcess server;
    server.setProgram(QStringLiteral("Xvfb"));
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("320x200x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return server.canReadLine(); }, 20000));
    const QByteArray ownDisplay = qgetenv("DISPLAY");
    const QByteArray display = ":" + server.readLine().trimmed();

    qputenv("DISPLAY", display);
    auto backend = x11Backend();
    DeliveryThread delivery;
    StreamLog log;
    auto stream = backend->startStream({backend->displays()->front().id, true, 30}, &delivery.thread,
                                       log.callbacks());
    qputenv("DISPLAY", ownDisplay);
    ASSERT_TRUE(stream) << stream.error().description.toStdString();
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));

    server.kill();
    server.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return log.stopCount() >= 1; }, 3000));
    QThread::msleep(300);
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.stops.size(), 1u);
    EXPECT_TRUE(isStreamStoppedBySystem(log.stops.front()));
    EXPECT_EQ(log.frames.size(), 1u);
}

TEST(NullBackend, ExplainsWhyNothingCanBeCaptured)
{
    struct Case {
        const char *forced;
        QByteArray display;
        QString reasonContains;
    };
    for (const Case &c : {Case{"null", qgetenv("DISPLAY"), "TESSALOOM_SCREEN_BACKEND=null"},
                          Case{"", "", "DISPLAY is not set"},
                          Case{"x11", ":4711", "No X display could be opened (:4711)"}}) {
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("TESSALOOM_SCREEN_BACKEND", c.forced);
        qputenv("DISPLAY", c.display);
        auto backend = ScreenBackend::create();
        qputenv("DISPLAY", saved);
        EXPECT_EQ(backend->name(), "null") << c.forced;
        const auto preflight = backend->preflight();
        ASSERT_FALSE(preflight);
        EXPECT_EQ(preflight.error().domain, ErrorDomain::x11);
        EXPECT_TRUE(preflight.error().description.contains(c.reasonContains))
            << preflight.error().description.toStdString();
        EXPECT_FALSE(backend->displays());
        EXPECT_FALSE(backend->grabDisplay(0, QRect(0, 0, 1, 1), false));
        DeliveryThread delivery;
        EXPECT_FALSE(backend->startStream({}, &delivery.thread, {}));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
