// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "record/CaptureRecord.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <map>
#include <memory>

class QAction;
class QWidget;

namespace tessaloom {

class CaptureStore;
class EditorModel;
class EditorWindow;

// The open editors: one window and one model per record, the window 1100 × 740,
// titled with the record's title when it opens. The first is centred; each further one
// cascades from the editor opened last that is still open, inside its screen. Opening a record that has a
// window only raises it. A closing window commits what is in progress first; then the
// window and its model go.
//
// Owned by the application on the GUI thread; the store must outlive it.
class EditorWindows : public QObject {
    Q_OBJECT
public:
    explicit EditorWindows(CaptureStore &store, QObject *parent = nullptr);
    ~EditorWindows() override;

    // The text shown when a record's original cannot be read.
    static inline const QString unreadableOriginalText = QStringLiteral("The original screenshot could not be opened.");

    // Opens (or raises) the record's editor. Fails with unreadableOriginalText, and
    // opens nothing, when the original cannot be read.
    Result<void> open(const CaptureRecord &record);
    bool isOpen(const QUuid &id) const;
    EditorWindow *window(const QUuid &id) const;

    // Commits unfinished font-size changes, gestures and typing of every editor, so the
    // records on disk hold everything the user did.
    void settleAll();
    void settle(const QUuid &id);
    // Settles and closes the record's editor, if open.
    void close(const QUuid &id);

    QList<QWidget *> visibleWindows() const;

    // Adds an action (Quit, say) to every editor window opened from now on.
    void addWindowAction(QAction *action) { windowActions_.append(action); }

private:
    struct Entry {
        std::unique_ptr<EditorModel> model;
        QPointer<EditorWindow> window;
        // Opening order, for cascading.
        quint64 opened = 0;
    };

    // Puts a new editor window where it does not hide the one opened before it.
    void place(QWidget &window) const;

    CaptureStore &store_;
    quint64 openings_ = 0;
    std::map<QUuid, Entry> entries_;
    QList<QAction *> windowActions_;
};

} // namespace tessaloom
