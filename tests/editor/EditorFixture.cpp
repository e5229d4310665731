// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include "annotation/Renderer.h"
#include "record/RecordFile.h"

#include <QFile>
#include <QTest>

namespace tessaloom::test {

// The canvas goes first because it was built on the model. `canvas` is nulled so it cannot point
// at a freed widget. The store and preferences live on until the fixture is destroyed.
void EditorFixture::TearDown()
{
    ownCanvas.reset();
    canvas = nullptr;
    model.reset();
}

QImage EditorFixture::pattern(QSize size)
{
    // Red rises from 0 toward 255 across the width and green down the height, with integer
    // division: x = 399 in a 400-wide image gives 399 * 255 / 400 = 254. Blue alternates between 0
    // and 200 in 8 by 8 squares.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), ((x / 8 + y / 8) % 2) * 200));
    return image;
}

void EditorFixture::open(QSize size) { open(pattern(size)); }

void EditorFixture::open(const QImage &image)
{
    // Everything is released in reverse of build order, since each object is built on the one
    // before. Calling open a second time therefore replaces the whole set.
    ownCanvas.reset();
    canvas = nullptr;
    model.reset();
    store.reset();
    preferences.reset();
    // Settings, the Downloads folder and the History folder all live in the temporary folder,
    // which QTemporaryDir removes with the fixture.
    settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    preferences = std::make_unique<AppPreferences>(settings, dir.filePath(QStringLiteral("Downloads")));
    store = std::make_unique<CaptureStore>(dir.filePath(QStringLiteral("History")), *preferences);
    // Adding the image to the store gives the record whose id names its History/<id> folder. If
    // this assertion fails, open returns with no model or canvas.
    auto record = store->add(image);
    ASSERT_TRUE(record.has_value()) << record.error().description.toStdString();
    model = std::make_unique<EditorModel>(*record, image, *store);
    ownCanvas = std::make_unique<AnnotationCanvas>(*model);
    canvas = ownCanvas.get();
}

void EditorFixture::showCanvas()
{
    // The window is 40 pixels larger than the image each way, the room for the 20-pixel margin on
    // every side that at() relies on.
    canvas->resize(model->document().original().size() + QSize(40, 40));
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas));
    canvas->activateWindow();
    canvas->setFocus();
    // at() assumes scale 1, so a different scale stops the test here.
    ASSERT_DOUBLE_EQ(canvas->scale(), 1.0);
}

QPoint EditorFixture::at(QPointF imagePoint) const { return canvas->toView(imagePoint).toPoint(); }

void EditorFixture::dragMouse(QPointF from, QPointF to, int steps)
{
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(from));
    // Intermediate points fall at i / steps of the way. With 4 steps from (0, 0) to (40, 20) they
    // are (10, 5), (20, 10), (30, 15) and (40, 20), so the last move already lands on `to` before
    // the release.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(canvas, at(from + (to - from) * i / steps));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(to));
}

void EditorFixture::click(QPointF point) { QTest::mouseClick(canvas, Qt::LeftButton, {}, at(point)); }

void EditorFixture::doubleClick(QPointF point)
{
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(point));
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, at(point));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(point));
}

void EditorFixture::hover(QPointF point)
{
    // The move event is built and sent directly, with no button and no modifier held. Its global
    // position is mapped from the same view point as its local one.
    QMouseEvent move(QEvent::MouseMove, at(point), canvas->mapToGlobal(at(point)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
}

void EditorFixture::typeText(const QString &text)
{
    // Keys go to the inline text editor when one is open, otherwise to the canvas.
    QWidget *target = canvas->textView() ? static_cast<QWidget *>(canvas->textView()) : canvas;
    // QTest types only printable characters; a line feed becomes the Return key.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Return is sent between lines, never after the last: "a\nb" types a, Return, b.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClicks(target, lines[i]);
    }
}

Mark EditorFixture::addMark(const QString &kind, std::vector<QPointF> points, double width)
{
    Mark mark;
    mark.kind = kind;
    mark.points = std::move(points);
    mark.width = width;
    mark.color = {0.1, 0.4, 0.9, 1.0};
    // The mark goes straight into the record through change, with no drawing gesture, so it counts
    // as one edit of the document.
    model->document().change([&](CaptureRecord &record) { record.marks.push_back(mark); });
    return mark;
}

Mark EditorFixture::addText(QPointF point, const QString &text, std::optional<double> boxWidth, double fontSize)
{
    Mark mark;
    mark.kind = MarkKind::text;
    mark.points = {point};
    mark.text = text;
    // A text mark still carries a stroke width, fixed at 4 here.
    mark.width = 4;
    mark.textBoxWidth = boxWidth;
    mark.fontSize = fontSize;
    model->document().change([&](CaptureRecord &record) { record.marks.push_back(mark); });
    return mark;
}

CaptureRecord EditorFixture::onDisk() const
{
    QFile file(dir.filePath(QStringLiteral("History/") + model->document().record().idText()
                            + QStringLiteral("/record.json")));
    // A missing or unreadable file is a non-fatal failure, and an empty record is returned so the
    // test can go on.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    auto record = RecordFile::decode(file.readAll());
    EXPECT_TRUE(record.has_value());
    return record.value_or(CaptureRecord{});
}

QImage EditorFixture::exported() const
{
    // Waits for any export in progress for this record before reading the image.
    EXPECT_TRUE(store->waitForExport(model->document().record().id).has_value());
    return exportedNow();
}

QImage EditorFixture::exportedNow() const
{
    const std::optional<QString> path = preferences->destination(model->document().record());
    // Gives a null image when preferences name no destination for the record.
    return path ? QImage(*path) : QImage();
}

QImage EditorFixture::expectedExport() const
{
    // The original is rendered with the model's current marks and crop, then converted to ARGB32
    // so it can be compared with an image loaded from disk.
    const auto expected = Renderer::image(model->document().original(), model->document().record().marks,
                                          model->document().record().crop);
    return expected ? expected->convertToFormat(QImage::Format_ARGB32) : QImage();
}

void EditorFixture::expectDiskMatchesModel() const
{
    const CaptureRecord disk = onDisk();
    EXPECT_TRUE(disk.marks == model->document().record().marks) << "record.json lags behind the editor";
    // The crop is compared with exactlyEqual rather than with ==.
    EXPECT_TRUE(exactlyEqual(disk.crop, model->document().record().crop));
    const QImage expected = expectedExport();
    ASSERT_FALSE(expected.isNull());
    // The loaded export is converted to the same format as the expected image before they are
    // compared.
    EXPECT_EQ(exported().convertToFormat(QImage::Format_ARGB32), expected) << "the export does not show the edit";
}

} // namespace tessaloom::test
