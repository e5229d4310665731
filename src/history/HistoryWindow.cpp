// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryWindow.h"

#include "storage/CaptureStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaloom {

HistoryWindow::HistoryWindow(CaptureStore &store, Actions actions, QWidget *parent)
    : QWidget(parent), store_(store), actions_(std::move(actions))
{
    setWindowTitle(QStringLiteral("Tessaloom — Capture History"));
    resize(880, 620);

    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Capture History"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    auto *record = new QPushButton(QStringLiteral("Record Screen…"), this);
    auto *capture = new QPushButton(QStringLiteral("Capture Region"), this);
    connect(record, &QPushButton::clicked, this, [this] {
        if (actions_.record)
            actions_.record();
    });
    connect(capture, &QPushButton::clicked, this, [this] {
        if (actions_.capture)
            actions_.capture();
    });
    header->addWidget(record);
    header->addWidget(capture);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    pages_ = new QStackedWidget(this);
    auto *empty =
        new QLabel(QStringLiteral("No captures yet\n\nSaved on this computer. Ready when you need them."), this);
    empty->setTextFormat(Qt::PlainText);
    empty->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty);
    list_ = new QListWidget(this);
    list_->setUniformItemSizes(true);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { openItem(list_->row(item)); });
    pages_->addWidget(list_);
    layout->addWidget(pages_, 1);

    connect(&store_, &CaptureStore::recordsChanged, this, &HistoryWindow::reload);
    reload();
}

void HistoryWindow::reload()
{
    list_->clear();
    const QLocale locale;
    for (const CaptureRecord &record : store_.records()) {
        // Titles come from files: the list shows plain text only.
        auto *item =
            new QListWidgetItem(record.title + QStringLiteral("  ·  ")
                                + locale.toString(record.created.toDateTime().toLocalTime(), QLocale::ShortFormat));
        item->setData(Qt::UserRole, record.id);
        list_->addItem(item);
    }
    pages_->setCurrentIndex(store_.records().empty() ? 0 : 1);
}

void HistoryWindow::openItem(int row)
{
    if (row < 0 || size_t(row) >= store_.records().size() || !actions_.open)
        return;
    const CaptureRecord record = store_.records()[size_t(row)];
    actions_.open(record);
}

} // namespace tessaloom
