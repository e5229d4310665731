// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/CaptureRecord.h"
#include "record/EditState.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaloom {

class CaptureStore;

// The document of one open editor: the record being edited with its original image, the
// selection, the undo and redo history, and the error to show. Every change of the marks
// or the crop goes through change() (or an adjustment), which keeps the history and
// writes the record at once; the store exports it in the background. It knows nothing of
// tools, styles or views: views hear of every change through its signals.
//
// Owned by the EditorModel and used on the GUI thread only. The store is shared and must
// outlive the document.
class EditorDocument : public QObject {
    Q_OBJECT

public:
    EditorDocument(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent = nullptr);

    const CaptureRecord &record() const { return record_; }
    const QImage &original() const { return original_; }
    CaptureStore &store() const { return store_; }
    const EditHistory &history() const { return history_; }

    const std::optional<QUuid> &selected() const { return selected_; }
    void select(std::optional<QUuid> id);
    // Where the mark with this id stands in the record's marks; none when there is no
    // such mark.
    std::optional<size_t> indexOf(const QUuid &id) const;
    // The mark the selection names; none when nothing (or a mark no longer there) is
    // selected.
    std::optional<Mark> selectedMark() const;

    const std::optional<QString> &error() const { return error_; }
    void setError(std::optional<QString> error);

    // Runs `body` on the record; when marks or crop changed, records one undo step and
    // persists.
    void change(const std::function<void(CaptureRecord &)> &body);
    // Puts `changed` in the place of the record's mark with the same id, as one step.
    void replaceMark(const Mark &changed);
    // One step back or forward through the history; the selection is cleared. Nothing
    // happens (and nothing is written) when there is no step to take.
    void undo();
    void redo();

    // A change made of many updates (a drag of the font-size control) is one undo step:
    // begin remembers the record as it is, adjust() changes it without history or
    // writing, and end records the one step and persists, unless it all came back to
    // where it began.
    bool isAdjusting() const { return adjustedFrom_.has_value(); }
    void beginAdjustment();
    void adjust(const std::function<void(CaptureRecord &)> &body);
    void endAdjustment();

    // Writes the record to the store, keeping a title changed elsewhere meanwhile; the
    // store renders and writes the export in the background.
    void persist();
    // Waits until the export shows the record as it is now.
    void waitForExport();

signals:
    void recordChanged();
    void selectionChanged();
    void historyChanged();
    void errorChanged();

private:
    EditState snapshot() const { return {record_.marks, record_.crop}; }
    // One undo (from the undo stack to the redo stack) or redo (the other way round).
    void step(std::vector<EditState> &from, std::vector<EditState> &to);
    void pushStep(EditState before);

    CaptureRecord record_;
    QImage original_;
    CaptureStore &store_;
    std::optional<QUuid> selected_;
    std::optional<QString> error_;
    EditHistory history_;
    std::optional<EditState> adjustedFrom_;
};

} // namespace tessaloom
