// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "editor/EditorExport.h"
#include "editor/Tool.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <optional>

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QSlider;
class QToolButton;

namespace tessaloom {

class AnnotationCanvas;
class ColorWell;
class EditorModel;
class FontSizeScrubber;

// The editor window of one capture: a toolbar of tools and style controls, the canvas on
// the window's background, a status bar (pixel size, hint, "Reset Crop", Undo and Redo),
// an alert for the model's errors and an Edit menu whose commands go to the widget that
// has the keyboard. Every control forwards to the EditorModel and every change of the
// model refreshes the controls; the window keeps no state of its own. Copy and Save As
// go through its EditorExport, whose failures it shows in the same alert.
//
// Created by the application (or a test) on the GUI thread around a model that must
// outlive it. It installs the save dialog as its export's file chooser.
class EditorWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit EditorWindow(EditorModel &model, QWidget *parent = nullptr);
    // Commits what is in progress and lets go of the model, which outlives the window.
    ~EditorWindow() override;

    EditorModel &model() const { return model_; }
    AnnotationCanvas *canvas() const { return canvas_; }
    EditorExport &exporter() { return export_; }
    // The toolbar button of a tool.
    QToolButton *toolButton(Tool tool) const;

    // The text of the status bar's hint while typing and otherwise.
    static QString typingHint();
    static QString selectHint();

    // Copy and Save As…, as the toolbar, the Edit menu and the canvas's keys ask for them;
    // a failure is shown in the window's alert.
    void copy();
    void save();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The save dialog "Save As…" shows; the path to export to, none when cancelled.
    std::optional<QString> chooseExportFile(const QString &folder, const QString &name);
    QWidget *makeToolbar();
    QWidget *makeStatusBar();
    void makeEditMenu();
    // Enables the Edit menu's items for the widget that has the keyboard.
    void updateEditMenu();
    void refresh();
    void showError();
    // Shows the failure of a Copy or Save As in the window's alert.
    void report(const Result<void> &result);
    void resetCrop();
    void commitFontSizeField();

    EditorModel &model_;
    EditorExport export_;
    AnnotationCanvas *canvas_ = nullptr;
    std::map<Tool, QToolButton *> toolButtons_;
    ColorWell *colorWell_ = nullptr;
    QWidget *textStyle_ = nullptr;
    FontSizeScrubber *scrubber_ = nullptr;
    QLineEdit *fontSizeField_ = nullptr;
    QSlider *fontSizeSlider_ = nullptr;
    QSlider *widthSlider_ = nullptr;
    QPushButton *applyStyle_ = nullptr;
    QToolButton *delete_ = nullptr;
    QLabel *hint_ = nullptr;
    QPushButton *resetCrop_ = nullptr;
    QPushButton *undo_ = nullptr;
    QPushButton *redo_ = nullptr;
    QMenu *editMenu_ = nullptr;
    std::map<QString, QAction *> editActions_;
    QPointer<QMessageBox> alert_;
    // Set while the controls are being brought up to date, so that their change signals
    // are not taken for the user's input.
    bool refreshing_ = false;
};

} // namespace tessaloom
