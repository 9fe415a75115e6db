// The settings files as the module reads them: any bytes written to
// PARAMETROSQEL.CDS give the eight values or an ordinary error; the same
// bytes as zebhost.ini give a snapshot whose every setting reads within its
// row (a number in its range, a flag 0 or 1), or an ordinary file error.
#include "fuzzcheck.h"

#include "hostlib/hostsettings.h"
#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"
#include "shell/settingsfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

const char kTarget[] = "fuzz_settings";

const QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        fuzzFail(kTarget, "no temporary folder");
    return dir;
}

void write(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        fuzzFail(kTarget, "cannot write the settings file");
}

void screenSettings(const uint8_t *data, size_t size)
{
    const QString path = folder().filePath(QStringLiteral("PARAMETROSQEL.CDS"));
    write(path, data, size);
    platform::ClientDataSet cds(QStringLiteral("cdsParametrosQel"));
    ScreenSettings settings;
    settings.idEsquema = QStringLiteral("untouched");
    try {
        if (!readScreenSettings(cds, path, settings))
            fuzzFail(kTarget, "an existing file was taken for a missing one");
    } catch (const platform::Exception &) {
        if (settings.idEsquema != QLatin1String("untouched") || settings.utilizaImpFis)
            fuzzFail(kTarget, "a refused file changed the settings");
    }
}

void hostSettings(const uint8_t *data, size_t size)
{
    static const bool once = [] {
        qputenv("ZEB_HOST_DIR", QFile::encodeName(folder().path()));
        // The support log would read the same file again for its own target.
        platform::setLogTargetResolver([] { return platform::LogTarget{}; });
        return true;
    }();
    (void)once;
    write(folder().filePath(QStringLiteral("zebhost.ini")), data, size);
    try {
        const hostlib::HostSettings s = hostlib::hostSettings();
        for (const hostlib::Setting &row : hostlib::kSettings) {
            switch (row.type) {
            case hostlib::SettingType::Text:
                (void)s.text(row);
                break;
            case hostlib::SettingType::Number:
                if (const int v = s.number(row); (v < row.min || v > row.max) && v != row.number)
                    fuzzFail(kTarget, "a number outside its row's range");
                break;
            case hostlib::SettingType::Flag:
                (void)s.flag(row);
                break;
            }
        }
        for (const QString &said : s.misplaced())
            if (said.isEmpty())
                fuzzFail(kTarget, "an empty line about a misplaced key");
    } catch (const platform::FileError &) {
        // Unreadable, no text, or too large: an ordinary refusal.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    screenSettings(data, size);
    hostSettings(data, size);
    return 0;
}
