// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class QSettings;

namespace tessaloom::portal {

class ScreenCastSession;

// The user's answer to sharing the displays, as the portal lets it be remembered: a
// restore token kept in the settings. The portal asks the user once; later sessions
// (after a restart too) start with the token and without a dialog. The token is single
// use: each start stores the new one at once. A token the desktop no longer honours
// just brings its dialog back. Used on the GUI thread.
class CastConsent {
public:
    explicit CastConsent(std::shared_ptr<QSettings> settings);

    // The settings key of the restore token, beside the application's preferences.
    static inline const QString restoreTokenKey = QStringLiteral("screenCastRestoreToken");

    // Whether an earlier answer is kept, so a session may start without a dialog.
    bool isRemembered() const;
    // Starts `session` of the displays with the kept token (the dialog where there is
    // none, or the desktop forgot it) and keeps the token the start returned. Fails
    // with consentDenied when the user refused.
    QCoro::Task<Result<void>> startDisplays(ScreenCastSession &session, bool showsCursor);
    // Forgets the answer: the next start asks the user again.
    void forget();
    // The error for a capture asked for before the user said anything.
    static Error notAllowedYet();

private:
    std::shared_ptr<QSettings> settings_;
};

} // namespace tessaloom::portal
