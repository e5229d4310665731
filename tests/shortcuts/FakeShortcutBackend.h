// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"

#include <QTimer>

#include <map>
#include <optional>
#include <vector>

namespace tessaloom {

// A desktop in a test: it answers every bind() from the event loop, as a real desktop
// does, refusing the key combinations listed in `taken` with their status codes: the
// X server's BadAccess (10) with the reason the X11 backend gives, any other code with
// no description.
class FakeShortcutBackend : public ShortcutBackend {
    Q_OBJECT
public:
    // Keyed by QKeyCombination::toCombined().
    std::map<int, int> taken;
    // Every set bind() was given, the latest last.
    std::vector<std::vector<Binding>> history;

    KeyChoice choice = KeyChoice::application;
    // When set, bind() reports the whole set as unavailable with this error.
    std::optional<Error> unavailableAs;

    const std::vector<Binding> &current() const { return history.back(); }

    KeyChoice keyChoice() const override { return choice; }

    static QString reasonFor(int status)
    {
        return status == 10 ? QStringLiteral("Another application already uses this combination.") : QString();
    }

    void bind(const std::vector<Binding> &bindings) override
    {
        history.push_back(bindings);
        QTimer::singleShot(0, this, [this, bindings] {
            if (unavailableAs)
                emit unavailable(*unavailableAs);
            else
                for (const Binding &binding : bindings)
                    if (const auto found = taken.find(binding.keys.toCombined()); found != taken.end())
                        emit refused(binding.id, Error(ErrorDomain::x11, found->second, reasonFor(found->second)));
            emit bound();
        });
    }
};

} // namespace tessaloom
