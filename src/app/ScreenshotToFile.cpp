// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScreenshotToFile.h"

#include "app/CommandError.h"
#include "base/FileDescriptor.h"
#include "platform/ScreenBackend.h"
#include "storage/JsonSettings.h"
#include "storage/PngWriter.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace tessaloom {
namespace {

Result<DisplayInfo> displayAt(ScreenBackend &backend, int screen)
{
    const std::vector<DisplayInfo> displays = TRY(backend.displays());
    if (screen < 0 || size_t(screen) >= displays.size())
        return fail(makeError(
            CommandError::noSuchScreen,
            QStringLiteral("There is no screen %1; this display has %2.").arg(screen + 1).arg(displays.size())));
    return displays[size_t(screen)];
}

// A file is replaced atomically; standard output gets the whole PNG in one go.
Result<void> writePng(const QImage &image, const QString &output)
{
    if (output != QLatin1String("-"))
        return PngWriter::write(output, image);
    const QByteArray png = TRY(PngWriter::encode(image));
    const FileDescriptor standardOutput(::dup(STDOUT_FILENO));
    return standardOutput.writeAll({png.constData(), size_t(png.size())}, QStringLiteral("standard output"));
}

// Takes the one-shot screenshot and ends the event loop with its status. A function of
// its own rather than a lambda: a coroutine lambda's captures live in the closure, which
// the timer that started it destroys while the coroutine still waits (for the desktop's
// consent dialog, say).
QCoro::Task<> takeScreenshotToFile(ScreenBackend &backend, int screen, QString output, int &status)
{
    const Result<void> written = co_await writeScreenshot(backend, screen, std::move(output));
    if (!written)
        std::fprintf(stderr, "tessaloom: %s\n", qPrintable(written.error().description));
    status = written ? 0 : 1;
    QCoreApplication::exit(status);
}

} // namespace

int runScreenshotToFile(int argc, char **argv, int screen, const QString &output)
{
    QCoreApplication app(argc, argv);
    const std::unique_ptr<ScreenBackend> backend = ScreenBackend::create(JsonSettings::user());
    int status = 1;
    QTimer::singleShot(0, &app, [&] { takeScreenshotToFile(*backend, screen, output, status); });
    app.exec();
    return status;
}

QCoro::Task<Result<void>> writeScreenshot(ScreenBackend &backend, int screen, QString output)
{
    // As in the running application: where the desktop asks for consent (the portal's
    // dialog), a first run asks, and the answer is kept for the next runs.
    Result<void> ready = co_await backend.ensureAccess();
    if (!ready)
        co_return fail(ready.error());
    const Result<DisplayInfo> display = displayAt(backend, screen);
    if (!display)
        co_return fail(display.error());
    const CaptureRequest request =
        CaptureRequest::displayArea(display->id, QRect(QPoint(), display->pixelGeometry.size()));
    Result<std::optional<QImage>> captured = co_await backend.capture(request);
    if (!captured)
        co_return fail(captured.error());
    if (!captured->has_value())
        co_return fail(makeError(CommandError::nothingCaptured, QStringLiteral("No screenshot was taken.")));
    co_return writePng(**captured, output);
}

} // namespace tessaloom
