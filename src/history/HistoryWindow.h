// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QSortFilterProxyModel;
class QStackedWidget;

namespace tessaloom {

class CardDelegate;
class CaptureStore;
class HistoryModel;
class ThumbnailCache;
struct CaptureRecord;

// The capture history window: a header with the filter field, "Record Screen…" and
// "Capture Region", then either the empty state or a grid of cards, one per record of
// the store, newest first, with adaptive columns at least 230 points wide (or a line
// saying so when the filter matches none; a new filter shows its matches from the top).
// Each card opens, renames, shows in the file manager or deletes its record; the grid
// also takes the keyboard (arrows move, Return opens, Delete asks to delete, F2
// renames), which starts there and never in the filter field. The window follows the
// store record by record and shows the store's error as a "Storage Error" alert,
// clearing it when dismissed. While the store moves the captures of an earlier version
// in, a line under the title says how far it has come.
//
// Created once by the application on the GUI thread and hidden, not destroyed, when
// closed. The store must outlive the window.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> record;
        std::function<void()> capture;
        std::function<void(const CaptureRecord &)> open;
        // "Delete…" confirmed: the application settles the record's editor, removes the
        // record from the store and closes the editor.
        std::function<void(const CaptureRecord &)> remove;
    };

    // The thumbnail cache lives in `thumbnailFolder`, by default the user's cache folder.
    HistoryWindow(CaptureStore &store, Actions actions, QWidget *parent = nullptr);
    HistoryWindow(CaptureStore &store, Actions actions, const QString &thumbnailFolder, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // Both dialogs take the record by value: a record of the store's list moves or goes
    // away while they wait (the deletion itself, a capture added meanwhile).
    //
    // The rename dialog; a confirmed, not blank title is saved as entered.
    void rename(CaptureRecord record);
    // The delete confirmation; only "Delete" calls the remove action.
    void confirmDelete(CaptureRecord record);
    // Shows the record's original in the file manager, or opens its folder.
    void showInFolder(const CaptureRecord &record);
    // The file "Show in Folder" names: the record's original, in the folder the store
    // keeps it in.
    QString revealTarget(const CaptureRecord &record) const;

    // The empty state's hint: how to take a first capture with what this desktop
    // offers, a tray icon and a key for the region command (bound by us or by the
    // desktop), or else the command itself and the desktop's keyboard settings.
    static QString startHint(bool trayShown, bool regionKeyBound);
    void showStartHint(bool trayShown, bool regionKeyBound);

    // What a confirmed rename saves: none when the entered text is blank.
    static std::optional<QString> renamedTitle(const QString &entered);
    // The progress line while earlier captures are moved in: "… 3 of 14".
    static QString migrationText(int done, int total);

    QListView *grid() const { return grid_; }
    QLineEdit *filter() const { return filter_; }
    QStackedWidget *pages() const { return pages_; }
    ThumbnailCache &thumbnails() const { return *thumbnails_; }
    // The number of card columns at the grid's current width.
    int columns() const { return columns_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateLayout();
    void updatePage();
    void updateMigrationLine();
    void filterChanged(const QString &text);
    void scheduleTrim();
    QSet<QUuid> visibleIds() const;
    void showStorageError();
    void showMenu(const QModelIndex &index, const QPoint &globalPosition);
    const CaptureRecord *recordAt(const QModelIndex &index) const;
    void open(const QModelIndex &index);

    CaptureStore &store_;
    Actions actions_;
    ThumbnailCache *thumbnails_;
    HistoryModel *model_;
    QSortFilterProxyModel *proxy_;
    CardDelegate *delegate_;
    QStackedWidget *pages_;
    QListView *grid_;
    QLineEdit *filter_;
    // Says so when the filter matches none of the captures.
    QLabel *noMatches_;
    QLabel *migrationLine_;
    int columns_ = 1;
    bool showingError_ = false;
    bool trimScheduled_ = false;
};

} // namespace tessaloom
