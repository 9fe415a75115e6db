#pragma once
// The one standard error report for event handlers: nothing thrown inside a
// handler reaches Qt's event loop. An Abort is silent; any other error is
// shown by the installed presenter (a modal error box by default).
#include <QString>
#include <functional>
#include <optional>
#include "platform/platform_export.h"

namespace platform {

using ErrorPresenter = std::function<void(const QString &message)>;

// Installs a presenter (tests record instead of blocking); an empty function
// restores the default box. Returns the previous one.
ZEBPLATFORM_API ErrorPresenter setErrorPresenter(ErrorPresenter presenter);
ZEBPLATFORM_API void reportError(const QString &message);

// The text of the exception being handled: an Exception's message or a
// std::exception's what(); nullopt for anything else or outside a handler.
ZEBPLATFORM_API std::optional<QString> currentExceptionText() noexcept;

// Runs fn under the report. Returns false when it ended with an error.
ZEBPLATFORM_API bool runGuarded(const std::function<void()> &fn) noexcept;

} // namespace platform
