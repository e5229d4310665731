// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EditorWindows.h"

#include "app/CommandError.h"
#include "app/WindowPlacement.h"

#include "editor/EditorModel.h"
#include "editor/EditorWindow.h"
#include "storage/CaptureStore.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaloom {

EditorWindows::EditorWindows(CaptureStore &store, QObject *parent) : QObject(parent), store_(store) {}

EditorWindows::~EditorWindows()
{
    // Windows first: each commits into its model as it goes. They are taken out of the
    // map beforehand, since a destroyed window removes its own entry.
    std::map<QUuid, Entry> entries = std::move(entries_);
    entries_.clear();
    for (auto &[id, entry] : entries)
        delete entry.window.data();
}

bool EditorWindows::isOpen(const QUuid &id) const { return entries_.contains(id); }

EditorWindow *EditorWindows::window(const QUuid &id) const
{
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.window.data();
}

Result<void> EditorWindows::open(const CaptureRecord &record)
{
    if (EditorWindow *existing = window(record.id)) {
        bringForward(*existing);
        return {};
    }
    Result<QImage> original = store_.original(record.id);
    if (!original || original->isNull())
        return fail(original ? makeError(CommandError::originalUnreadable, unreadableOriginalText)
                             : makeError(CommandError::originalUnreadable, unreadableOriginalText, original.error()));

    Entry entry;
    entry.model = std::make_unique<EditorModel>(record, std::move(*original), store_);
    auto *window = new EditorWindow(*entry.model);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(record.title);
    window->resize(1100, 740);
    window->addActions(windowActions_);
    place(*window);
    entry.window = window;
    entry.opened = ++openings_;
    const QUuid id = record.id;
    // The window commits what is in progress while it is destroyed; its model goes after.
    connect(window, &QObject::destroyed, this, [this, id] { entries_.erase(id); });
    entries_.emplace(id, std::move(entry));
    bringForward(*window);
    return {};
}

void EditorWindows::place(QWidget &window) const
{
    const EditorWindow *last = nullptr;
    quint64 newest = 0;
    for (const auto &[id, entry] : entries_) {
        if (entry.window && entry.window->isVisible() && entry.opened > newest) {
            last = entry.window.data();
            newest = entry.opened;
        }
    }
    const QScreen *screen = last ? last->screen() : QGuiApplication::primaryScreen();
    if (!last || !screen) {
        centreOnScreen(window);
        return;
    }
    // The new frame gets the decorations the last one has. Right after a capture showed
    // the editors again, the window manager may not have framed them yet, so that their
    // frames look bare: then allow a step's worth of decorations, rather than let the new
    // window reach past the screen's edge.
    const QRect frame = last->frameGeometry();
    QSize decorations = frame.size() - last->size();
    if (decorations.isNull())
        decorations = QSize(cascadeStep, cascadeStep);
    window.move(cascadedPosition(frame, window.size() + decorations, screen->availableGeometry()));
}

void EditorWindows::settle(const QUuid &id)
{
    if (const auto found = entries_.find(id); found != entries_.end())
        found->second.model->settle();
}

void EditorWindows::settleAll()
{
    for (auto &[id, entry] : entries_)
        entry.model->settle();
}

void EditorWindows::close(const QUuid &id)
{
    settle(id);
    if (EditorWindow *open = window(id))
        open->close();
}

QList<QWidget *> EditorWindows::visibleWindows() const
{
    QList<QWidget *> visible;
    for (const auto &[id, entry] : entries_)
        if (entry.window && entry.window->isVisible())
            visible.append(entry.window.data());
    return visible;
}

} // namespace tessaloom
