// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace tessaloom::JsonSettings {

// A QSettings file format that keeps value types: INI turns booleans and numbers into
// text, while this format stores one JSON object whose members keep bool, number and
// string apart. Keys are stored flat (a grouped key "a/b" stays one member "a/b");
// values must be representable in JSON (booleans, numbers, strings, lists and maps of
// those). QSettings writes the file through QSaveFile, so it is replaced atomically.
//
// Registered once per process on first use; safe to call from any thread.
QSettings::Format format();

// The user's settings: ~/.config/Tessaloom/Tessaloom.json.
std::shared_ptr<QSettings> user();

// A settings store in the given file, for tests and tools.
std::shared_ptr<QSettings> atPath(const QString &file);

} // namespace tessaloom::JsonSettings
