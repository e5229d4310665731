// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryThread.h"
#include "XPattern.h"

#include "platform/ScreenBackend.h"
#include "platform/null/NullBackend.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace tessaloom;
using namespace tessaloom::test;
using tessaloom::test::DeliveryThread;

namespace {

// Deleter for `Connection`, so each test's X connection is closed when its owner goes out of
// scope, on every exit path including a failed assertion.
struct Disconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connectTo(const QByteArray &display = {})
{
    // An empty `display` passes null, so xcb falls back to the DISPLAY environment variable;
    // `PrivateServer` sets that variable, so both the shared server and a private one are reached
    // this way.
    Connection connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    // The check is of the error state, not of null: a connection that could not be opened is still
    // handed back, and the test continues with it.
    EXPECT_EQ(xcb_connection_has_error(connection.get()), 0);
    return connection;
}

std::unique_ptr<ScreenBackend> x11Backend()
{
    // The variable is set before `create()` and stays set for the rest of the process, so the
    // factory picks the X11 backend whatever DISPLAY-based detection would choose.
    qputenv("TESSALOOM_SCREEN_BACKEND", "x11");
    auto backend = ScreenBackend::create();
    EXPECT_EQ(backend->name(), "x11");
    return backend;
}

// The backend's asynchronous calls, awaited in place.
Result<QImage> grabDisplay(ScreenBackend &backend, quint32 display, const QRect &rect, bool withPointer)
{
    CaptureRequest request = CaptureRequest::displayArea(display, rect);
    request.withPointer = withPointer;
    // `waitFor` runs an event loop until the coroutine finishes. The result is a `Result` of an
    // optional image: an error passes straight through, while an empty optional fails the
    // expectation and is returned as a null image.
    auto image = QCoro::waitFor(backend.capture(request));
    if (!image)
        return fail(image.error());
    EXPECT_TRUE(image->has_value());
    return image->value_or(QImage());
}

Result<QImage> grabWindow(ScreenBackend &backend, quint64 window)
{
    auto image = QCoro::waitFor(backend.capture(CaptureRequest::window(window)));
    if (!image)
        return fail(image.error());
    EXPECT_TRUE(image->has_value());
    return image->value_or(QImage());
}

Result<FrameStream> startStream(ScreenBackend &backend, const FrameStreamRequest &request, QThread *thread,
                                FrameStreamCallbacks callbacks)
{
    // The callbacks run on `thread`, not on the calling thread, so anything they touch needs its
    // own locking (see `StreamLog`).
    return QCoro::waitFor(backend.startStream(request, thread, std::move(callbacks)));
}

// Access is what the null backend refuses with its reason. The X11 backend must grant it, since no
// consent step exists there.
Result<void> checkPreflight(ScreenBackend &backend) { return QCoro::waitFor(backend.ensureAccess()); }

// Runs the event loops until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()> &done, int ms)
{
    // Unlike `test::waitUntil`, each pass also sleeps 5 ms, which leaves the delivery thread time
    // to run between 10 ms slices of this thread's events.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // `done()` is asked once more after the loop, so a condition that becomes true just at the
    // deadline still counts as met.
    return done();
}

// Collects what a stream delivers, from its delivery thread.
struct StreamLog {
    // Guards both vectors, because frames and stops are pushed from the delivery thread while the
    // test reads them from the main thread. Tests that inspect `frames` directly take this lock
    // themselves.
    std::mutex mutex;
    std::vector<QImage> frames;
    std::vector<Error> stops;

    FrameStreamCallbacks callbacks()
    {
        // The callbacks capture `this`, so the log must outlive the stream. Each test declares the
        // log before the stream, so the stream is destroyed first.
        return {[this](const Frame &frame) {
                    std::lock_guard lock(mutex);
                    // The image is stored as delivered. The change test later checks the first
                    // stored frame is still intact after further frames arrive.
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

class X11BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root pattern is painted before the backend is created, so every later grab can be
        // compared pixel by pixel with `firstPatternMismatch`.
        connection = connectTo();
        paintRootPattern(connection.get());
        backend = x11Backend();
    }

    Connection connection;
    std::unique_ptr<ScreenBackend> backend;
};

// Xvfb's screen is 1280x800 at scale 1, so the pixel and logical geometries must be the same
// rectangle.
TEST_F(X11BackendTest, ListsTheXvfbScreenAsOneDisplay)
{
    ASSERT_TRUE(checkPreflight(*backend));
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
    // Widths of whole groups of four pixels, of a group and a rest, and of a lone pixel.
    for (const QRect &rect :
         {QRect(0, 0, 1280, 800), QRect(100, 50, 300, 200), QRect(3, 7, 303, 5), QRect(1279, 799, 1, 1)}) {
        // The widths exercise row handling: 1280 is 320 groups of four, 300 is 75 groups, 303 is
        // 75 groups and a rest of 3, and the last is one pixel at the far corner (1279,799).
        auto image = grabDisplay(*backend, id, rect, false);
        ASSERT_TRUE(image) << image.error().description.toStdString();
        const auto mismatch = firstPatternMismatch(*image, rect);
        // `mismatch->x()` is only evaluated when the expectation fails, that is, when the optional
        // holds a point.
        EXPECT_FALSE(mismatch) << "first wrong pixel at " << mismatch->x() << "," << mismatch->y();
    }
}

TEST_F(X11BackendTest, RefusesAreasOffTheDisplayAndUnknownDisplays)
{
    const quint32 id = backend->displays()->front().id;
    struct Case {
        quint32 display;
        QRect rect;
        ScreenErrorCode code;
    };
    // Case one, 1200 + 100 = 1300, runs past the 1280-pixel width; case two has zero width: both
    // are capture failures. Case three's id is one no display has, so it is `noSuchDisplay`
    // instead.
    for (const Case &c : {Case{id, QRect(1200, 0, 100, 10), ScreenErrorCode::captureFailed},
                          Case{id, QRect(0, 0, 0, 10), ScreenErrorCode::captureFailed},
                          Case{id + 12345, QRect(0, 0, 10, 10), ScreenErrorCode::noSuchDisplay}}) {
        auto image = grabDisplay(*backend, c.display, c.rect, false);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().domain, screenErrorDomain);
        EXPECT_EQ(image.error().code, int(c.code));
        // What the X server side said stays underneath.
        ASSERT_TRUE(image.error().underlying);
        // Whatever the outer code, the cause is kept as an X11-domain error carrying the same
        // description.
        EXPECT_EQ(image.error().underlying->domain, ErrorDomain::x11);
        EXPECT_EQ(image.error().underlying->description, image.error().description);
    }
}

TEST_F(X11BackendTest, DrawsThePointerOnlyWhenAsked)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    // Puts the pointer at the centre (640,400) of the screen, inside the 80x80 area grabbed below.
    xcb_warp_pointer(connection.get(), XCB_NONE, screen->root, 0, 0, 0, 0, 640, 400);
    // The reply to this request comes only after the server has handled every earlier request, so
    // the warp has taken effect before any grab. The reply itself is discarded.
    free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));

    const quint32 id = backend->displays()->front().id;
    const QRect around(600, 360, 80, 80);
    auto without = grabDisplay(*backend, id, around, false);
    auto with = grabDisplay(*backend, id, around, true);
    ASSERT_TRUE(without && with);
    // Without the pointer the area matches the pattern exactly; with it, at least one pixel
    // differs.
    EXPECT_FALSE(firstPatternMismatch(*without, around));
    EXPECT_TRUE(firstPatternMismatch(*with, around));
    // Far from the pointer both agree with the screen.
    auto far = grabDisplay(*backend, id, QRect(0, 0, 100, 100), true);
    ASSERT_TRUE(far);
    EXPECT_FALSE(firstPatternMismatch(*far, QRect(0, 0, 100, 100)));
}

TEST_F(X11BackendTest, StreamDeliversFirstFrameThenOnlyChanges)
{
    DeliveryThread delivery;
    StreamLog log;
    const DisplayInfo display = backend->displays()->front();
    // The same three values recur in every stream test: the display, whether the pointer is drawn
    // (true in the pointer test), and a frame rate (10 in the rate test, which caps the count).
    auto stream = startStream(*backend, {display.id, false, 30}, &delivery.thread, log.callbacks());
    ASSERT_TRUE(stream) << stream.error().description.toStdString();

    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_FALSE(firstPatternMismatch(log.frames.front(), display.pixelGeometry));
    }
    // A still screen: nothing more.
    QThread::msleep(600);
    // 600 ms of a still screen must add no frame: the stream sends a first frame and after that
    // only changes.
    EXPECT_EQ(log.frameCount(), 1u);

    // 30x40 at (10,20) covers x 10..39 and y 20..59, so (39,59) is the last magenta pixel and
    // (40,60) must still show the pattern.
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
    // Drawing inside an application's window is a change of the screen too.
    const xcb_window_t window = createPatternWindow(connection.get(), QRect(600, 400, 100, 100), QRect(0, 0, 100, 100));
    // Mapping the new window is a change in itself, so a third frame is awaited before the fourth
    // that the drawing inside it causes.
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 3; }, 3000));
    fillWindow(connection.get(), window, QRect(10, 10, 20, 20), qRgb(0, 0, 255));
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 4; }, 3000));
    {
        std::lock_guard lock(log.mutex);
        // (615,415) is (15,15) inside the window at (600,400), within the 20x20 blue fill at
        // (10,10).
        EXPECT_EQ(log.frames.back().pixel(615, 415), qRgb(0, 0, 255));
    }

    // After `stop()` a later change yields no frame, and stopping on request is not reported
    // through the error callback.
    stream->stop();
    const size_t stoppedAt = log.frameCount();
    fillRoot(connection.get(), QRect(100, 100, 30, 30), qRgb(0, 255, 0));
    QThread::msleep(300);
    EXPECT_EQ(log.frameCount(), stoppedAt);
    EXPECT_EQ(log.stopCount(), 0u);
}

TEST_F(X11BackendTest, StreamWithThePointerFollowsItsMoves)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const auto warp = [&](int x, int y) {
        xcb_warp_pointer(connection.get(), XCB_NONE, screen->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        // Round trip so the warp is applied before the stream or the next check looks at the
        // pointer.
        free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    };
    warp(100, 100);
    DeliveryThread delivery;
    StreamLog log;
    auto stream = startStream(*backend, {backend->displays()->front().id, true, 30}, &delivery.thread, log.callbacks());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));
    QThread::msleep(300);
    // With the pointer still, polling it must not turn into frames: one frame after 300 ms of
    // stillness.
    EXPECT_EQ(log.frameCount(), 1u);

    warp(500, 300);
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 2; }, 3000));
    // 40x40 squares around the old pointer spot (100,100) and the new one (500,300).
    const QRect oldSpot(90, 90, 40, 40), newSpot(490, 290, 40, 40);
    QImage beforeShape;
    {
        std::lock_guard lock(log.mutex);
        // The first frame has the pointer at the old spot; the latest has it only at the new spot.
        EXPECT_TRUE(firstPatternMismatch(log.frames.front().copy(oldSpot), oldSpot));
        EXPECT_FALSE(firstPatternMismatch(log.frames.back().copy(oldSpot), oldSpot));
        EXPECT_TRUE(firstPatternMismatch(log.frames.back().copy(newSpot), newSpot));
        beforeShape = log.frames.back();
    }

    // A new pointer shape without any motion.
    xcb_connection_t *c = connection.get();
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    // Glyph 58 of the standard cursor font with 59 as its mask, black on white. Setting it as the
    // root cursor changes the shape while the pointer stays put.
    xcb_create_glyph_cursor(c, cursor, font, font, 58 /* hand */, 59, 0, 0, 0, 0xffff, 0xffff, 0xffff);
    xcb_change_window_attributes(c, screen->root, XCB_CW_CURSOR, &cursor);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 3; }, 3000));
    {
        std::lock_guard lock(log.mutex);
        // The shape change alone must produce a frame whose pixels at the pointer differ from the
        // frame before it.
        EXPECT_NE(log.frames.back().copy(newSpot), beforeShape.copy(newSpot));
    }

    // Screen changes keep coming through while the pointer is being polled.
    for (int i = 1; i <= 5; ++i) {
        // A different red level each time (40, 80 … 200), so each wait can only be satisfied by
        // the frame for that change.
        fillRoot(c, QRect(0, 0, 20, 20), qRgb(i * 40, 0, 0));
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard lock(log.mutex);
                return log.frames.back().pixel(5, 5) == qRgb(i * 40, 0, 0);
            },
            3000))
            << "change " << i;
    }
}

TEST_F(X11BackendTest, StreamNeverExceedsItsFrameRate)
{
    DeliveryThread delivery;
    StreamLog log;
    auto stream =
        startStream(*backend, {backend->displays()->front().id, false, 10}, &delivery.thread, log.callbacks());
    ASSERT_TRUE(stream);
    // Changes every few milliseconds for one second.
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    // About 300 changes in one second, one every 3 ms or so. At 10 frames a second at most 10 are
    // due; the upper bound of 12 allows two for the first frame and timing at the edges.
    while (timer.elapsed() < 1000)
        fillRoot(connection.get(), QRect(0, 0, 50, 50), qRgb(step++ & 0xff, 0, 0)), QThread::msleep(3);
    const size_t frames = log.frameCount();
    // Frames keep coming (a loaded machine may deliver fewer), but never above the rate.
    EXPECT_GE(frames, 3u);
    EXPECT_LE(frames, 12u);
}

// A raw top-level window with the given properties, for the window-list rules.
struct TestWindow {
    // The default rectangle is what every listed case expects as its frame, (50,50) 200x100.
    QRect rect{50, 50, 200, 100};
    std::optional<QByteArray> netName;
    std::optional<QByteArray> name;
    std::optional<QByteArray> wmClass;
    std::optional<quint32> pid;
    bool mapped = true;
    bool overrideRedirect = false;
    bool inputOnly = false;
    bool desktop = false;
};

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // With `only_if_exists` 0 the atom is created if the server lacks it. A missing reply yields
    // `XCB_ATOM_NONE`.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void setProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, int format,
                 const void *data, uint32_t count)
{
    // `count` is in units of `format` bits: bytes for 8-bit strings, and 32-bit items for the pid,
    // atom and window lists.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, uint8_t(format), count, data);
}

xcb_window_t createWindow(xcb_connection_t *c, const TestWindow &spec, xcb_window_t parent = 0)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {spec.overrideRedirect ? 1u : 0u};
    // An input-only window must have depth 0, hence the 0 in place of copying the parent's depth.
    // The override-redirect flag is the only attribute passed.
    xcb_create_window(c, spec.inputOnly ? 0 : XCB_COPY_FROM_PARENT, w, parent ? parent : screen->root,
                      int16_t(spec.rect.x()), int16_t(spec.rect.y()), uint16_t(spec.rect.width()),
                      uint16_t(spec.rect.height()), 0,
                      spec.inputOnly ? XCB_WINDOW_CLASS_INPUT_ONLY : XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    if (spec.netName)
        setProperty(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, spec.netName->constData(),
                    uint32_t(spec.netName->size()));
    if (spec.name)
        setProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, spec.name->constData(), uint32_t(spec.name->size()));
    if (spec.wmClass)
        setProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, spec.wmClass->constData(),
                    uint32_t(spec.wmClass->size()));
    if (spec.pid)
        setProperty(c, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &*spec.pid, 1);
    if (spec.desktop) {
        const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
        setProperty(c, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &type, 1);
    }
    if (spec.mapped)
        xcb_map_window(c, w);
    // Round trip so the window and its properties exist before the backend lists windows.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w;
}

const WindowInfo *findWindow(const std::vector<WindowInfo> &windows, xcb_window_t id)
{
    for (const WindowInfo &w : windows)
        if (w.id == id)
            return &w;
    return nullptr;
}

TEST_F(X11BackendTest, ListsViewableTopLevelsWithTheirProperties)
{
    struct Case {
        const char *what;
        TestWindow spec;
        bool listed;
        std::optional<QString> title;
        std::optional<QString> application;
        std::optional<qint64> pid;
    };
    const std::vector<Case> cases = {
        {"EWMH name, class, pid",
         {.netName = "Ünïcode — title", .name = "fallback", .wmClass = QByteArray("inst\0Class\0", 12), .pid = 4242},
         true,
         QStringLiteral("Ünïcode — title"),
         QStringLiteral("Class"),
         4242},
        {"only WM_NAME", {.name = "plain"}, true, QStringLiteral("plain"), std::nullopt, std::nullopt},
        {"empty title kept", {.netName = ""}, true, QString(), std::nullopt, std::nullopt},
        {"no properties", {}, true, std::nullopt, std::nullopt, std::nullopt},
        {"class without instance",
         {.wmClass = QByteArray("\0Only\0", 6)},
         true,
         std::nullopt,
         QStringLiteral("Only"),
         std::nullopt},
        {"unmapped", {.name = "hidden", .mapped = false}, false, {}, {}, {}},
        {"override-redirect popup", {.name = "menu", .overrideRedirect = true}, false, {}, {}, {}},
        {"input-only", {.inputOnly = true}, false, {}, {}, {}},
        {"desktop background", {.name = "Desktop", .desktop = true}, false, {}, {}, {}},
    };
    std::vector<xcb_window_t> ids;
    for (const Case &c : cases)
        ids.push_back(createWindow(connection.get(), c.spec));
    auto windows = backend->windows();
    ASSERT_TRUE(windows) << windows.error().description.toStdString();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const WindowInfo *found = findWindow(*windows, ids[i]);
        // An assertion: a window listed when it should not be, or missing when it should be there,
        // ends the case before its fields are read.
        ASSERT_EQ(found != nullptr, cases[i].listed);
        if (!found)
            continue;
        EXPECT_EQ(found->title, cases[i].title);
        EXPECT_EQ(found->applicationName, cases[i].application);
        EXPECT_EQ(found->processId, cases[i].pid);
        EXPECT_EQ(found->frame, QRectF(50, 50, 200, 100));
    }
}

TEST_F(X11BackendTest, ListsWindowsBottomFirstAndReadsClientsInsideFrames)
{
    xcb_connection_t *c = connection.get();
    // Created first, so it starts lowest in the stack; windows come out bottom first.
    const xcb_window_t lower = createWindow(c, {.name = "lower"});
    // A frame as a reparenting manager would make: the name lives on the client inside,
    // which carries WM_STATE.
    const xcb_window_t frame = createWindow(c, {.rect = QRect(300, 200, 120, 90)});
    const xcb_window_t client = createWindow(c, {.rect = QRect(0, 20, 120, 70), .name = "inside", .pid = 77}, frame);
    // WM_STATE holds the state (1, normal) and an icon window (none). Its presence marks the child
    // as the client, whose name and pid stand for the frame.
    const quint32 state[] = {1, 0};
    setProperty(c, client, atom(c, "WM_STATE"), atom(c, "WM_STATE"), 32, state, 2);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    auto windows = backend->windows();
    ASSERT_TRUE(windows);
    std::vector<quint64> order;
    for (const WindowInfo &w : *windows)
        order.push_back(w.id);
    const auto lowerAt = std::find(order.begin(), order.end(), lower);
    const auto frameAt = std::find(order.begin(), order.end(), frame);
    ASSERT_TRUE(lowerAt != order.end() && frameAt != order.end());
    EXPECT_LT(lowerAt, frameAt);
    EXPECT_EQ(findWindow(*windows, frame)->title, QStringLiteral("inside"));
    EXPECT_EQ(findWindow(*windows, frame)->processId, 77);
    // Only the frame is listed: the client is reported through it, not as a window of its own.
    EXPECT_FALSE(findWindow(*windows, client));

    const uint32_t above = XCB_STACK_MODE_ABOVE;
    // Raising `lower` above all siblings must reverse the order in a fresh listing.
    xcb_configure_window(c, lower, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    windows = backend->windows();
    order.clear();
    for (const WindowInfo &w : *windows)
        order.push_back(w.id);
    EXPECT_LT(std::find(order.begin(), order.end(), frame), std::find(order.begin(), order.end(), lower));
}

TEST_F(X11BackendTest, FollowsTheWindowManagersListAndFrameExtents)
{
    xcb_connection_t *c = connection.get();
    const xcb_window_t first = createWindow(c, {.rect = QRect(10, 30, 100, 60), .name = "first"});
    const xcb_window_t second = createWindow(c, {.rect = QRect(200, 30, 100, 60), .name = "second"});
    const xcb_window_t notListed = createWindow(c, {.name = "unmanaged"});
    const xcb_window_t stacking[] = {second, first};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // With the manager's stacking list on the root, only the windows in it are listed, in its
    // order bottom first: `second`, then `first`.
    setProperty(c, screen->root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, stacking, 2);
    const quint32 extents[] = {2, 3, 20, 4}; // left, right, top, bottom
    setProperty(c, first, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, extents, 4);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    auto windows = backend->windows();
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ((*windows)[0].id, second);
    EXPECT_EQ((*windows)[1].id, first);
    // The frame grows by the extents: x 10 − 2 = 8, y 30 − 20 = 10, width 100 + 2 + 3 = 105,
    // height 60 + 20 + 4 = 84.
    EXPECT_EQ((*windows)[1].frame, QRectF(8, 10, 105, 84));
    EXPECT_FALSE(findWindow(*windows, notListed));
    // The property is removed so later listings on the shared server are no longer limited to this
    // list.
    xcb_delete_property(c, screen->root, atom(c, "_NET_CLIENT_LIST_STACKING"));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_F(X11BackendTest, GrabsAWindowWholeEvenWhereAnotherCoversIt)
{
    xcb_connection_t *c = connection.get();
    const QRect where(100, 100, 300, 200);
    // The window shows the pattern of a far-away area, so it differs from the root.
    const QRect shows(700, 500, 300, 200);
    const xcb_window_t window = createPatternWindow(c, where, shows);
    auto alone = grabWindow(*backend, window);
    ASSERT_TRUE(alone) << alone.error().description.toStdString();
    // Alone, the window's grab is the far-away pattern it shows, not the root beneath it.
    EXPECT_FALSE(firstPatternMismatch(*alone, shows));

    // Covered on its right half by another window, and reaching past the screen edge.
    createPatternWindow(c, QRect(250, 50, 400, 400), QRect(0, 0, 400, 400));
    auto onScreen = grabDisplay(*backend, backend->displays()->front().id, where, false);
    ASSERT_TRUE(onScreen);
    EXPECT_TRUE(firstPatternMismatch(*onScreen, shows));
    auto covered = grabWindow(*backend, window);
    ASSERT_TRUE(covered) << covered.error().description.toStdString();
    EXPECT_FALSE(firstPatternMismatch(*covered, shows));

    // At (1200,700) only 80x100 of its 200x150 is on the 1280x800 screen, yet the grab is checked
    // against all 200x150 of what it shows.
    const xcb_window_t edge = createPatternWindow(c, QRect(1200, 700, 200, 150), shows);
    auto cut = grabWindow(*backend, edge);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(firstPatternMismatch(*cut, QRect(shows.topLeft(), QSize(200, 150))));

    // An id no window has must give `noSuchWindow`, not a general capture failure.
    const auto missing = grabWindow(*backend, 0x7ffffff0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, screenErrorDomain);
    EXPECT_EQ(missing.error().code, int(ScreenErrorCode::noSuchWindow));
}

TEST_F(X11BackendTest, CoveredWindowGrabWaitsWithoutBlockingTheEventLoop)
{
    xcb_connection_t *c = connection.get();
    const QRect where(100, 100, 300, 200), shows(700, 500, 300, 200);
    const xcb_window_t window = createPatternWindow(c, where, shows);
    createPatternWindow(c, QRect(250, 50, 400, 400), QRect(0, 0, 400, 400));
    // The repaint pause is a timer the capture awaits: other timers of this thread
    // keep firing meanwhile.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    // The task is created and held before any event loop runs; `ticksWhenStarted` shows no timer
    // fired up to this point.
    auto task = backend->capture(CaptureRequest::window(window));
    const int ticksWhenStarted = ticks;
    auto grabbed = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(grabbed && *grabbed);
    EXPECT_FALSE(firstPatternMismatch(**grabbed, shows));
    EXPECT_EQ(ticksWhenStarted, 0);
    // The tick falls due before the pause ends, so a loop that ran meanwhile fired it,
    // however busy the machine (how often it fired says nothing).
    EXPECT_GE(ticks, 1);
}

TEST_F(X11BackendTest, AdvertisesWhatItCanDoAndRefusesAPicker)
{
    const ScreenCapabilities can = backend->capabilities();
    EXPECT_TRUE(can.listsDisplays);
    EXPECT_TRUE(can.listsWindows);
    EXPECT_FALSE(can.hasOwnPicker);
    EXPECT_FALSE(can.needsConsent);
    EXPECT_TRUE(can.drawsPointerInStream);
    EXPECT_TRUE(QCoro::waitFor(backend->ensureAccess()));
    // Without a picker of its own, a request for the user's choice is refused as `notSupported`.
    const auto picked = QCoro::waitFor(backend->capture(CaptureRequest::userChoice(CaptureMode::window)));
    ASSERT_FALSE(picked);
    EXPECT_TRUE(hasScreenCode(picked.error(), ScreenErrorCode::notSupported));
}

// An Xvfb of the test's own, for servers that lack extensions or that get killed;
// DISPLAY points at it while the object lives.
struct PrivateServer {
    QProcess process;
    QByteArray display;
    // Read in member order, before the constructor body changes DISPLAY, so the destructor can
    // restore it.
    QByteArray previousDisplay = qgetenv("DISPLAY");

    explicit PrivateServer(const QStringList &extra = {})
    {
        process.setProgram(QStringLiteral("Xvfb"));
        // `-displayfd 1` makes Xvfb write its display number to standard output once it is ready;
        // the number, prefixed with ':', becomes `display`.
        process.setArguments(QStringList{"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"} + extra);
        process.start();
        if (process.waitForStarted() && waitFor([&] { return process.canReadLine(); }, 20000))
            display = ":" + process.readLine().trimmed();
        // If the server never reported, DISPLAY is set to an empty value and `display` stays
        // empty, which the tests assert against.
        qputenv("DISPLAY", display);
    }
    ~PrivateServer()
    {
        // DISPLAY is restored before the server is stopped; a server still running after 10 s is
        // killed.
        qputenv("DISPLAY", previousDisplay);
        process.terminate();
        if (!process.waitForFinished(10000))
            kill();
    }

    void kill()
    {
        // Kills the server at once, as the server-loss test needs, and waits so the process is
        // gone before returning.
        process.kill();
        process.waitForFinished();
    }
};

TEST(X11WithoutExtensions, FallsBackAndStaysExact)
{
    // Each pass runs a fresh server lacking one of these extensions, so the backend must fall back
    // for each one alone.
    for (const char *missing : {"MIT-SHM", "Composite", "DAMAGE", "RANDR"}) {
        SCOPED_TRACE(missing);
        PrivateServer server({"-extension", missing});
        ASSERT_FALSE(server.display.isEmpty());
        Connection x = connectTo(server.display);
        paintRootPattern(x.get());
        auto backend = x11Backend();
        ASSERT_TRUE(checkPreflight(*backend));
        const auto displays = backend->displays();
        ASSERT_TRUE(displays);
        ASSERT_EQ(displays->size(), 1u);
        EXPECT_EQ(displays->front().pixelGeometry, QRect(0, 0, 640, 480));
        const quint32 id = displays->front().id;
        auto whole = grabDisplay(*backend, id, QRect(0, 0, 640, 480), false);
        ASSERT_TRUE(whole);
        EXPECT_FALSE(firstPatternMismatch(*whole, QRect(0, 0, 640, 480)));

        // A half-covered window: whole through Composite, else as the screen shows it.
        const QRect where(100, 100, 200, 100), shows(300, 300, 200, 100);
        const xcb_window_t window = createPatternWindow(x.get(), where, shows);
        createPatternWindow(x.get(), QRect(200, 50, 200, 200), QRect(0, 0, 200, 200));
        auto grabbed = grabWindow(*backend, window);
        ASSERT_TRUE(grabbed);
        // Without Composite a covered window can only be read as the screen shows it, so the grab
        // equals a screen grab of the same area. With Composite it is the window whole.
        if (QLatin1String(missing) == QLatin1String("Composite"))
            EXPECT_EQ(*grabbed, *grabDisplay(*backend, id, where, false));
        else
            EXPECT_FALSE(firstPatternMismatch(*grabbed, shows));

        DeliveryThread delivery;
        StreamLog log;
        auto stream = startStream(*backend, {id, false, 30}, &delivery.thread, log.callbacks());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));
        fillRoot(x.get(), QRect(0, 0, 20, 20), qRgb(1, 2, 3));
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard lock(log.mutex);
                return log.frames.back().pixel(5, 5) == qRgb(1, 2, 3);
            },
            3000));
    }
}

TEST(X11StreamServerLoss, ReportsStoppedOnceWhenTheServerDies)
{
    PrivateServer server({"-screen", "0", "320x200x24"});
    ASSERT_FALSE(server.display.isEmpty());
    auto backend = x11Backend();
    DeliveryThread delivery;
    StreamLog log;
    auto stream = startStream(*backend, {backend->displays()->front().id, true, 30}, &delivery.thread, log.callbacks());
    ASSERT_TRUE(stream) << stream.error().description.toStdString();
    ASSERT_TRUE(waitFor([&] { return log.frameCount() >= 1; }, 3000));

    // Killing the server, not calling `stop()`, is what must be reported.
    server.kill();
    ASSERT_TRUE(waitFor([&] { return log.stopCount() >= 1; }, 3000));
    // The extra 300 ms gives a second report time to arrive, so the count below proves there is
    // only one.
    QThread::msleep(300);
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.stops.size(), 1u);
    EXPECT_TRUE(isStreamStoppedBySystem(log.stops.front()));
    // No frame may be delivered after the loss, only the one before it.
    EXPECT_EQ(log.frames.size(), 1u);
}

TEST(NullBackend, ExplainsWhyNothingCanBeCaptured)
{
    struct Case {
        const char *forced;
        QByteArray display;
        QString reasonContains;
    };
    for (const Case &c :
         {Case{"null", qgetenv("DISPLAY"), "TESSALOOM_SCREEN_BACKEND=null"}, Case{"", "", "DISPLAY is not set"},
          Case{"x11", ":4711", "No X display could be opened (:4711)"}}) {
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("TESSALOOM_SCREEN_BACKEND", c.forced);
        qputenv("DISPLAY", c.display);
        auto backend = ScreenBackend::create();
        // DISPLAY is restored right after creation, so the reason checked below is the one fixed
        // when the backend was made.
        qputenv("DISPLAY", saved);
        EXPECT_EQ(backend->name(), "null") << c.forced;
        const auto preflight = checkPreflight(*backend);
        ASSERT_FALSE(preflight);
        EXPECT_EQ(preflight.error().domain, screenErrorDomain);
        EXPECT_EQ(preflight.error().code, int(ScreenErrorCode::unavailable));
        // The null backend claims no capability at all, and every call below it fails.
        EXPECT_EQ(backend->capabilities(), ScreenCapabilities{});
        EXPECT_TRUE(preflight.error().description.contains(c.reasonContains))
            << preflight.error().description.toStdString();
        EXPECT_FALSE(backend->displays());
        EXPECT_FALSE(grabDisplay(*backend, 0, QRect(0, 0, 1, 1), false));
        DeliveryThread delivery;
        EXPECT_FALSE(startStream(*backend, {}, &delivery.thread, {}));
        EXPECT_FALSE(QCoro::waitFor(backend->capture(CaptureRequest::userChoice(CaptureMode::region))));
    }
}

} // namespace
