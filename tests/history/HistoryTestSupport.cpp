// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryTestSupport.h"

#include "storage/JsonSettings.h"

#include <QApplication>
#include <QTimer>

namespace tessaloom::test {

// Members are initialised in the header's declaration order, so dir, root, downloads and cache
// exist before preferences and store use them. The settings file, the store's folder and the
// exports folder therefore all lie inside the temporary folder.
HistoryFixture::HistoryFixture()
    : preferences(JsonSettings::atPath(dir.path() + QStringLiteral("/settings.json")), downloads),
      store(std::make_unique<CaptureStore>(root, preferences))
{}

std::unique_ptr<HistoryWindow> HistoryFixture::window()
{
    HistoryWindow::Actions actions;
    // The window's open and remove requests are only recorded, not carried out, so tests can check
    // opened and removed while the store keeps the record.
    actions.open = [this](const CaptureRecord &record) { opened.push_back(record); };
    actions.remove = [this](const CaptureRecord &record) { removed.push_back(record); };
    return std::make_unique<HistoryWindow>(*store, actions, cache);
}

CaptureRecord HistoryFixture::add(QRgb color, const QString &title, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    Result<CaptureRecord> added = store->add(image);
    EXPECT_TRUE(added.has_value());
    CaptureRecord record = *added;
    record.title = title;
    EXPECT_TRUE(store->save(record).has_value());
    return record;
}

// The first lookup asks for the card picture. Once the cache has no work left, the second lookup
// reports what came of it, such as ready or failed.
ThumbnailCache::Lookup HistoryFixture::settled(ThumbnailCache &thumbnails, const CaptureRecord &record)
{
    thumbnails.lookup(record);
    thumbnails.waitForIdle();
    return thumbnails.lookup(record);
}

const CaptureRecord &HistoryFixture::current(const QUuid &id) const
{
    // value() throws when the id is no longer in the store, so this is only for records the test
    // knows are still there.
    return store->records().at(size_t(store->indexOf(id).value()));
}

void whenModal(std::function<void(QWidget &)> act)
{
    // The timer has no parent and polls every 5 ms, because the caller is about to block inside
    // the dialog's own event loop. It stops and deletes itself at the first modal widget it finds.
    // Call this before the call that opens the dialog.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(*modal);
        }
    });
    timer->start();
}

} // namespace tessaloom::test
