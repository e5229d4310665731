// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryWindow.h"

#include "history/CardDelegate.h"
#include "history/HistoryModel.h"
#include "history/ThumbnailCache.h"
#include "storage/CaptureStore.h"
#include "ui/Alert.h"
#include "ui/ShowInFolder.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaloom {
namespace {

constexpr int margin = 24;

QFont titleTwo(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.4);
    font.setBold(true);
    return font;
}

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget *emptyState(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch(1);
    const qreal ratio = parent->devicePixelRatioF();
    QPixmap symbol(QSize(64, 64) * ratio);
    symbol.setDevicePixelRatio(ratio);
    symbol.fill(Qt::transparent);
    {
        QPainter painter(&symbol);
        CardDelegate::drawViewfinder(painter, QRectF(4, 4, 56, 56), page->palette().color(QPalette::PlaceholderText));
    }
    auto *icon = new QLabel(page);
    icon->setPixmap(symbol);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto *heading = new QLabel(QStringLiteral("Capture your first screenshot"), page);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(titleTwo(heading->font()));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *hint = secondaryLabel(HistoryWindow::startHint(true, true), page);
    hint->setObjectName(QStringLiteral("startHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    layout->addStretch(1);
    return page;
}

// The card grid. Each cell is a card with half a gap around it, so the viewport keeps
// the rest of the margin: cards end up the full margin from the edges and a gap apart.
class CardGrid : public QListView {
public:
    explicit CardGrid(QWidget *parent) : QListView(parent)
    {
        const int inset = margin - CardDelegate::gap / 2;
        setViewportMargins(inset, inset, inset, inset);
    }
};

// Opens the folder itself, for desktops without a file manager that reveals files.
} // namespace

QString HistoryWindow::startHint(bool trayShown, bool regionKeyBound)
{
    if (trayShown && regionKeyBound)
        return QStringLiteral("Use the tray icon or Ctrl+Shift+1 to select a region.");
    if (trayShown)
        return QStringLiteral("Use the tray icon to select a region, or bind the command “tessaloom region” to a key "
                              "in the desktop's keyboard settings.");
    if (regionKeyBound)
        return QStringLiteral("Press Ctrl+Shift+1 or run “tessaloom region” to select a region.");
    return QStringLiteral("Run “tessaloom region” to select a region, or bind that command to a key in the "
                          "desktop's keyboard settings.");
}

void HistoryWindow::showStartHint(bool trayShown, bool regionKeyBound)
{
    if (auto *hint = findChild<QLabel *>(QStringLiteral("startHint")))
        hint->setText(startHint(trayShown, regionKeyBound));
}

HistoryWindow::HistoryWindow(CaptureStore &store, Actions actions, QWidget *parent)
    : HistoryWindow(store, std::move(actions), ThumbnailCache::defaultFolder(), parent)
{}

HistoryWindow::HistoryWindow(CaptureStore &store, Actions actions, const QString &thumbnailFolder, QWidget *parent)
    : QWidget(parent), store_(store), actions_(std::move(actions))
{
    setWindowTitle(QStringLiteral("Tessaloom — Capture History"));
    setMinimumSize(640, 420);
    resize(880, 620);

    thumbnails_ =
        new ThumbnailCache(store_, thumbnailFolder, CardDelegate::thumbnailBox, qApp->devicePixelRatio(), this);
    model_ = new HistoryModel(store_, *thumbnails_, this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setFilterRole(Qt::DisplayRole);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(margin, margin, margin, margin);
    header->setSpacing(8);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(QStringLiteral("Your screenshots"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(titleTwo(title->font()));
    texts->addWidget(title);
    auto *subtitle = secondaryLabel(QStringLiteral("Saved on this computer. Ready when you need them."), this);
    // A narrow window has no room for it on one line beside the search field and buttons.
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    // While captures of an earlier version are moved in, the window is already usable;
    // this line says why more cards keep appearing.
    migrationLine_ = secondaryLabel(QString(), this);
    migrationLine_->setObjectName(QStringLiteral("migrationProgress"));
    texts->addWidget(migrationLine_);
    connect(&store_, &CaptureStore::migrationProgressChanged, this, &HistoryWindow::updateMigrationLine);
    updateMigrationLine();
    // The texts take the room the controls leave, so the subtitle wraps only when the
    // window is too narrow for it on one line.
    header->addLayout(texts, 1);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Search"));
    filter_->setClearButtonEnabled(true);
    filter_->setMinimumWidth(160);
    connect(filter_, &QLineEdit::textChanged, this, &HistoryWindow::filterChanged);
    header->addWidget(filter_);
    auto *recordButton = new QPushButton(QStringLiteral("Record Screen…"), this);
    auto *captureButton = new QPushButton(QStringLiteral("Capture Region"), this);
    connect(recordButton, &QPushButton::clicked, this, [this] {
        if (actions_.record)
            actions_.record();
    });
    connect(captureButton, &QPushButton::clicked, this, [this] {
        if (actions_.capture)
            actions_.capture();
    });
    header->addWidget(recordButton);
    header->addWidget(captureButton);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    pages_ = new QStackedWidget(this);
    pages_->addWidget(emptyState(this));
    grid_ = new CardGrid(this);
    grid_->setViewMode(QListView::IconMode);
    grid_->setMovement(QListView::Static);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setUniformItemSizes(true);
    grid_->setSpacing(0);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->verticalScrollBar()->setSingleStep(24);
    grid_->setMouseTracking(true);
    grid_->viewport()->setAutoFillBackground(false);
    delegate_ = new CardDelegate(grid_);
    grid_->setItemDelegate(delegate_);
    grid_->setModel(proxy_);
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    connect(delegate_, &CardDelegate::openRequested, this, &HistoryWindow::open);
    connect(delegate_, &CardDelegate::menuRequested, this, &HistoryWindow::showMenu);
    connect(grid_, &QListView::doubleClicked, this, &HistoryWindow::open);
    pages_->addWidget(grid_);
    noMatches_ = secondaryLabel(QString(), this);
    noMatches_->setObjectName(QStringLiteral("noMatches"));
    noMatches_->setAlignment(Qt::AlignCenter);
    noMatches_->setWordWrap(true);
    noMatches_->setContentsMargins(margin, margin, margin, margin);
    pages_->addWidget(noMatches_);
    layout->addWidget(pages_, 1);

    // Cards scrolled or filtered out of view drop their pictures' requests that have not
    // started, so a fast scroll makes only what stays in view.
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryWindow::scheduleTrim);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &HistoryWindow::scheduleTrim);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &HistoryWindow::scheduleTrim);
    // The filter follows the model first (it was connected first), so both agree when
    // the page is chosen.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &HistoryWindow::updatePage);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &HistoryWindow::updatePage);
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::updatePage);
    // Queued: the alert runs its own event loop, which must not start inside whatever
    // store operation set the error.
    connect(&store_, &CaptureStore::errorChanged, this, &HistoryWindow::showStorageError, Qt::QueuedConnection);
    updatePage();
    updateLayout();
    // The keyboard starts on the cards (or the empty state), not in the filter field.
    pages_->currentWidget()->setFocus();
    if (store_.error())
        QMetaObject::invokeMethod(this, &HistoryWindow::showStorageError, Qt::QueuedConnection);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::scheduleTrim()
{
    if (trimScheduled_)
        return;
    trimScheduled_ = true;
    // Once per turn of the event loop, after the view has laid out what it scrolled to.
    QMetaObject::invokeMethod(
        this,
        [this] {
            trimScheduled_ = false;
            thumbnails_->keepOnly(visibleIds());
        },
        Qt::QueuedConnection);
}

QSet<QUuid> HistoryWindow::visibleIds() const
{
    QSet<QUuid> ids;
    const QRect view = grid_->viewport()->rect();
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        const QModelIndex index = proxy_->index(row, 0);
        const QRect rect = grid_->visualRect(index);
        if (rect.intersects(view))
            ids.insert(index.data(HistoryModel::idRole).toUuid());
        else if (rect.top() > view.bottom())
            break;
    }
    return ids;
}

QString HistoryWindow::migrationText(int done, int total)
{
    return QStringLiteral("Moving your earlier captures\u2026 %1 of %2").arg(done).arg(total);
}

void HistoryWindow::updateMigrationLine()
{
    const auto &progress = store_.migrationProgress();
    migrationLine_->setVisible(progress.has_value());
    if (progress)
        migrationLine_->setText(migrationText(progress->done, progress->total));
}

void HistoryWindow::updatePage()
{
    QWidget *page = grid_;
    if (model_->rowCount() == 0) {
        page = pages_->widget(0);
    } else if (proxy_->rowCount() == 0) {
        page = noMatches_;
        noMatches_->setText(QStringLiteral("No captures match \u201C%1\u201D.").arg(filter_->text()));
    }
    if (page == pages_->currentWidget())
        return;
    // The keyboard follows from the empty state to the first cards; hiding the page
    // that held it would otherwise hand it to the filter field.
    QWidget *focused = focusWidget();
    const bool focusOnPage = !focused || focused == pages_->currentWidget() || pages_->isAncestorOf(focused);
    pages_->setCurrentWidget(page);
    if (focusOnPage && page != noMatches_)
        page->setFocus();
}

void HistoryWindow::filterChanged(const QString &text)
{
    proxy_->setFilterFixedString(text);
    updatePage();
    // The matches start at the top, whatever was scrolled to before.
    grid_->scrollToTop();
    scheduleTrim();
}

void HistoryWindow::updateLayout()
{
    // Adaptive columns: as many as fit at the minimum width with a gap between them,
    // sharing the width out equally. The viewport already lacks margin − gap/2 per side.
    // The list wraps a row once a cell reaches the viewport's last pixel, so that pixel
    // stays free.
    const int width = grid_->viewport()->width() - 1;
    const int cell = CardDelegate::minimumCardWidth + CardDelegate::gap;
    columns_ = std::max(1, width / cell);
    const int cardWidth = std::max(CardDelegate::minimumCardWidth, width / columns_ - CardDelegate::gap);
    if (cardWidth == delegate_->cardWidth() && grid_->gridSize().isValid())
        return;
    delegate_->setCardWidth(cardWidth);
    grid_->setGridSize(QSize(cardWidth + CardDelegate::gap, delegate_->cardHeight(grid_->font()) + CardDelegate::gap));
}

bool HistoryWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
        updateLayout();
        scheduleTrim();
    }
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = grid_->currentIndex();
        const CaptureRecord *record = recordAt(current);
        if (record && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            open(current);
            return true;
        }
        if (record && key->key() == Qt::Key_Delete) {
            confirmDelete(*record);
            return true;
        }
        if (record && key->key() == Qt::Key_F2) {
            rename(*record);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

const CaptureRecord *HistoryWindow::recordAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return model_->record(index.model() == proxy_ ? proxy_->mapToSource(index) : index);
}

void HistoryWindow::open(const QModelIndex &index)
{
    if (const CaptureRecord *record = recordAt(index); record && actions_.open) {
        // A copy: opening may change the store, which owns the record.
        const CaptureRecord copy = *record;
        // Its edits are drawn on its card as they are saved.
        thumbnails_->prepare(copy);
        actions_.open(copy);
    }
}

void HistoryWindow::showMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    const CaptureRecord *record = recordAt(index);
    if (!record)
        return;
    const CaptureRecord copy = *record;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Rename…"), this, [this, copy] { rename(copy); });
    menu.addAction(QStringLiteral("Show in Folder"), this, [this, copy] { showInFolder(copy); });
    menu.addAction(QStringLiteral("Delete…"), this, [this, copy] { confirmDelete(copy); });
    menu.exec(globalPosition);
}

std::optional<QString> HistoryWindow::renamedTitle(const QString &entered)
{
    // QString::trimmed() removes white space and line breaks at both ends.
    if (entered.trimmed().isEmpty())
        return std::nullopt;
    return entered;
}

void HistoryWindow::rename(CaptureRecord record)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Rename Screenshot"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(QStringLiteral("Rename Screenshot"), &dialog);
    message->setFont(titleTwo(message->font()));
    layout->addWidget(message);
    auto *field = new QLineEdit(record.title, &dialog);
    field->setObjectName(QStringLiteral("renameField"));
    field->setFixedSize(320, 28);
    field->selectAll();
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *renameButton = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    renameButton->setObjectName(QStringLiteral("renameButton"));
    renameButton->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (runModal(dialog) != QDialog::Accepted)
        return;
    const std::optional<QString> title = renamedTitle(field->text());
    if (!title)
        return;
    CaptureRecord renamed = record;
    // The record may have been saved meanwhile (an open editor): rename the newest.
    if (const std::optional<int> row = store_.indexOf(record.id))
        renamed = store_.records()[size_t(*row)];
    renamed.title = *title;
    if (const Result<void> saved = store_.save(renamed); !saved)
        store_.setError(saved.error().description);
}

void HistoryWindow::confirmDelete(CaptureRecord record)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Delete screenshot?"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Delete screenshot?"));
    box.setInformativeText(
        QStringLiteral("This removes the original and edits from Tessaloom. Exported files are kept."));
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteButton"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    runModal(box);
    if (box.clickedButton() == remove && actions_.remove)
        actions_.remove(record);
}

QString HistoryWindow::revealTarget(const CaptureRecord &record) const { return store_.originalPath(record.id); }

void HistoryWindow::showInFolder(const CaptureRecord &record) { tessaloom::showInFolder(revealTarget(record)); }

void HistoryWindow::showStorageError()
{
    if (showingError_ || !store_.error())
        return;
    showingError_ = true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Storage Error"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Storage Error"));
    box.setInformativeText(*store_.error());
    box.setStandardButtons(QMessageBox::Ok);
    runModal(box);
    showingError_ = false;
    store_.setError(std::nullopt);
}

} // namespace tessaloom
