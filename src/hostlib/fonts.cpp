#include "hostlib/fonts.h"

#include "hostlib/geral.h"
#include "platform/supportlog.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace hostlib {

namespace {

const QString kArial = QStringLiteral("Arial");

// Once per process, and only with a GUI application (the font database
// needs one); the screens call arial() after the host created it. Only
// Windows needs it: elsewhere fontconfig already answers Arial with its
// metric-compatible alias (Liberation Sans).
void useStandInOnce()
{
#ifdef Q_OS_WIN
    static bool done = false;
    if (done || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    done = true;
    if (QFontDatabase::hasFamily(kArial))
        return;
    const QString folder = standInFontFolder();
    // Without either, Qt's fallback is a face of other widths and captions
    // overflow their keys: worth a line for whoever supports the counter.
    if (standInFor(kArial, folder).isEmpty())
        platform::logInfo("font", {{"missing", kArial}, {"standin", QStringLiteral("none")},
                                   {"folder", QDir::toNativeSeparators(folder)}});
#endif
}

} // namespace

QFont arial(int px, bool bold)
{
    useStandInOnce();
    QFont font(kArial);
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

QString standInFor(const QString &family, const QString &folder)
{
    if (QFontDatabase::hasFamily(family))
        return {};
    QString face;
    const QDir dir(folder);
    for (const QString &file : dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (face.isEmpty() && !families.isEmpty())
            face = families.first();
    }
    if (!face.isEmpty())
        QFont::insertSubstitution(family, face);
    return face;
}

QString standInFontFolder()
{
    return libraryFolder() + QStringLiteral("/fonts");
}

} // namespace hostlib
