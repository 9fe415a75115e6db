/*
 * Loads the screen settings through a caller's dataset and turns failures into one operator
 * message. A missing file is a normal outcome, returned as false; a load or field failure ends in
 * settingsError, which logs the cause and throws. Values reach the caller only after all fields
 * have converted.
 */
#include "shell/settingsfile.h"

#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"

#include <QFileInfo>

namespace {

// What the operator reads names the file and the field; the support log
// keeps the underlying cause.
[[noreturn]] void settingsError(const QString &path, const QString &problem, const QString &cause)
{
    platform::logInfo("settings-error", {{"file", path}, {"error", problem + u' ' + cause}});
    throw platform::Exception(QStringLiteral("Arquivo de configurações da tela %1 (%2): %3.")
                                  .arg(QFileInfo(path).fileName(), path, problem));
}

} // namespace

bool readScreenSettings(platform::ClientDataSet &cds, const QString &path, ScreenSettings &out)
{
    // Checked before the load, so an absent file leaves the dataset as it was.
    if (!QFileInfo::exists(path))
        return false;
    try {
        cds.loadFromFile(path);
        cds.setActive(true);
        cds.first();
    } catch (const platform::FileError &e) {
        settingsError(path, QStringLiteral("não pôde ser lido"), e.message());
    } catch (const platform::Exception &e) {
        settingsError(path, QStringLiteral("não é um arquivo de configurações válido"), e.message());
    }

    ScreenSettings read;
    // A missing field throws a plain platform::Exception, which the DataSetError handler below
    // does not catch, so its message isn't reworded.
    const auto field = [&](const QString &name) -> platform::Field & {
        platform::Field *f = cds.findField(name);
        if (!f)
            settingsError(path, QStringLiteral("falta o campo %1").arg(name), QString());
        return *f;
    };
    // Names the field being read for the handler: at i = 2 a bad value is reported as INCOR3.
    QString current;
    try {
        for (int i = 0; i < int(read.incor.size()); ++i) {
            current = QStringLiteral("INCOR%1").arg(i + 1);
            read.incor[size_t(i)] = int(field(current).asInteger());
        }
        current = QStringLiteral("UTILIZAIMPFIS");
        read.utilizaImpFis = field(current).asBoolean();
        current = QStringLiteral("IDESQUEMA");
        read.idEsquema = field(current).asString();
    } catch (const platform::DataSetError &e) {
        settingsError(path, QStringLiteral("o campo %1 não tem um valor válido").arg(current), e.message());
    }
    out = std::move(read);
    return true;
}
