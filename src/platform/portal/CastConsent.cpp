// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CastConsent.h"

#include "platform/ScreenError.h"
#include "platform/portal/ScreenCastSession.h"

#include <QSettings>

namespace tessaloom::portal {

CastConsent::CastConsent(std::shared_ptr<QSettings> settings) : settings_(std::move(settings)) {}

bool CastConsent::isRemembered() const { return !settings_->value(restoreTokenKey).toString().isEmpty(); }

QCoro::Task<Result<void>> CastConsent::startDisplays(ScreenCastSession &session, bool showsCursor)
{
    ScreenCastSession::Options options;
    options.showsCursor = showsCursor;
    options.restoreToken = settings_->value(restoreTokenKey).toString();
    auto started = co_await session.start(options);
    CO_TRY(std::move(started));
    // The old token is spent; only the new one restores.
    if (session.restoreToken().isEmpty())
        settings_->remove(restoreTokenKey);
    else
        settings_->setValue(restoreTokenKey, session.restoreToken());
    settings_->sync();
    co_return Result<void>();
}

Error CastConsent::notAllowedYet()
{
    return screenError(ScreenErrorCode::consentDenied,
                       QStringLiteral("Tessaloom has not been allowed to capture the screen yet."));
}

void CastConsent::forget()
{
    // Without the token the desktop cannot restore the old answer, so it asks.
    settings_->remove(restoreTokenKey);
    settings_->sync();
}

} // namespace tessaloom::portal
