// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tessaloom {

// What the editor model asks of the canvas that shows it: settle or drop the gesture or
// inline text edit in progress, and route undo and redo to the inline editor while text
// is being typed. The canvas implements it and attaches itself to its model; the model
// holds it weakly (the canvas may go away first).
class CanvasInteraction {
public:
    // Commits the gesture or the inline text edit in progress.
    virtual void finishInteraction() = 0;
    // Drops the gesture or the inline text edit in progress.
    virtual void cancelInteraction() = 0;
    // True while the inline text editor is open.
    virtual bool isEditingTextInline() const = 0;
    // Undo and redo inside the inline text editor's own history.
    virtual void undoText() = 0;
    virtual void redoText() = 0;
    // Gives the canvas the keyboard focus of its window.
    virtual void takeFocus() = 0;

protected:
    ~CanvasInteraction() = default;
};

} // namespace tessaloom
