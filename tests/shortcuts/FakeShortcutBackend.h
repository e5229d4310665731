// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"

#include <QTimer>

#include <map>
#include <vector>

namespace tessaloom {

// A desktop in a test: it answers every bind() from the event loop, as a real desktop
// does, refusing the key combinations listed in `taken` with their status codes.
class FakeShortcutBackend : public ShortcutBackend {
    Q_OBJECT
public:
    // Keyed by QKeyCombination::toCombined().
    std::map<int, int> taken;
    // Every set bind() was given, the latest last.
    std::vector<std::vector<Binding>> history;

    const std::vector<Binding> &current() const { return history.back(); }

    void bind(const std::vector<Binding> &bindings) override
    {
        history.push_back(bindings);
        QTimer::singleShot(0, this, [this, bindings] {
            for (const Binding &binding : bindings)
                if (const auto found = taken.find(binding.keys.toCombined()); found != taken.end())
                    emit refused(binding.id, Error(ErrorDomain::x11, found->second, QStringLiteral("taken")));
            emit bound();
        });
    }
};

} // namespace tessaloom
