// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/null/NullShortcutBackend.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace tessaloom {

QString NullShortcutBackend::commandLine(const Binding &binding) { return QStringLiteral("tessaloom ") + binding.name; }

Error NullShortcutBackend::desktopSettingsError(const std::vector<Binding> &bindings)
{
    QStringList commands;
    for (const Binding &binding : bindings)
        commands.append(commandLine(binding));
    return Error(ErrorDomain::file, int(FileErrorCode::featureUnsupported),
                 QStringLiteral("Global shortcuts are set in the desktop's own keyboard settings on this desktop. "
                                "Bind these commands there: ")
                     + commands.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

void NullShortcutBackend::bind(const std::vector<Binding> &bindings)
{
    // Each call bumps the generation, so a report still queued from an earlier bind() sees a newer
    // generation and does nothing; only the last set is reported.
    const std::uint64_t generation = ++generation_;
    // The zero-delay shot runs from the event loop after bind() returns, and `this` as context
    // drops it if the backend is destroyed first.
    QTimer::singleShot(0, this, [this, generation, bindings] {
        if (generation != generation_)
            return;
        if (!bindings.empty()) {
            // A slot of `unavailable` may destroy the backend or call bind() again; then `bound`
            // is not emitted for the stale set.
            QPointer guard(this);
            emit unavailable(desktopSettingsError(bindings));
            if (!guard || generation != generation_)
                return;
        }
        emit bound();
    });
}

} // namespace tessaloom
