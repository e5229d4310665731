// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryTestSupport.h"

#include "Printers.h"
#include "history/CardDelegate.h"
#include "history/HistoryModel.h"
#include "record/RecordFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using HistoryWindowTest = HistoryFixture;

// Searches every descendant button for this exact text. When none matches, the test is marked
// failed and null is returned.
QAbstractButton *buttonNamed(QWidget &dialog, const QString &text)
{
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

TEST_F(HistoryWindowTest, EmptyStoreShowsOnlyTheEmptyStateWithItsHint)
{
    auto history = window();
    // Page 0 of the stack is the empty state, shown while the store has no records.
    EXPECT_EQ(history->pages()->currentIndex(), 0);
    QStringList texts;
    for (const QLabel *label : history->pages()->currentWidget()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Capture your first screenshot")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Use the tray icon or Ctrl+Shift+1 to select a region.")));

    // A desktop without a tray or keys for us gets the ways that work there.
    history->showStartHint(false, false);
    // After showStartHint(false, false), the hint label must give the wording for a desktop with
    // neither a tray nor usable keys.
    const auto *hint = history->pages()->currentWidget()->findChild<QLabel *>(QStringLiteral("startHint"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text().toStdString(), "Run “tessaloom region” to select a region, or bind that command to a key "
                                          "in the desktop's keyboard settings.");
    // The static startHint is checked directly for the other two combinations: tray only, then
    // keys only.
    EXPECT_EQ(HistoryWindow::startHint(true, false).toStdString(),
              "Use the tray icon to select a region, or bind the command “tessaloom region” to a key in the "
              "desktop's keyboard settings.");
    EXPECT_EQ(HistoryWindow::startHint(false, true).toStdString(),
              "Press Ctrl+Shift+1 or run “tessaloom region” to select a region.");

    // The open window follows the store's changes without being rebuilt: one add switches to the
    // grid, and removing that record switches back.
    add(qRgb(10, 20, 30));
    EXPECT_EQ(history->pages()->currentWidget(), history->grid()) << "the first capture replaces the empty state";
    ASSERT_TRUE(store->remove(store->records().front().id));
    EXPECT_EQ(history->pages()->currentIndex(), 0) << "deleting the last capture brings it back";
}

TEST_F(HistoryWindowTest, ColumnsAdaptToTheWidthWithMarginsAndGaps)
{
    for (int i = 0; i < 12; ++i)
        add(qRgb(i * 20, 0, 0));
    auto history = window();
    history->show();
    struct Case {
        int width;
        int columns;
    };
    // Expected columns for each window width: 640 gives 2, 900 gives 3, 1200 gives 4 and 1700
    // gives 6.
    for (const Case &c : {Case{640, 2}, Case{900, 3}, Case{1200, 4}, Case{1700, 6}}) {
        SCOPED_TRACE(c.width);
        history->resize(c.width, 600);
        // Lets the resize reach the layout so that columns() and the card geometry are recomputed
        // before they are read.
        QApplication::processEvents();
        EXPECT_EQ(history->columns(), c.columns);
        QListView &grid = *history->grid();
        const auto *delegate = static_cast<CardDelegate *>(grid.itemDelegate());
        EXPECT_GE(delegate->cardWidth(), CardDelegate::minimumCardWidth);
        // The first row: cards 24 points from the left edge and 18 apart, all in one row.
        auto cardOf = [&](int row) {
            const QRect cell = grid.visualRect(grid.model()->index(row, 0));
            // parts() places the card inside its cell in viewport coordinates. Mapping it to the
            // window lets the 24-point margin be measured from the window's edge.
            const QRect card = delegate->parts(cell, grid.font()).card;
            return QRect(grid.viewport()->mapTo(history.get(), card.topLeft()), card.size());
        };
        EXPECT_EQ(cardOf(0).left(), 24);
        // QRect::right() is inclusive, hence the -1. For example, a first card ending at x 223 and
        // a second card starting at 242 leave 242 - 223 - 1 = 18 points between them.
        EXPECT_EQ(cardOf(1).left() - cardOf(0).right() - 1, 18);
        EXPECT_EQ(cardOf(c.columns - 1).top(), cardOf(0).top());
        // Index c.columns is the first card of the second row, so it must start below the first
        // row.
        EXPECT_GT(cardOf(c.columns).top(), cardOf(0).bottom()) << "the next card starts a new row";
        EXPECT_EQ(cardOf(c.columns).top() - cardOf(0).bottom() - 1, 18);
        EXPECT_LE(cardOf(c.columns - 1).right(),
                  grid.viewport()->mapTo(history.get(), QPoint(grid.viewport()->width(), 0)).x() + 24 - 1)
            << "the last column keeps the right margin";
    }
}

TEST_F(HistoryWindowTest, RenameIgnoresBlankTitlesAndKeepsSurroundingSpaces)
{
    const CaptureRecord record = add(qRgb(0, 0, 255), QStringLiteral("Old"));
    auto history = window();
    struct Case {
        QString entered;
        bool confirm;
        QString stored;
    };
    // Whitespace-only input, newlines and tabs included, and a cancelled dialog all keep "Old". A
    // real title is stored with its surrounding spaces intact.
    for (const Case &c : {Case{QStringLiteral("   "), true, QStringLiteral("Old")},
                          Case{QStringLiteral("\n\t "), true, QStringLiteral("Old")},
                          Case{QStringLiteral("Cancelled"), false, QStringLiteral("Old")},
                          Case{QStringLiteral("  Trip  "), true, QStringLiteral("  Trip  ")}}) {
        SCOPED_TRACE(c.entered.toStdString());
        // The handler is armed before rename(), because rename() does not return until the dialog
        // is closed.
        whenModal([&](QWidget &dialog) {
            auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("renameField"));
            ASSERT_NE(field, nullptr);
            // Each case reads the stored title again through current(), since the copy in record
            // never changes.
            EXPECT_EQ(field->text(), current(record.id).title) << "the field starts with the current title";
            field->setText(c.entered);
            if (c.confirm)
                QTest::keyClick(field, Qt::Key_Return);
            else
                buttonNamed(dialog, QStringLiteral("Cancel"))->click();
        });
        history->rename(current(record.id));
        EXPECT_EQ(current(record.id).title, c.stored);
    }
    // The new title reached the disk, spaces and all.
    CaptureStore reopened(root, preferences);
    EXPECT_EQ(reopened.records().front().title, QStringLiteral("  Trip  "));
}

// A screenshot hides every window of ours for a moment, an open Rename dialog
// included, and shows them again: the dialog is still waiting, with what was typed.
TEST_F(HistoryWindowTest, RenameHiddenByAScreenshotKeepsWhatWasTyped)
{
    const CaptureRecord record = add(qRgb(0, 0, 255), QStringLiteral("Old"));
    auto history = window();
    history->show();
    bool shownAgain = false;
    whenModal([&](QWidget &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("renameField"))->setText(QStringLiteral("Typed"));
        dialog.hide();
        // The dialog is the context object, so the lambda is dropped if the dialog is destroyed
        // first. Otherwise it runs on a later pass of the event loop, after the hide has taken
        // effect.
        QTimer::singleShot(0, &dialog, [&dialog, &shownAgain] {
            dialog.show();
            shownAgain = true;
            EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("renameField"))->text(), QStringLiteral("Typed"));
            buttonNamed(dialog, QStringLiteral("Rename"))->click();
        });
    });
    history->rename(record);
    // rename() has already returned by now, so shownAgain being false would mean hiding the dialog
    // ended its loop early.
    EXPECT_TRUE(shownAgain) << "hiding the dialog ended it";
    EXPECT_EQ(current(record.id).title, QStringLiteral("Typed"));
}

TEST_F(HistoryWindowTest, FailedRenameBecomesTheStoresError)
{
    const CaptureRecord record = add(qRgb(0, 0, 255), QStringLiteral("Old"));
    auto history = window();
    // A folder where the record file belongs: the save cannot replace it.
    ASSERT_TRUE(QFile::remove(root + u'/' + record.idText() + QStringLiteral("/record.json")));
    ASSERT_TRUE(QDir().mkpath(root + u'/' + record.idText() + QStringLiteral("/record.json/x")));
    whenModal([](QWidget &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("renameField"))->setText(QStringLiteral("New"));
        buttonNamed(dialog, QStringLiteral("Rename"))->click();
    });
    history->rename(record);
    EXPECT_EQ(current(record.id).title, QStringLiteral("Old"));
    ASSERT_TRUE(store->error().has_value());

    // The alert shows the error and clears it when dismissed.
    QString shown;
    // The alert is expected to open after rename() has returned, while QTRY_VERIFY below spins the
    // event loop. This handler then reads its title and dismisses it.
    whenModal([&](QWidget &alert) {
        shown = alert.windowTitle();
        buttonNamed(alert, QStringLiteral("OK"))->click();
    });
    QTRY_VERIFY(!store->error().has_value());
    EXPECT_EQ(shown, QStringLiteral("Storage Error"));
}

TEST_F(HistoryWindowTest, OnlyTheDeleteButtonDeletes)
{
    const CaptureRecord record = add(qRgb(0, 255, 0));
    auto history = window();
    struct Case {
        const char *name;
        std::function<void(QWidget &)> act;
        size_t removals;
    };
    // Return and Escape are expected to be answered by a button other than Delete, so only an
    // explicit click on Delete may remove.
    const std::vector<Case> cases{
        {"Return", [](QWidget &box) { QTest::keyClick(&box, Qt::Key_Return); }, 0},
        {"Escape", [](QWidget &box) { QTest::keyClick(&box, Qt::Key_Escape); }, 0},
        {"Cancel", [](QWidget &box) { buttonNamed(box, QStringLiteral("Cancel"))->click(); }, 0},
        {"Delete", [](QWidget &box) { buttonNamed(box, QStringLiteral("Delete"))->click(); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removed.clear();
        whenModal(c.act);
        // The fixture's remove action only records the request, so the same record can be offered
        // for deletion in every case.
        history->confirmDelete(record);
        ASSERT_EQ(removed.size(), c.removals);
        if (c.removals) {
            EXPECT_EQ(removed.front().id, record.id);
        }
    }
}

TEST_F(HistoryWindowTest, MissingOriginalShowsTheWarningAndTheCardStaysUsable)
{
    const CaptureRecord record = add(qRgb(200, 0, 0));
    const QString original = root + u'/' + record.idText() + QStringLiteral("/original.png");
    ASSERT_TRUE(QFile::remove(original));
    // savedImagePath is dereferenced here, which assumes add() gave the record a saved export.
    // With both images gone, the thumbnail fails.
    ASSERT_TRUE(QFile::remove(*record.savedImagePath));
    auto history = window();
    EXPECT_EQ(settled(history->thumbnails(), record).state, ThumbnailCache::State::failed);
    // Even with the original gone, Show in Folder still points at the path where the original
    // belongs.
    EXPECT_EQ(history->revealTarget(record), original);

    history->show();
    history->grid()->setFocus();
    history->grid()->setCurrentIndex(history->grid()->model()->index(0, 0));
    // Return on the current card still asks to open the record even though its picture failed.
    QTest::keyClick(history->grid(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().id, record.id);
}

TEST_F(HistoryWindowTest, ShowInFolderAndTheCardFindARecordInALowerCaseFolder)
{
    // A record an older version kept in a lower-case folder is loaded from there, and
    // "Show in Folder" must name the file that exists, not the canonical spelling.
    const CaptureRecord record = add(qRgb(0, 90, 200));
    const QString lower = root + u'/' + record.idText().toLower();
    // Renames the record's folder to its lower-case spelling; the store is then rebuilt so it has
    // to find the record there.
    ASSERT_TRUE(QDir().rename(root + u'/' + record.idText(), lower));
    store = std::make_unique<CaptureStore>(root, preferences);
    ASSERT_TRUE(store->indexOf(record.id));
    auto history = window();
    // Must name the lower-case path that actually exists on disk, and the thumbnail must be made
    // from there too.
    EXPECT_EQ(history->revealTarget(record), lower + QStringLiteral("/original.png"));
    EXPECT_TRUE(QFileInfo(history->revealTarget(record)).isFile());
    EXPECT_EQ(settled(history->thumbnails(), current(record.id)).state, ThumbnailCache::State::ready);
}

TEST_F(HistoryWindowTest, KeyboardRenamesAndAsksToDelete)
{
    const CaptureRecord record = add(qRgb(0, 0, 0), QStringLiteral("Keys"));
    auto history = window();
    history->show();
    history->grid()->setCurrentIndex(history->grid()->model()->index(0, 0));

    QString dialogTitle;
    whenModal([&](QWidget &dialog) {
        dialogTitle = dialog.windowTitle();
        buttonNamed(dialog, QStringLiteral("Cancel"))->click();
    });
    // F2 on the current card opens the rename dialog; the handler reads its title and cancels.
    QTest::keyClick(history->grid(), Qt::Key_F2);
    EXPECT_EQ(dialogTitle, QStringLiteral("Rename Screenshot"));

    whenModal([](QWidget &box) { buttonNamed(box, QStringLiteral("Delete"))->click(); });
    QTest::keyClick(history->grid(), Qt::Key_Delete);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front().id, record.id);
}

// The keyboard's dialogs keep the record they were opened for while the store's list
// changes under them: the deletion itself, or a capture added while the dialog waits.
TEST_F(HistoryWindowTest, KeyboardDialogsActOnTheirOwnRecordWhileTheListChanges)
{
    const CaptureRecord older = add(qRgb(10, 0, 0), QStringLiteral("Older"));
    const CaptureRecord newer = add(qRgb(20, 0, 0), QStringLiteral("Newer"));
    std::vector<QUuid> closed;
    HistoryWindow::Actions actions;
    // As the application does: the store lets the record go, then its editor is closed.
    actions.remove = [&](const CaptureRecord &record) {
        ASSERT_TRUE(store->remove(record.id));
        closed.push_back(record.id);
    };
    HistoryWindow history(*store, actions, cache);
    history.show();
    QListView &grid = *history.grid();
    grid.setFocus();

    // F2 on the first card (the newest); a capture arrives while the dialog is open.
    grid.setCurrentIndex(grid.model()->index(0, 0));
    whenModal([&](QWidget &dialog) {
        // The new capture takes row 0 while the dialog is open, so the rename must apply to the
        // record the dialog was opened for, not to whatever now sits in the current row.
        add(qRgb(30, 0, 0), QStringLiteral("Arrived"));
        dialog.findChild<QLineEdit *>(QStringLiteral("renameField"))->setText(QStringLiteral("Renamed"));
        buttonNamed(dialog, QStringLiteral("Rename"))->click();
    });
    QTest::keyClick(&grid, Qt::Key_F2);
    EXPECT_EQ(current(newer.id).title, QStringLiteral("Renamed"));
    EXPECT_EQ(store->records().front().title, QStringLiteral("Arrived"));

    // Delete on the card of "Renamed", which now has "Older" after it.
    grid.setCurrentIndex(grid.model()->index(1, 0));
    ASSERT_EQ(grid.currentIndex().data(HistoryModel::idRole).toUuid(), newer.id);
    whenModal([](QWidget &box) { buttonNamed(box, QStringLiteral("Delete"))->click(); });
    QTest::keyClick(&grid, Qt::Key_Delete);
    EXPECT_EQ(closed, std::vector<QUuid>{newer.id}) << "the editor closed must be the deleted capture's";
    EXPECT_FALSE(store->indexOf(newer.id).has_value());
    EXPECT_TRUE(store->indexOf(older.id).has_value());
}

TEST_F(HistoryWindowTest, FilterNarrowsByTitleAsYouType)
{
    add(qRgb(0, 0, 0), QStringLiteral("Beach trip"));
    add(qRgb(0, 0, 0), QStringLiteral("Invoice"));
    add(qRgb(0, 0, 0), QStringLiteral("TRIPLE check"));
    auto history = window();
    QAbstractItemModel &shown = *history->grid()->model();
    auto titles = [&] {
        QStringList result;
        for (int row = 0; row < shown.rowCount(); ++row)
            result << shown.index(row, 0).data().toString();
        return result;
    };
    QTest::keyClicks(history->filter(), QStringLiteral("tRi"));
    // Matching ignores case: "tRi" finds "Beach trip" and "TRIPLE check" but not "Invoice".
    // Matches are listed newest first.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("TRIPLE check"), QStringLiteral("Beach trip")}));
    // A capture added while filtering appears only when it matches.
    add(qRgb(0, 0, 0), QStringLiteral("Other"));
    add(qRgb(0, 0, 0), QStringLiteral("Road trip"));
    // Three matches: the two earlier ones plus "Road trip"; "Other" stays hidden. Clearing the
    // filter shows all five.
    EXPECT_EQ(titles().size(), 3);
    history->filter()->clear();
    EXPECT_EQ(titles().size(), 5);
}

} // namespace

namespace {

TEST_F(HistoryWindowTest, FilteringStartsAtTheTopAndSaysWhenNothingMatches)
{
    // 28 of 40 captures are about a bug; the list is scrolled to its end before typing.
    for (int i = 0; i < 40; ++i)
        add(qRgb(i * 6, 0, 0), (i % 10 < 7 ? QStringLiteral("bug %1") : QStringLiteral("note %1")).arg(i), {40, 30});
    auto history = window();
    history->resize(640, 600);
    history->show();
    QListView &grid = *history->grid();
    QScrollBar &scroll = *grid.verticalScrollBar();
    // Waits until layout has given the list a scroll range, so scrolling to the end actually moves
    // it.
    QTRY_VERIFY(scroll.maximum() > 0);
    scroll.setValue(scroll.maximum());

    QTest::keyClicks(history->filter(), QStringLiteral("bug"));
    QApplication::processEvents();
    ASSERT_EQ(grid.model()->rowCount(), 28);
    EXPECT_EQ(scroll.value(), 0) << "the matches are shown from the first";
    EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(0, 0))));
    EXPECT_EQ(history->pages()->currentWidget(), &grid);

    // keyClicks appends to the filter, giving "bugzz", which is the text the message quotes.
    QTest::keyClicks(history->filter(), QStringLiteral("zz"));
    const auto *message = history->findChild<QLabel *>(QStringLiteral("noMatches"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible()) << "nothing said when nothing matches";
    EXPECT_EQ(message->text(), QStringLiteral("No captures match \u201Cbugzz\u201D."));

    history->filter()->clear();
    // Clearing the filter must leave the no-matches message and bring the grid page back.
    EXPECT_EQ(history->pages()->currentWidget(), &grid);
    EXPECT_EQ(grid.model()->rowCount(), 40);
}

TEST_F(HistoryWindowTest, KeyboardStartsOnTheCardsNeverInTheSearchField)
{
    auto history = window();
    history->show();
    history->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(history.get()));
    EXPECT_NE(QApplication::focusWidget(), history->filter()) << "an empty history";

    add(qRgb(0, 0, 0), QStringLiteral("First"));
    // Adding the first capture moves the keyboard to the grid even though nothing in the window
    // was clicked.
    EXPECT_EQ(QApplication::focusWidget(), history->grid()) << "the first capture takes the keyboard to the cards";
}

// Every text of the header is shown whole at the narrowest the window gets: wrapped onto
// more lines where it must, never cut off.
TEST_F(HistoryWindowTest, HeaderTextsFitAtTheMinimumWidth)
{
    add(qRgb(0, 0, 0));
    auto history = window();
    history->resize(history->minimumWidth(), 420);
    history->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history.get()));
    // Resizing to minimumWidth is expected to give 640 points, so the checks below run at that
    // width.
    ASSERT_EQ(history->width(), 640);
    int checked = 0;
    for (const QLabel *label : history->findChildren<QLabel *>()) {
        // Only header labels count; labels on the stacked pages, such as cards and the empty
        // state, are skipped.
        if (!label->isVisible() || history->pages()->isAncestorOf(label))
            continue;
        SCOPED_TRACE(label->text().toStdString());
        ++checked;
        // A wrapping label must be at least as tall as its text needs at its width. A single-line
        // label must be wide enough for its whole text.
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        else
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_LE(label->mapTo(history.get(), QPoint(label->width(), 0)).x(), history->filter()->x())
            << "the text runs under the search field";
    }
    // Exactly two header labels are visible, so the loop really checked something.
    EXPECT_EQ(checked, 2);
}

TEST_F(HistoryWindowTest, ShowsTheMoveOfEarlierCapturesAndTheirCardsAsTheyArrive)
{
    // Two captures of an earlier version, written as the store writes its own.
    const QString legacy = dir.path() + QStringLiteral("/legacy");
    for (int i = 0; i < 2; ++i) {
        CaptureRecord record;
        record.title = QStringLiteral("earlier %1").arg(i);
        const QString folder = legacy + u'/' + record.idText();
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/record.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // value() throws if the default record cannot be encoded, which would stop the setup.
        file.write(RecordFile::encode(record).value());
    }
    // The move waits before its first entry until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
    // The migration callback runs in the store's own work, and it parks on the condition variable
    // until released is set. Setting reached lets the test confirm the gate was hit.
    store =
        std::make_unique<CaptureStore>(CaptureStore::LegacyMigration{legacy, downloads,
                                                                     [&](const QString &, const std::stop_token &) {
                                                                         std::unique_lock lock(mutex);
                                                                         reached = true;
                                                                         changed.notify_all();
                                                                         changed.wait(lock, [&] { return released; });
                                                                     }},
                                       preferences);
    // However the test ends, the move is let go and the store gone before the gate.
    const auto letGo = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        store.reset();
    });
    auto history = window();
    history->show();
    auto *line = history->findChild<QLabel *>(QStringLiteral("migrationProgress"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisible(); }, 20000));
    // With the gate closed, no entry has moved yet: the line reads 0 of 2 and the grid is empty.
    EXPECT_EQ(line->text(), QStringLiteral("Moving your earlier captures\u2026 0 of 2"));
    EXPECT_EQ(history->grid()->model()->rowCount(), 0);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(reached);
        // Opening the gate lets the migration move both records; the wait below allows up to 20
        // seconds for it to finish.
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->migrating(); }, 20000));
    EXPECT_FALSE(line->isVisible());
    // Both moved captures appear as cards, and the grid replaces the empty state once the progress
    // line is hidden.
    EXPECT_EQ(history->grid()->model()->rowCount(), 2);
    EXPECT_EQ(history->pages()->currentWidget(), history->grid());
    EXPECT_EQ(HistoryWindow::migrationText(3, 14), QStringLiteral("Moving your earlier captures\u2026 3 of 14"));
}

} // namespace
