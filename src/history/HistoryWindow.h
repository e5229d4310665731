// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QStackedWidget;

namespace tessaloom {

class CaptureStore;
struct CaptureRecord;

// The capture history window: a header with "Record Screen…" and "Capture Region",
// then the captures of the store, newest first, each opened by a double click or
// Return, or the empty state when there is none. It follows the store as records are
// added, changed and removed.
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
    };

    HistoryWindow(CaptureStore &store, Actions actions, QWidget *parent = nullptr);

    QListWidget *list() const { return list_; }

private:
    void reload();
    void openItem(int row);

    CaptureStore &store_;
    Actions actions_;
    QStackedWidget *pages_;
    QListWidget *list_;
};

} // namespace tessaloom
