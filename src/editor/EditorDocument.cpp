// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorDocument.h"

#include "storage/CaptureStore.h"

#include <algorithm>

namespace tessaloom {

EditorDocument::EditorDocument(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent)
    : QObject(parent), record_(std::move(record)), original_(std::move(original)), store_(store)
{
    // An export that failed in the background is shown like one that failed at once.
    connect(&store_, &CaptureStore::exportFailed, this, [this](const QUuid &id, const Error &error) {
        // The store is shared, so its failures for other records are ignored here.
        if (id == record_.id)
            setError(error.description);
    });
}

void EditorDocument::select(std::optional<QUuid> id)
{
    // Reselecting the same id, or clearing an empty selection, emits nothing.
    if (id == selected_)
        return;
    selected_ = id;
    emit selectionChanged();
}

std::optional<size_t> EditorDocument::indexOf(const QUuid &id) const
{
    // A linear search that returns the first mark with the id.
    const auto found =
        std::find_if(record_.marks.begin(), record_.marks.end(), [&](const Mark &mark) { return mark.id == id; });
    if (found == record_.marks.end())
        return std::nullopt;
    return size_t(found - record_.marks.begin());
}

std::optional<Mark> EditorDocument::selectedMark() const
{
    // An id whose mark was removed, by undo or deletion, yields none rather than a stale mark.
    const std::optional<size_t> index = selected_ ? indexOf(*selected_) : std::nullopt;
    if (!index)
        return std::nullopt;
    return record_.marks[*index];
}

void EditorDocument::setError(std::optional<QString> error)
{
    if (error == error_)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

void EditorDocument::change(const std::function<void(CaptureRecord &)> &body)
{
    // The snapshot holds only marks and crop, so a body that changes nothing else, or changes
    // other fields, records no step and writes nothing.
    EditState before = snapshot();
    body(record_);
    if (snapshot() == before)
        return;
    history_.undo.push_back(std::move(before));
    // A new step makes the undone states unreachable, so redo is dropped.
    history_.redo.clear();
    emit recordChanged();
    emit historyChanged();
    persist();
}

void EditorDocument::replaceMark(const Mark &changed)
{
    change([&](CaptureRecord &record) {
        if (const std::optional<size_t> index = indexOf(changed.id))
            record.marks[*index] = changed;
    });
}

void EditorDocument::undo() { step(history_.undo, history_.redo); }

void EditorDocument::redo() { step(history_.redo, history_.undo); }

void EditorDocument::step(std::vector<EditState> &from, std::vector<EditState> &to)
{
    if (from.empty())
        return;
    // The current state goes onto the opposite stack so the reverse step can return to it. For
    // example, with undo [A] and current B, undo leaves current A and redo [B].
    EditState state = std::move(from.back());
    from.pop_back();
    to.push_back(snapshot());
    record_.marks = std::move(state.marks);
    record_.crop = state.crop;
    emit recordChanged();
    emit historyChanged();
    select(std::nullopt);
    persist();
}

void EditorDocument::beginAdjustment()
{
    // Only the first begin of a drag keeps its state, so repeated calls still make one step from
    // where it started.
    if (!adjustedFrom_)
        adjustedFrom_ = snapshot();
}

void EditorDocument::adjust(const std::function<void(CaptureRecord &)> &body)
{
    const EditState before = snapshot();
    body(record_);
    // No history and no write happen here; endAdjustment does both once.
    if (snapshot() != before)
        emit recordChanged();
}

void EditorDocument::endAdjustment()
{
    if (!adjustedFrom_)
        return;
    EditState before = std::move(*adjustedFrom_);
    adjustedFrom_.reset();
    // A drag that ends where it began leaves no step and writes nothing.
    if (snapshot() == before)
        return;
    history_.undo.push_back(std::move(before));
    history_.redo.clear();
    emit historyChanged();
    persist();
}

void EditorDocument::persist()
{
    // The store's title replaces ours, so a rename made elsewhere is not overwritten by this
    // write.
    for (const CaptureRecord &stored : store_.records()) {
        if (stored.id == record_.id) {
            record_.title = stored.title;
            break;
        }
    }
    // A failed save shows its error; a successful one leaves any earlier error in place.
    if (auto saved = store_.saveInBackground(record_); !saved)
        setError(saved.error().description);
}

void EditorDocument::waitForExport()
{
    if (auto exported = store_.waitForExport(record_.id); !exported)
        setError(exported.error().description);
}

} // namespace tessaloom
