// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryTestSupport.h"

#include "Printers.h"
#include "history/CardDelegate.h"
#include "history/HistoryModel.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using ThumbnailCacheTest = HistoryFixture;

// Builds an opaque rectangle mark over `area` whose width is the longer side, 320 for a 320×200
// area; the tests rely on this to get a mark whose middle shows `color`.
Mark filledRectangle(QRectF area, QColor color)
{
    Mark mark;
    mark.kind = MarkKind::rectangle;
    mark.points = {area.topLeft(), area.bottomRight()};
    mark.width = std::max(area.width(), area.height());
    mark.color = {color.redF(), color.greenF(), color.blueF(), 1.0};
    return mark;
}

// Integer halves pick the pixel just past the middle on even sizes, (133, 75) for a 266×150 image.
QRgb centre(const QImage &image) { return image.pixel(image.width() / 2, image.height() / 2); }

// Each colour channel may differ by at most 7, so blending from scaling still counts as the
// expected colour; alpha is ignored.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 && std::abs(qBlue(a) - qBlue(b)) < 8;
}

TEST_F(ThumbnailCacheTest, PicturesFitTheBoxAndKeepTheAspect)
{
    // The 3840×2160 capture must shrink to fit the box, and the 100×40 one must keep its own size.
    const CaptureRecord wide = add(qRgb(255, 0, 0), QStringLiteral("w"), {3840, 2160});
    const CaptureRecord small = add(qRgb(0, 0, 255), QStringLiteral("s"), {100, 40});
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    const ThumbnailCache::Lookup big = settled(thumbnails, wide);
    ASSERT_EQ(big.state, ThumbnailCache::State::ready);
    // The expected size is the box-fitted size of 266×150, which has about the same 16:9 shape as
    // 3840×2160, so the check is that the aspect is kept within rounding.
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
    // One cache file per record, taken as the baseline that the edit is compared against.
    const QStringList entriesBefore = QDir(cache).entryList(QDir::Files);
    ASSERT_EQ(entriesBefore.size(), 3);

    QAbstractItemModel &model = *history->grid()->model();
    // Both spies are attached only after all three thumbnails are ready, so they count just what
    // the save causes.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy made(&thumbnails, &ThumbnailCache::ready);
    // An editor saves a mark covering the whole second capture.
    CaptureRecord edited = current(second.id);
    edited.marks.push_back(filledRectangle(QRectF(0, 0, 320, 200), Qt::yellow));
    ASSERT_TRUE(store->save(edited));
    // The save must announce exactly one changed row, and it must be the second record's row.
    ASSERT_EQ(changed.size(), 1);
    const int row = store->indexOf(second.id).value();
    EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), row);

    // Every card asks again (as painting does); only the edited one is made anew.
    for (int i = 0; i < model.rowCount(); ++i)
        model.index(i, 0).data(HistoryModel::thumbnailRole);
    // Every card's data has been asked for at this point; waiting for the pool lets any rendering
    // the requests started finish before the signal is counted.
    thumbnails.waitForIdle();
    // Only the edited record was rendered again; the other two were served without a new `ready`
    // signal.
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.front().at(0).value<QUuid>(), second.id);
    const auto lookup = model.index(row, 0).data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>();
    ASSERT_EQ(lookup.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(lookup.image), qRgb(255, 255, 0)));
    // The stale entry of the edited record made way for the new one.
    const QStringList entriesAfter = QDir(cache).entryList(QDir::Files);
    // Still three files, and only two of them have the same names as before, so the edited
    // record's entry got a new name and its old file was deleted.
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
        // The first window lives only in this block, so the window made below starts without the
        // first one's memory.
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
    // Halving the file leaves a truncated image that the next run has to detect.
    ASSERT_TRUE(entry.resize(entry.size() / 2));
    entry.close();

    auto history = window();
    const ThumbnailCache::Lookup fromCache = settled(history->thumbnails(), kept);
    ASSERT_EQ(fromCache.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(fromCache.image), qRgb(0, 128, 0)));
    const ThumbnailCache::Lookup remade = settled(history->thumbnails(), damaged);
    ASSERT_EQ(remade.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(remade.image), qRgb(128, 0, 128)));
    // Reading the entry back succeeds only if the cache wrote a whole new file over the truncated
    // one.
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
    // The export's bytes are kept before the save, so that the old blue picture can be written
    // back after it.
    const QByteArray blueExport = [&] {
        QFile file(*record.savedImagePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(store->save(edited));
    // The save must keep the same export path, so that the file overwritten below is the one the
    // record points to.
    ASSERT_EQ(current(record.id).savedImagePath, record.savedImagePath);
    {
        QFile file(*record.savedImagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(blueExport);
        ASSERT_TRUE(file.flush());
        // The blue bytes go back and the file is dated an hour earlier, which makes the export
        // older than the record.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    auto history = window();
    // Rendered from the original with its marks, text included, on the pool.
    const ThumbnailCache::Lookup lookup = settled(history->thumbnails(), current(record.id));
    ASSERT_EQ(lookup.state, ThumbnailCache::State::ready);
    EXPECT_TRUE(near(centre(lookup.image), qRgb(0, 255, 0))) << QColor(centre(lookup.image)).name().toStdString();
}

// Occupies every worker of the cache's pool until released, so that requests queue.
class HeldPool {
public:
    // waitForIdle first, so no earlier job holds a worker. Each started task signals `running_`
    // and then blocks on `release_`. Acquiring the whole thread count waits until every worker is
    // blocked, so later cache jobs can only queue.
    explicit HeldPool(ThumbnailCache &thumbnails) : pool_(thumbnails.pool())
    {
        thumbnails.waitForIdle();
        for (int i = 0; i < pool_.maxThreadCount(); ++i)
            pool_.start([this] {
                running_.release();
                release_.acquire();
            });
        running_.acquire(pool_.maxThreadCount());
    }
    ~HeldPool() { release(); }
    // `released_` makes a repeat call harmless: with 4 threads, an explicit release() frees 4 and
    // the destructor then frees 4 − 4 = 0.
    void release()
    {
        release_.release(pool_.maxThreadCount() - released_);
        released_ = pool_.maxThreadCount();
    }

private:
    QThreadPool &pool_;
    QSemaphore running_, release_;
    int released_ = 0;
};

// The first argument of each `ready` signal is the record id; a set ignores duplicates and order.
QSet<QUuid> idsOf(const QSignalSpy &spy)
{
    QSet<QUuid> ids;
    for (const QList<QVariant> &signal : spy)
        ids.insert(signal.at(0).value<QUuid>());
    return ids;
}

TEST_F(ThumbnailCacheTest, CardsScrolledPastDropTheirRequestsBeforeTheyStart)
{
    for (int i = 0; i < 24; ++i)
        add(qRgb(10 * i, 0, 0));
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    QListView &grid = *history->grid();
    // With this size at most 11 cards are visible at the bottom, so a cache that made all 24
    // requests would fail the comparison.
    history->resize(640, 420);
    QSignalSpy made(&thumbnails, &ThumbnailCache::ready);
    QSet<QUuid> atBottom;
    {
        HeldPool held(thumbnails);
        history->show();
        QApplication::processEvents();
        grid.viewport()->repaint();
        // Fast, as a flick: every screen on the way is painted and asks for its pictures.
        for (int at = 0; at <= grid.verticalScrollBar()->maximum(); at += 60) {
            grid.verticalScrollBar()->setValue(at);
            grid.viewport()->repaint();
            QApplication::processEvents();
        }
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        grid.viewport()->repaint();
        QApplication::processEvents();
        // The cards whose rectangles meet the viewport after the last scroll are the only ones
        // expected to be made.
        for (int row = 0; row < grid.model()->rowCount(); ++row) {
            const QModelIndex index = grid.model()->index(row, 0);
            if (grid.visualRect(index).intersects(grid.viewport()->rect()))
                atBottom.insert(index.data(HistoryModel::idRole).toUuid());
        }
        ASSERT_FALSE(atBottom.isEmpty());
        ASSERT_LT(atBottom.size(), 12);
    }
    // Leaving the block released the pool; the queued requests of cards scrolled past must have
    // been dropped before they ran.
    thumbnails.waitForIdle();
    EXPECT_EQ(idsOf(made), atBottom) << "only the cards left in view were made";
    // The disk matches: one entry per visible card and none for the dropped ones.
    EXPECT_EQ(QDir(cache).entryList(QDir::Files).size(), atBottom.size());

    // Back at the top, the dropped cards ask again and get their pictures.
    made.clear();
    // Painting the top again asks again for the cards whose requests were dropped; after the pool
    // is idle they are ready.
    grid.verticalScrollBar()->setValue(0);
    grid.viewport()->repaint();
    thumbnails.waitForIdle();
    const auto first = grid.model()->index(0, 0).data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>();
    EXPECT_EQ(first.state, ThumbnailCache::State::ready);
    EXPECT_FALSE(made.isEmpty());
}

TEST_F(ThumbnailCacheTest, ADeletedRecordTakesItsPicturesAlong)
{
    const CaptureRecord gone = add(qRgb(0, 0, 255));
    const CaptureRecord kept = add(qRgb(0, 255, 0));
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    ASSERT_EQ(settled(thumbnails, gone).state, ThumbnailCache::State::ready);
    ASSERT_EQ(settled(thumbnails, kept).state, ThumbnailCache::State::ready);
    const QString goneEntry = thumbnails.cacheFileOf(thumbnails.keyOf(gone));
    ASSERT_TRUE(QFile::exists(goneEntry));

    // Removing the record must delete its cache entry, leave the other record's entry, and stop
    // its picture from being served from memory.
    ASSERT_TRUE(store->remove(gone.id));
    thumbnails.waitForIdle();
    EXPECT_FALSE(QFile::exists(goneEntry));
    EXPECT_TRUE(QFile::exists(thumbnails.cacheFileOf(thumbnails.keyOf(kept))));
    // Not served from memory either: with its files gone it can only fail now.
    EXPECT_EQ(settled(thumbnails, gone).state, ThumbnailCache::State::failed);
}

TEST_F(ThumbnailCacheTest, TidyingKeepsWhatListedRecordsAskForWithinTheBudget)
{
    const CaptureRecord older = add(qRgb(0, 0, 255));
    const CaptureRecord newer = add(qRgb(0, 255, 0));
    QString olderEntry, newerEntry;
    {
        auto history = window();
        ASSERT_EQ(settled(history->thumbnails(), older).state, ThumbnailCache::State::ready);
        ASSERT_EQ(settled(history->thumbnails(), newer).state, ThumbnailCache::State::ready);
        olderEntry = history->thumbnails().cacheFileOf(history->thumbnails().keyOf(older));
        newerEntry = history->thumbnails().cacheFileOf(history->thumbnails().keyOf(newer));
    }
    // Sets a file's modification time `seconds` into the past, which is what the tidy order is
    // based on.
    auto age = [](const QString &path, int seconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    };
    // Creates a one-byte file in the cache directory and sets its age.
    auto write = [&](const QString &name, int ageSeconds) {
        QFile file(cache + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        age(file.fileName(), ageSeconds);
    };
    // The older record's real entry is set 600 s back, so it is the least recently written when
    // the budget check runs later.
    age(olderEntry, 600);
    // An entry named for an id that no record has.
    const QString orphan = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                           + QStringLiteral("-0123456789abcdef01234567-300x150.png");
    // An entry named for a listed record but with a key that is not the record's current one.
    const QString stale = older.idText() + QStringLiteral("-0123456789abcdef01234567-300x150.png");
    write(orphan, 0);
    write(stale, 1200);
    write(QStringLiteral("notes.txt"), 0);
    write(QStringLiteral(".leftover.png.tmp"), 7200);
    write(QStringLiteral(".writing.png.tmp"), 0);

    // Opening a new window tidies the cache: only the two current entries and the `.tmp` file
    // written just now are left; the orphan, the stale entry, the foreign file and the
    // two-hour-old `.tmp` are gone.
    auto history = window();
    history->thumbnails().waitForIdle();
    QStringList expected{QFileInfo(olderEntry).fileName(), QFileInfo(newerEntry).fileName(),
                         QStringLiteral(".writing.png.tmp")};
    QStringList entries = QDir(cache).entryList(QDir::Files | QDir::Hidden);
    expected.sort();
    entries.sort();
    EXPECT_EQ(entries, expected);

    // Over the budget, the least recently written entries go first.
    history->thumbnails().tidy(QFileInfo(newerEntry).size() + 1);
    history->thumbnails().waitForIdle();
    EXPECT_FALSE(QFile::exists(olderEntry));
    EXPECT_TRUE(QFile::exists(newerEntry));
}

// A capture with detail for blur marks to show: stripes, a gradient and a block.
QImage pattern(QSize size)
{
    // Every pixel is painted over by the gradient, so the image starts with no undefined pixels.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Qt::darkBlue);
    painter.fillRect(image.rect(), gradient);
    for (int x = 0; x < size.width(); x += 24)
        painter.fillRect(QRect(x, 0, 12, size.height()), QColor(200, 40, 40));
    // A sharp block, where how far a blur spreads shows.
    painter.fillRect(QRect(size.width() * 11 / 16, size.height() * 3 / 10, size.width() / 8, size.height() / 5),
                     Qt::white);
    return image;
}

// Mean absolute channel difference on a 0–255 scale, over 3·w·h values. The images must have the
// same size. For example, every pixel off by 3 in one channel gives 1.0.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

TEST_F(ThumbnailCacheTest, AnOpenedRecordShowsEachSavedEditAtOnceAsTheFullRenderWould)
{
    const Result<CaptureRecord> added = store->add(pattern({1600, 1000}));
    ASSERT_TRUE(added);
    auto history = window();
    ThumbnailCache &thumbnails = history->thumbnails();
    ASSERT_EQ(settled(thumbnails, *added).state, ThumbnailCache::State::ready);
    // The record is prepared as an opened one would be, and that work finishes before any edit is
    // saved.
    thumbnails.prepare(*added);
    thumbnails.waitForIdle();

    Mark arrow{.kind = MarkKind::arrow, .points = {QPointF(100, 900), QPointF(700, 300)}};
    arrow.width = 12;
    Mark blur{.kind = MarkKind::blur, .points = {QPointF(900, 100), QPointF(1500, 800)}};
    Mark text{.kind = MarkKind::text, .points = {QPointF(200, 100)}, .text = QStringLiteral("Ship it")};
    text.fontSize = 96;
    struct Case {
        const char *name;
        std::vector<Mark> marks;
        std::optional<QRectF> crop;
        std::optional<QRgb> middle;
    };
    // The rectangle spans 400–1200 by 250–750, which covers the middle of the 1600×1000 capture,
    // so only that case checks a colour. The crop keeps the right half.
    const Case cases[] = {
        {"a filled rectangle",
         {filledRectangle(QRectF(400, 250, 800, 500), Qt::yellow)},
         std::nullopt,
         qRgb(255, 255, 0)},
        {"arrow, blur and text", {arrow, blur, text}, std::nullopt, std::nullopt},
        {"cropped", {arrow, blur}, QRectF(800, 0, 800, 1000), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRecord edited = current(added->id);
        edited.marks = c.marks;
        edited.crop = c.crop;
        ASSERT_TRUE(store->save(edited));
        // The paint that follows the save shows the edit, without waiting for the pool.
        const ThumbnailCache::Lookup now = thumbnails.lookup(current(added->id));
        ASSERT_EQ(now.state, ThumbnailCache::State::ready);

        // The same record made from scratch in another cache renders the full-size
        // picture and scales it down.
        ThumbnailCache fresh(*store, dir.path() + QStringLiteral("/fresh"), CardDelegate::thumbnailBox, 1);
        const ThumbnailCache::Lookup full = settled(fresh, current(added->id));
        ASSERT_EQ(full.state, ThumbnailCache::State::ready);
        ASSERT_EQ(now.image.size(), full.image.size());
        // Below 1.0 means the quick result matches the full render to within about one level per
        // channel on average.
        EXPECT_LT(meanDifference(now.image, full.image), 1.0);
        if (c.middle) {
            EXPECT_TRUE(near(centre(now.image), *c.middle)) << QColor(centre(now.image)).name().toStdString();
        }
        // The pool goes idle before the next case, so background work from this save cannot
        // overlap the next save.
        thumbnails.waitForIdle();
    }
}

} // namespace
