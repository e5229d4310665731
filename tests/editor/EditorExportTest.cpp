// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include "editor/EditorExport.h"
#include "editor/ExportName.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Copy and Save As of the fixture's capture, without a window.
class EditorExportTest : public EditorFixture {
protected:
    // The exporter is built on the model that EditorFixture::SetUp creates, so the fixture must be
    // set up first.
    void SetUp() override
    {
        EditorFixture::SetUp();
        exporter = std::make_unique<EditorExport>(*model);
    }

    void TearDown() override
    {
        // The exporter is destroyed before the fixture releases the model it was built on.
        exporter.reset();
        EditorFixture::TearDown();
    }

    // This is the same Downloads path the fixture gives AppPreferences. Exports into it are
    // accepted, while the sibling path in `dir` used below is refused.
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    std::unique_ptr<EditorExport> exporter;
};

TEST_F(EditorExportTest, ExportFormatFollowsTheExtensionAndOnlyDownloads)
{
    addMark(MarkKind::rectangle, {{20, 20}, {80, 60}});
    // Each name is paired with the bytes its file must start with. "JPG" and "jpeg" give the jpeg
    // header in either case. "Export.bmp" expects the same header as "Export.png", so an extension
    // outside the jpeg ones is written in that format.
    const struct {
        QString name;
        QByteArray magic;
    } cases[] = {
        {QStringLiteral("Export.JPG"), QByteArray("\xFF\xD8\xFF", 3)},
        {QStringLiteral("Export.jpeg"), QByteArray("\xFF\xD8\xFF", 3)},
        {QStringLiteral("Export.png"), QByteArray("\x89PNG", 4)},
        {QStringLiteral("Export.bmp"), QByteArray("\x89PNG", 4)},
    };
    for (const auto &c : cases) {
        const QString path = downloads + QStringLiteral("/") + c.name;
        const Result<void> written = exporter->exportTo(path);
        QFile file(path);
        // The file is checked before `written`, so a case that wrote nothing fails with its own
        // name attached.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name.toStdString();
        EXPECT_TRUE(file.readAll().startsWith(c.magic)) << c.name.toStdString();
        EXPECT_TRUE(written.has_value());
    }
    // The export keeps the fixture's 400 by 300 capture size.
    QImage exported(downloads + QStringLiteral("/Export.png"));
    EXPECT_EQ(exported.size(), QSize(400, 300));

    // This path sits at the top of the temporary folder, outside Downloads. exportTo must refuse
    // it with exportFolderText and leave no file behind.
    const QString elsewhere = dir.filePath(QStringLiteral("Export.png"));
    const Result<void> refused = exporter->exportTo(elsewhere);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().description, EditorExport::exportFolderText);
    EXPECT_FALSE(QFile::exists(elsewhere));

    // The chooser is expected to be offered the Downloads folder and the name proposed from the
    // record's title. Returning nullopt acts as a cancelled dialog, and save must then report
    // success rather than an error.
    exporter->setFileChooser([&](const QString &folder, const QString &name) -> std::optional<QString> {
        EXPECT_EQ(folder, downloads);
        EXPECT_EQ(name, ExportName::proposed(model->document().record().title));
        return std::nullopt;
    });
    EXPECT_TRUE(exporter->save().has_value()) << "a cancelled dialog is silent";
}

TEST_F(EditorExportTest, ExportNamesHoldNoColonsAndTakeTheChosenTypesSuffix)
{
    // Colons in the title become dots, and ".png" is appended.
    EXPECT_EQ(ExportName::proposed(QStringLiteral("Screenshot 17 Dec 2026 01:51:49")),
              QStringLiteral("Screenshot 17 Dec 2026 01.51.49.png"));
    // Each of slash, backslash, asterisk, question mark, quote, angle brackets, bar and tab
    // becomes a hyphen.
    EXPECT_EQ(ExportName::proposed(QStringLiteral("a/b\\c*d?e\"f<g>h|i\tj")),
              QStringLiteral("a-b-c-d-e-f-g-h-i-j.png"));

    using ExportName::Format;
    // Each row gives a typed name, the type chosen in the dialog, and the file expected on disk.
    // completed adds the chosen type's suffix only when the name lacks one. "photo." gets "jpg"
    // without a doubled dot, and the ".49" of a time is not taken as a suffix. "photo.PNG" and
    // "photo.jpeg" keep their own suffix even when the other type was chosen.
    const struct {
        const char *chosen;
        Format format;
        const char *written;
    } cases[] = {
        {"photo", Format::jpeg, "photo.jpg"},     {"photo", Format::png, "photo.png"},
        {"photo.", Format::jpeg, "photo.jpg"},    {"Shot 01.51.49", Format::jpeg, "Shot 01.51.49.jpg"},
        {"photo.PNG", Format::jpeg, "photo.PNG"}, {"photo.jpeg", Format::png, "photo.jpeg"},
    };
    for (const auto &c : cases) {
        const QString chosen = downloads + QStringLiteral("/") + QString::fromUtf8(c.chosen);
        // The chooser returns what ExportName::completed makes of the typed name and the chosen
        // type.
        exporter->setFileChooser([&](const QString &, const QString &) -> std::optional<QString> {
            return ExportName::completed(chosen, c.format);
        });
        const Result<void> saved = exporter->save();
        EXPECT_TRUE(saved.has_value()) << c.chosen;
        const QString written = downloads + QStringLiteral("/") + QString::fromUtf8(c.written);
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.chosen;
        // The expected header is decided from the final file name, not from `c.format`. So
        // "photo.PNG", chosen as jpeg, is checked for the png header.
        const bool jpeg = ExportName::formatOf(written) == Format::jpeg;
        EXPECT_TRUE(file.readAll().startsWith(jpeg ? QByteArray("\xFF\xD8\xFF", 3) : QByteArray("\x89PNG", 4)))
            << c.chosen;
        // This cross-checks formatOf: a name counted as jpeg must end in "jpg" in any case, or in
        // lower-case "jpeg".
        EXPECT_EQ(jpeg, QString::fromUtf8(c.written).endsWith(QLatin1String("jpg"), Qt::CaseInsensitive)
                            || QString::fromUtf8(c.written).endsWith(QLatin1String("jpeg")));
    }
    // None of the saves in this test may leave an error on the document.
    EXPECT_FALSE(model->document().error().has_value());
}

TEST_F(EditorExportTest, ExportReportsAFailedRenderingAsCopyDoes)
{
    // The canvas and the exporter go before the model they were built on is replaced.
    exporter.reset();
    ownCanvas.reset();
    canvas = nullptr;
    // The new model has the same record but a null original image, and rendering it is expected to
    // fail.
    model = std::make_unique<EditorModel>(model->document().record(), QImage(), *store);
    exporter = std::make_unique<EditorExport>(*model);
    const QString path = downloads + QStringLiteral("/Export.png");
    const Result<void> exported = exporter->exportTo(path);
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error().description, EditorExport::renderFailedText);
    // A failed render writes no file.
    EXPECT_FALSE(QFile::exists(path));
    // Copy must report the same description as exportTo.
    const Result<void> copied = exporter->copy();
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().description, EditorExport::renderFailedText);
}

TEST_F(EditorExportTest, ABackgroundExportFailureIsShownLikeASynchronousOne)
{
    // A folder holds the export's name, so writing it fails after the edit returned.
    const QString path = *preferences->destination(model->document().record());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/occupied")));
    // The expected text joins the path with the system's EISDIR message, decoded from the local
    // 8-bit encoding.
    const QString expected = QStringLiteral("Edits are saved in history, but the PNG could not be updated at ") + path
                             + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EISDIR));

    addMark(MarkKind::rectangle, {{10, 10}, {90, 60}});
    // record.json already holds the new mark when change returns. Only the image write is still
    // pending.
    EXPECT_EQ(onDisk().marks, model->document().record().marks);
    // The event loop runs in 20 ms slices for up to 10 s (the QDeadlineTimer value is in
    // milliseconds), until the background failure reaches the document.
    const QDeadlineTimer deadline(10000);
    while (!model->document().error() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(model->document().error(), expected);

    // Copying waits for the export of the edit before it and shows its failure too.
    model->document().setError(std::nullopt);
    addMark(MarkKind::arrow, {{20, 20}, {200, 120}});
    // Copy itself succeeds, yet it waits for the export started by the arrow edit and puts that
    // export's failure on the document.
    EXPECT_TRUE(exporter->copy().has_value()) << "the image itself is copied";
    EXPECT_EQ(model->document().error(), expected);
}

} // namespace
