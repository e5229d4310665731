// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryTestSupport.h"

#include "Printers.h"
#include "history/HistoryModel.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QListView>
#include <QSignalSpy>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using ThumbnailCacheTest = HistoryFixture;

Mark filledRectangle(QRectF area, QColor color)
{
    Mark mark;
    mark.kind = MarkKind::rectangle;
    mark.points = {area.topLeft(), area.bottomRight()};
    mark.width = std::max(area.width(), area.height());
    mark.color = {color.redF(), color.greenF(), color.blueF(), 1.0};
    return mark;
}

QRgb centre(const QImage &image) { return image.pixel(image.width() / 2, image.height() / 2); }

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 && std::abs(qBlue(a) - qBlue(b)) < 8;
}

TEST_F(ThumbnailCacheTest, PicturesFitTheBoxAndKeepTheAspect)
{
    const CaptureRecord wide = add(qRgb(255, 0, 0), QStringLiteral("w"), {3840, 2160});
    const CaptureRecord small = add(qRgb(0, 0, 255), QStringLiteral("s"), {100, 40});
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    const ThumbnailCache::Lookup big = settled(thumbnails, wide);
    ASSERT_EQ(big.state, ThumbnailCache::State::ready);
    EXPECT_EQ(big.image.size(), QSize(266, 150).scaled(thumbnails.box(), Qt::KeepAspectRatio));
    EXPECT_TRUE(near(centre(big.image), qRgb(255, 0, 0)));
    EXPECT_EQ(settled(thumbnails, small).image.size(), QSize(100, 40)) << "a small capture is never enlarged";
}

TEST_F(ThumbnailCacheTest, ASaveElsewhereRemakesExactlyThatCard)
{
    const CaptureRecord first = add(qRgb(0, 0, 255));
    const CaptureRecord second = add(qRgb(0, 0, 255));
    const CaptureRecord third = add(qRgb(0, 0, 255));
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    for (const CaptureRecord &record : {first, second, third})
        ASSERT_EQ(settled(thumbnails, record).state, ThumbnailCache::State::ready);
    const QStringList entriesBefore = QDir(cache).entryList(QDir::Files);
    ASSERT_EQ(entriesBefore.size(), 3);

    QAbstractItemModel &model = *history->grid()->model();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy made(&thumbnails, &ThumbnailCache::ready);
    // An editor saves a mark covering the whole second capture.
    CaptureRecord edited = current(second.id);
    edited.marks.push_back(filledRectangle(QRectF(0, 0, 320, 200), Qt::yellow));
    ASSERT_TRUE(store->save(edited));
    ASSERT_EQ(changed.size(), 1);
    const int row = store->indexOf(second.id).value();
    EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), row);

    // Every card asks again (as painting does); only the edited one is made anew.
    for (int i = 0; i < model.rowCount(); ++i)
        model.index(i, 0).data(HistoryModel::thumbnailRole);
    thumbnails.waitForIdle();
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.front().at(0).value<QUuid>(), second.id);
    const auto lookup = model.index(row, 0).data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>();
    ASSERT_EQ(lookup.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(lookup.image), qRgb(255, 255, 0)));
    // The stale entry of the edited record made way for the new one.
    const QStringList entriesAfter = QDir(cache).entryList(QDir::Files);
    EXPECT_EQ(entriesAfter.size(), 3);
    EXPECT_EQ(QSet<QString>(entriesAfter.begin(), entriesAfter.end())
                  .intersect(QSet<QString>(entriesBefore.begin(), entriesBefore.end()))
                  .size(),
              2);
}

TEST_F(ThumbnailCacheTest, ARestartShowsCardsFromTheDiskCacheAndRemakesCorruptEntries)
{
    const CaptureRecord kept = add(qRgb(0, 128, 0));
    const CaptureRecord damaged = add(qRgb(128, 0, 128));
    QString damagedEntry;
    {
        auto history = window();
        ASSERT_EQ(settled(history->thumbnails(), kept).state, ThumbnailCache::State::ready);
        ASSERT_EQ(settled(history->thumbnails(), damaged).state, ThumbnailCache::State::ready);
        damagedEntry = history->thumbnails().cacheFileOf(history->thumbnails().keyOf(damaged));
    }
    // Without its original and export, the first card can only come from the cache.
    ASSERT_TRUE(QFile::remove(root + u'/' + kept.idText() + QStringLiteral("/original.png")));
    ASSERT_TRUE(QFile::remove(*kept.savedImagePath));
    // The second card's entry is cut short, as a crash or a full disk might leave it.
    QFile entry(damagedEntry);
    ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
    ASSERT_TRUE(entry.resize(entry.size() / 2));
    entry.close();

    auto history = window();
    const ThumbnailCache::Lookup fromCache = settled(history->thumbnails(), kept);
    ASSERT_EQ(fromCache.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(fromCache.image), qRgb(0, 128, 0)));
    const ThumbnailCache::Lookup remade = settled(history->thumbnails(), damaged);
    ASSERT_EQ(remade.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(remade.image), qRgb(128, 0, 128)));
    EXPECT_FALSE(QImageReader(damagedEntry).read().isNull()) << "the corrupt entry was written again";
}

TEST_F(ThumbnailCacheTest, AnExportOlderThanTheRecordIsNotTrusted)
{
    const CaptureRecord record = add(qRgb(0, 0, 255));
    // The export keeps showing the blue capture, but the record file gains a mark
    // afterwards, as when re-exporting failed after a save.
    CaptureRecord edited = record;
    edited.marks.push_back(filledRectangle(QRectF(0, 0, 320, 200), Qt::green));
    edited.marks.push_back(Mark{.kind = MarkKind::text, .points = {QPointF(5, 5)}, .text = QStringLiteral("Hi")});
    const QByteArray blueExport = [&] {
        QFile file(*record.savedImagePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(store->save(edited));
    ASSERT_EQ(current(record.id).savedImagePath, record.savedImagePath);
    {
        QFile file(*record.savedImagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(blueExport);
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    auto history = window();
    // Rendered from the original with its marks, the text on the GUI thread.
    const ThumbnailCache::Lookup lookup = settled(history->thumbnails(), current(record.id));
    ASSERT_EQ(lookup.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(lookup.image), qRgb(0, 255, 0))) << QColor(centre(lookup.image)).name().toStdString();
}

} // namespace
