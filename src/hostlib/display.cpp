#include "hostlib/display.h"

#include "platform/exceptions.h"

#include <cmath>

namespace hostlib {

bool scaleFactorIsAuto(const QString &setting)
{
    return setting.trimmed().compare(u"auto", Qt::CaseInsensitive) == 0;
}

std::optional<double> scaleFactorFor(const QString &setting, QSize screen)
{
    const QString value = setting.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (scaleFactorIsAuto(value)) {
        if (screen.width() <= 0 || screen.height() <= 0)
            return std::nullopt;
        const double fit = std::min(screen.width() / 800.0, screen.height() / 600.0);
        // Down to two decimals, so the scaled form never passes the screen's edge.
        return std::floor(fit * 100.0 + 1e-9) / 100.0;
    }
    QString number = value;
    number.replace(u',', u'.');
    bool ok = false;
    const double factor = number.toDouble(&ok);
    if (!ok || !(factor >= 0.25 && factor <= 8.0))
        throw platform::Exception(
            QStringLiteral("Configuração [Display] ScaleFactor=%1 em zebhost.ini inválida: use um número entre 0,25 e 8 "
                           "(1,5) ou auto.")
                .arg(value));
    return factor;
}

} // namespace hostlib
