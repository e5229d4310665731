// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the history window over a store of 1000 captures of 3840 x 2160, a few marks
// each, generated once into a temporary folder (originals and exports hard-linked from
// a handful of variants, so the disk holds little):
//  (a) the window shown until the first screen of cards is painted with pictures, the
//      thumbnail cache cold;
//  (b) the same after a restart of the view, the disk cache warm;
//  (c) one frame while the whole grid is scrolled, the disk cache warm;
//  (d) an edit saved by the store until its card is painted anew (also without the
//      store's own save, which re-encodes the 4K export), for a card opened from the
//      window and for cards edited without being opened here;
// then how many pictures a fast sweep through the whole grid makes with a cold cache.
// Each is the median of 5 runs; (c) also gives its 95th percentile. Then peak memory.
// The last line is "ratio N.NN": (b) over 1000 ms.

#include "BenchSupport.h"

#include "ScreenshotFixture.h"

#include "annotation/Renderer.h"
#include "history/HistoryModel.h"
#include "history/HistoryWindow.h"
#include "history/ThumbnailCache.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace tessaloom;
using bench::median;
using bench::milliseconds;

namespace {

constexpr int captures = 1000;
constexpr int variants = 8;
constexpr int runs = 5;
const QSize captureSize(3840, 2160);

std::vector<Mark> marksOf(int variant)
{
    std::vector<Mark> marks;
    auto add = [&](const QString &kind, std::vector<QPointF> points) {
        Mark mark;
        mark.kind = kind;
        mark.points = std::move(points);
        mark.width = 8;
        mark.color = {0.1 + 0.1 * variant, 0.3, 0.8 - 0.1 * variant, 1.0};
        marks.push_back(std::move(mark));
    };
    const double shift = 200.0 * variant;
    add(MarkKind::rectangle, {{200 + shift, 300}, {1400 + shift, 1100}});
    add(MarkKind::arrow, {{3000 - shift, 1800}, {2000 - shift, 900}});
    add(MarkKind::pen, {{500, 1500 + shift / 4}, {900, 1600}, {1300, 1450}, {1700, 1700}});
    return marks;
}

bool link(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The store's folders as the store writes them, with exports written after the
// record files so they count as current.
void generate(const QString &root, const QString &downloads)
{
    QDir().mkpath(root);
    QDir().mkpath(downloads);
    const QImage original = test::ScreenshotFixture::make(captureSize.width(), captureSize.height());
    const QString originalFile = root + QStringLiteral("/.original.png");
    QImageWriter(originalFile, "png").write(original);
    std::vector<QString> exportNames;
    for (int i = 0; i < captures; ++i) {
        CaptureRecord record;
        record.title = QStringLiteral("Screenshot %1").arg(i);
        record.created = Timestamp::fromUnixSeconds(1.7e9 + i * 60);
        record.marks = marksOf(i % variants);
        record.savedImagePath = downloads + QStringLiteral("/Screenshot-%1.png").arg(i);
        const QString folder = root + u'/' + record.idText();
        QDir().mkpath(folder);
        QFile json(folder + QStringLiteral("/record.json"));
        if (!json.open(QIODevice::WriteOnly) || json.write(*RecordFile::encode(record)) < 0)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(json.fileName()));
        link(originalFile, folder + QStringLiteral("/original.png"));
        exportNames.push_back(*record.savedImagePath);
    }
    for (int variant = 0; variant < variants; ++variant) {
        const QString file = downloads + QStringLiteral("/.variant-%1.png").arg(variant);
        QImageWriter(file, "png").write(*Renderer::image(original, marksOf(variant), std::nullopt));
        for (int i = variant; i < captures; i += variants)
            link(file, exportNames[size_t(i)]);
    }
}

std::vector<QModelIndex> visibleRows(QListView &grid)
{
    std::vector<QModelIndex> rows;
    const QRect view = grid.viewport()->rect();
    for (int row = 0; row < grid.model()->rowCount(); ++row) {
        const QModelIndex index = grid.model()->index(row, 0);
        const QRect rect = grid.visualRect(index);
        if (rect.intersects(view))
            rows.push_back(index);
        else if (rect.top() > view.bottom())
            break;
    }
    return rows;
}

bool allReady(const std::vector<QModelIndex> &rows)
{
    return std::ranges::all_of(rows, [](const QModelIndex &index) {
        return index.data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>().state
               != ThumbnailCache::State::pending;
    });
}

// Shows a new window and waits until every visible card has its picture painted.
double openWindow(CaptureStore &store, const QString &cache)
{
    std::unique_ptr<HistoryWindow> window;
    return milliseconds([&] {
        window = std::make_unique<HistoryWindow>(store, HistoryWindow::Actions{}, cache);
        window->resize(1100, 800);
        window->show();
        QApplication::processEvents();
        while (!allReady(visibleRows(*window->grid())))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        window->grid()->viewport()->repaint();
    });
}

long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/History");
    const QString downloads = dir.path() + QStringLiteral("/Downloads");
    const QString cache = dir.path() + QStringLiteral("/cache");
    std::printf("generating %d captures of %dx%d: %.0f ms\n", captures, captureSize.width(), captureSize.height(),
                milliseconds([&] { generate(root, downloads); }));
    std::fflush(stdout);

    AppPreferences preferences(JsonSettings::atPath(dir.path() + QStringLiteral("/settings.json")), downloads);
    std::unique_ptr<CaptureStore> store;
    std::printf("store loaded: %.0f ms\n",
                milliseconds([&] { store = std::make_unique<CaptureStore>(root, preferences); }));
    if (store->records().size() != size_t(captures)) {
        std::fprintf(stderr, "the store loaded %zu records\n", store->records().size());
        return 1;
    }

    std::vector<double> cold, warm;
    for (int run = 0; run < runs; ++run) {
        QDir(cache).removeRecursively();
        cold.push_back(openWindow(*store, cache));
    }
    std::printf("(a) first screen painted, cold cache: %.1f ms\n", median(cold));
    for (int run = 0; run < runs; ++run)
        warm.push_back(openWindow(*store, cache));
    std::printf("(b) first screen painted, warm cache: %.1f ms\n", median(warm));
    std::fflush(stdout);

    // (c) The whole grid scrolled at a brisk pace, one frame per step, with the pictures
    // arriving from the disk cache as they come into view. Five sweeps; the cache on
    // disk is warm for every card after the first sweep's visit.
    {
        HistoryWindow window(*store, HistoryWindow::Actions{}, cache);
        window.resize(1100, 800);
        window.show();
        QApplication::processEvents();
        QScrollBar &bar = *window.grid()->verticalScrollBar();
        std::vector<double> frames;
        std::vector<double> sweeps;
        for (int run = 0; run < runs; ++run) {
            std::vector<double> sweep;
            for (int at = 0; at <= bar.maximum(); at += 120) {
                sweep.push_back(milliseconds([&] {
                    bar.setValue(at);
                    window.grid()->viewport()->repaint();
                }));
                QApplication::processEvents();
            }
            frames.insert(frames.end(), sweep.begin(), sweep.end());
            sweeps.push_back(median(sweep));
            bar.setValue(0);
        }
        std::sort(frames.begin(), frames.end());
        std::printf("(c) frame while scrolling %d px: median %.2f ms, p95 %.2f ms, worst %.2f ms\n", bar.maximum(),
                    median(sweeps), frames[frames.size() * 95 / 100], frames.back());
    }

    // (d) Edits of the first card as its editor saves them, the card opened from the
    // window first (Return on the current card), as a user opens it to edit.
    {
        HistoryWindow::Actions actions;
        actions.open = [](const CaptureRecord &) {};
        HistoryWindow editing(*store, actions, cache);
        editing.resize(1100, 800);
        editing.show();
        QApplication::processEvents();
        QListView &grid = *editing.grid();
        auto waitForFirstScreen = [&] {
            while (!allReady(visibleRows(grid)))
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        };
        waitForFirstScreen();
        auto edit = [&](int row, int run) {
            CaptureRecord edited = store->records()[size_t(row)];
            edited.marks.back().points.push_back(QPointF(1800 + run * 40, 1200));
            double saved = 0;
            const double total = milliseconds([&] {
                saved = milliseconds([&] { (void)store->save(edited); });
                const QModelIndex index = grid.model()->index(row, 0);
                while (index.data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>().state
                       == ThumbnailCache::State::pending)
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                grid.viewport()->repaint();
            });
            return std::pair{total, total - saved};
        };
        grid.setCurrentIndex(grid.model()->index(0, 0));
        QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&grid, &returnKey);
        editing.thumbnails().waitForIdle();
        std::vector<double> updates, historyPart;
        for (int run = 0; run < runs; ++run) {
            const auto [total, after] = edit(0, run);
            updates.push_back(total);
            historyPart.push_back(after);
        }
        std::printf("(d) edit saved to card painted: %.1f ms (of which after the store's save: %.1f ms)\n",
                    median(updates), median(historyPart));
        // The first edit of cards that were not opened from this window (an editor opened
        // from elsewhere): their originals are decoded once.
        updates.clear();
        historyPart.clear();
        for (int run = 0; run < runs; ++run) {
            const auto [total, after] = edit(1 + run, run);
            updates.push_back(total);
            historyPart.push_back(after);
        }
        std::printf("(d) first edit of a card not opened here: %.1f ms (of which after the store's save: %.1f ms)\n",
                    median(updates), median(historyPart));
    }

    // Requests dropped when cards leave the view: the whole grid swept in a few frames
    // with a cold cache makes about the pictures of the screens it stopped at.
    {
        QDir(cache).removeRecursively();
        HistoryWindow sweeping(*store, HistoryWindow::Actions{}, cache);
        sweeping.resize(1100, 800);
        sweeping.show();
        QApplication::processEvents();
        int made = 0;
        QObject::connect(&sweeping.thumbnails(), &ThumbnailCache::ready, [&made] { ++made; });
        QScrollBar &fast = *sweeping.grid()->verticalScrollBar();
        const double sweepTime = milliseconds([&] {
            for (int at = 0; at <= fast.maximum(); at += 800) {
                fast.setValue(at);
                sweeping.grid()->viewport()->repaint();
                QApplication::processEvents();
            }
            sweeping.thumbnails().waitForIdle();
        });
        std::printf("fast sweep of %d cards, cold cache: %d pictures made, %.0f ms until idle\n", captures, made,
                    sweepTime);
    }
    std::printf("peak memory: %.0f MB\n", double(peakKilobytes()) / 1024);
    std::printf("ratio %.2f\n", median(warm) / 1000.0);
    return 0;
}
