#include "hostlib/hostsettings.h"

#include "hostlib/geral.h"
#include "hostlib/supportlog.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/supportlog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <optional>

namespace hostlib {

struct HostSettings::Data {
    QHash<QString, QString> values; // lower-case "group/key", or "key" outside any group
    QStringList misplaced;
    QList<QPair<QString, QString>> misplacedKeys; // key as in the table, section as written
};

namespace {

// Far above any real settings file (a few KiB); a bigger one is no settings
// file, and parsing it would hold every reader for seconds.
constexpr qint64 kMaxIniBytes = 1024 * 1024;

// A file changed within this span of being read may change again without its
// time or size showing it (coarse file-system clocks): it is read again.
constexpr qint64 kSettleMs = 2000;

QString fromView(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A value as written after "=": surrounding blanks dropped; a value in double
// quotes loses them, with \" and \\ inside read as " and \.
QString iniValue(QStringView raw)
{
    raw = raw.trimmed();
    if (raw.size() < 2 || !raw.startsWith(u'"') || !raw.endsWith(u'"'))
        return raw.toString();
    raw = raw.mid(1, raw.size() - 2);
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\' && i + 1 < raw.size() && (raw[i + 1] == u'"' || raw[i + 1] == u'\\'))
            ++i;
        out.append(raw[i]);
    }
    return out;
}

QString settingsError(const QString &path, const QString &problem)
{
    return QStringLiteral("Arquivo de configurações %1 (%2): %3.").arg(QFileInfo(path).fileName(), path, problem);
}

// Offset of the first byte that is no part of valid UTF-8; -1 when all are.
qsizetype invalidUtf8At(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes: how many continuation bytes follow, and the value bits.
        const int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (more == 0)
            return i;
        char32_t cp = c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += more + 1;
    }
    return -1;
}

int lineAt(const QByteArray &bytes, qsizetype offset)
{
    int line = 1;
    for (qsizetype i = 0; i < offset; ++i)
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    return line;
}

// The text of zebhost.ini; nothing when there is no such file. One that exists
// but cannot be read, or is no text (UTF-16, binary), is an error: taking it
// for absent would quietly serve the sample database to a real counter.
std::optional<QString> iniText(const QString &path, QString *error)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = platform::readRegularFile(path, kMaxIniBytes);
    } catch (const platform::FileError &e) {
        *error = settingsError(path, QStringLiteral("não pôde ser lido (%1)").arg(e.message()));
        return std::nullopt;
    }
    if (bytes.size() > kMaxIniBytes) {
        *error = settingsError(path, QStringLiteral("maior que %1 bytes").arg(kMaxIniBytes));
        return std::nullopt;
    }
    // Control bytes (NUL above all: UTF-16, binaries) mean no text file.
    for (char c : std::as_const(bytes))
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            *error = settingsError(path, QStringLiteral("não é um arquivo de texto"));
            return std::nullopt;
        }
    // The mark says UTF-8, whatever follows; Windows-1252 read into it would
    // make "[Database]" unreadable and serve the sample database.
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    if (marked)
        bytes.remove(0, 3);
    const qsizetype bad = invalidUtf8At(bytes);
    if (bad < 0)
        return QString::fromUtf8(bytes);
    if (marked) {
        *error = settingsError(path, QStringLiteral("começa com a marca de UTF-8, mas a linha %1 tem um byte que não é "
                                                    "UTF-8 (0x%2); salve o arquivo de novo como UTF-8")
                                         .arg(lineAt(bytes, bad))
                                         .arg(uint(static_cast<unsigned char>(bytes[bad])), 2, 16, QChar(u'0')));
        return std::nullopt;
    }
    // Files saved by Windows editors as "ANSI" keep working.
    return platform::fromCp1252(bytes);
}

bool isGeneral(QStringView group)
{
    return group.compare(u"General", Qt::CaseInsensitive) == 0;
}

QString lookupKey(QStringView group, QStringView key)
{
    return (group.isEmpty() ? key.toString() : group.toString() + u'/' + key.toString()).toLower();
}

// The values are taken literally (a connection string holds ";" and "\",
// which QSettings would read as a comment and as escapes). Lines end in LF,
// CR LF or CR alone.
std::shared_ptr<HostSettings::Data> parse(const QString &text)
{
    auto data = std::make_shared<HostSettings::Data>();
    QString group;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        QStringView line = QStringView(text).mid(start, end - start).trimmed();
        start = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2).trimmed().toString();
            if (isGeneral(group))
                group.clear();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QStringView key = line.left(eq).trimmed();
        if (key.contains(u'/'))
            continue;
        const QString name = lookupKey(group, key);
        if (!data->values.contains(name))
            data->values.insert(name, iniValue(line.mid(eq + 1)));

        // A key of the table under another section is read by nobody: say so.
        const Setting *known = nullptr;
        bool inPlace = false;
        for (const Setting &s : kSettings) {
            if (key.compare(fromView(s.key), Qt::CaseInsensitive) != 0)
                continue;
            if (!known)
                known = &s;
            if (group.compare(fromView(s.section), Qt::CaseInsensitive) == 0)
                inPlace = true;
        }
        if (known && !inPlace) {
            const QString k = fromView(known->key);
            const QString where = group.isEmpty() ? QStringLiteral("fora de qualquer seção")
                                                  : QStringLiteral("em [%1]").arg(group);
            const QString said = QStringLiteral("%1 está %2, não em [%3]").arg(k, where, fromView(known->section));
            if (!data->misplaced.contains(said)) {
                data->misplaced.append(said);
                data->misplacedKeys.append({k, group});
            }
        }
    }
    return data;
}

struct Cache {
    QString path;
    bool exists = false;
    qint64 modified = 0;
    qint64 size = -1;
    qint64 readAt = 0;
    std::shared_ptr<const HostSettings::Data> data;
};

QMutex g_mutex;
Cache g_cache;
std::atomic<int> g_reads{0};
// Said in the support log once, until the file reads well (or in place) again.
QString g_loggedError;
QStringList g_loggedMisplaced;

void logError(const QString &path, const QString &text)
{
    // Not while the log reads its own settings: it would wait on itself.
    if (readingLogTarget())
        return;
    {
        QMutexLocker lock(&g_mutex);
        if (text == g_loggedError)
            return;
        g_loggedError = text;
    }
    platform::logInfo("settings-error", {{"file", path}, {"error", text}});
}

void logMisplaced(const QString &path, const HostSettings::Data &data)
{
    if (readingLogTarget())
        return;
    {
        QMutexLocker lock(&g_mutex);
        g_loggedError.clear();
        if (data.misplaced == g_loggedMisplaced)
            return;
        g_loggedMisplaced = data.misplaced;
    }
    for (qsizetype i = 0; i < data.misplacedKeys.size(); ++i) {
        const auto &[key, section] = data.misplacedKeys[i];
        const Setting *row = nullptr;
        for (const Setting &s : kSettings)
            if (!row && key == fromView(s.key))
                row = &s;
        platform::logInfo("settings-misplaced", {{"file", path},
                                                 {"key", key},
                                                 {"section", section},
                                                 {"expected", row ? fromView(row->section) : QString()}});
    }
}

} // namespace

QString defaultText(const Setting &s)
{
    return s.type == SettingType::Text ? fromView(s.text) : QString::number(s.number);
}

QString HostSettings::value(const QString &key, const QString &def) const
{
    const qsizetype slash = key.lastIndexOf(u'/');
    QStringView group = slash < 0 ? QStringView() : QStringView(key).left(slash);
    if (isGeneral(group))
        group = {};
    const auto it = d->values.constFind(lookupKey(group, slash < 0 ? QStringView(key) : QStringView(key).mid(slash + 1)));
    return it == d->values.cend() ? def : *it;
}

QString HostSettings::text(Name name) const
{
    return value(fromView(name.row->section) + u'/' + fromView(name.row->key), defaultText(*name.row));
}

int HostSettings::number(Name name) const
{
    bool ok = false;
    const int v = value(fromView(name.row->section) + u'/' + fromView(name.row->key)).trimmed().toInt(&ok);
    return ok && v >= name.row->min && v <= name.row->max ? v : name.row->number;
}

bool HostSettings::flag(Name name) const
{
    const QString v = value(fromView(name.row->section) + u'/' + fromView(name.row->key)).trimmed();
    if (v == u"1")
        return true;
    if (v == u"0")
        return false;
    return name.row->number != 0;
}

QStringList HostSettings::misplaced() const
{
    return d->misplaced;
}

HostSettings hostSettings()
{
    const QString path = hostPath(QStringLiteral("zebhost.ini"));
    const platform::FileStamp stamp = platform::fileStamp(path);
    const bool exists = stamp.exists;
    const qint64 modified = stamp.modifiedMs;
    const qint64 size = stamp.size;
    std::shared_ptr<const HostSettings::Data> data;
    {
        QMutexLocker lock(&g_mutex);
        if (g_cache.data && g_cache.path == path && g_cache.exists == exists && g_cache.modified == modified
            && g_cache.size == size && (!exists || modified < g_cache.readAt - kSettleMs))
            data = g_cache.data;
    }
    if (!data) {
        const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
        QString error;
        const std::optional<QString> text = iniText(path, &error);
        ++g_reads;
        if (!error.isEmpty()) {
            logError(path, error);
            throw platform::FileError(error);
        }
        data = text ? parse(*text) : std::make_shared<HostSettings::Data>();
        QMutexLocker lock(&g_mutex);
        g_cache = {path, exists, modified, size, readAt, data};
    }
    logMisplaced(path, *data);
    return HostSettings(data);
}

int hostSettingsReads()
{
    return g_reads.load();
}

QString settingsTemplate()
{
    QString out = QStringLiteral("; Settings of the demo host for this user, read again whenever this file\n"
                                 "; changes. Each line below shows a setting with its default value: remove\n"
                                 "; the \";\" in front of a key and change the value to set it.\n");
    std::string_view section;
    for (const Setting &s : kSettings) {
        if (s.section != section) {
            section = s.section;
            out += QStringLiteral("\n[%1]\n").arg(fromView(section));
        }
        QStringList lines = fromView(s.help).split(u'\n');
        if (s.type == SettingType::Number) {
            const QString range = s.max == row::kNoLimit ? QStringLiteral("%1 or more").arg(s.min)
                                                         : QStringLiteral("%1 to %2").arg(s.min).arg(s.max);
            const QString whole = QStringLiteral(" A whole number, %1.").arg(range);
            if (lines.last().size() + whole.size() <= 76)
                lines.last() += whole;
            else
                lines.append(whole.mid(1));
        }
        for (const QString &line : std::as_const(lines))
            out += QStringLiteral("; ") + line + u'\n';
        out += u';' + fromView(s.key) + u'=' + defaultText(s) + u'\n';
    }
    out += QStringLiteral("\n; The screen settings (colours, fiscal printer, schema) are PARAMETROSQEL.CDS\n"
                          "; in this folder; without it the defaults apply. To make one:\n"
                          ";   zebcds build %1 PARAMETROSQEL.CDS\n");
    return out;
}

} // namespace hostlib
