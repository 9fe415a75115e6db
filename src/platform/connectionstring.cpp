#include "platform/connectionstring.h"
#include "platform/exceptions.h"

#include <QUrl>
#include <QUrlQuery>

namespace platform {

namespace {

// One key=value pair of a connection string; the value span covers the raw
// text including any braces or quotes.
struct Pair {
    QString key;   // trimmed
    QString value; // unescaped
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    bool hasValue = false;
};

// Reads ODBC ({...} with "}}" for '}') and OLE DB ('...' or "..." with doubled
// quotes) forms. An unterminated brace or quote runs to the end.
QList<Pair> parsePairs(const QString &s)
{
    QList<Pair> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (s[i] == u';' || s[i].isSpace()))
            ++i;
        if (i >= n)
            break;
        Pair p;
        const qsizetype keyStart = i;
        while (i < n && s[i] != u'=' && s[i] != u';')
            ++i;
        p.key = s.mid(keyStart, i - keyStart).trimmed();
        if (i >= n || s[i] == u';') {
            out.append(p);
            continue;
        }
        ++i; // '='
        while (i < n && s[i] == u' ')
            ++i;
        p.hasValue = true;
        p.valueStart = i;
        if (i < n && (s[i] == u'{' || s[i] == u'"' || s[i] == u'\'')) {
            const QChar open = s[i];
            const QChar close = open == u'{' ? QChar(u'}') : open;
            ++i;
            QString v;
            while (i < n) {
                if (s[i] == close) {
                    if (i + 1 < n && s[i + 1] == close) {
                        v += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            p.value = v;
            p.valueEnd = i;
            while (i < n && s[i] != u';')
                ++i;
        } else {
            while (i < n && s[i] != u';')
                ++i;
            qsizetype end = i;
            while (end > p.valueStart && s[end - 1].isSpace())
                --end;
            p.value = s.mid(p.valueStart, end - p.valueStart);
            p.valueEnd = end;
        }
        out.append(p);
    }
    return out;
}

bool keyIs(const Pair &p, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (p.key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const Pair *findKey(const QList<Pair> &pairs, std::initializer_list<const char *> names)
{
    const Pair *found = nullptr;
    for (const Pair &p : pairs)
        if (keyIs(p, names))
            found = &p; // the last occurrence wins, as in the drivers
    return found;
}

bool hasOption(const QString &options, const char *key)
{
    for (const QString &o : options.split(u';', Qt::SkipEmptyParts))
        if (o.startsWith(QLatin1String(key) + u'='))
            return true;
    return false;
}

// Password, PWD, sslpassword, KeyStorePwd...: every key that names a secret.
bool isPasswordKey(const QString &key)
{
    return key.endsWith(QLatin1String("password"), Qt::CaseInsensitive)
           || key.endsWith(QLatin1String("pwd"), Qt::CaseInsensitive);
}

bool isPasswordKey(const Pair &p) { return isPasswordKey(p.key); }

// psqlODBC's Debug and CommLog (like other drivers' logs) write the whole
// connection string, the password in clear, into a file under the temporary
// folder that everyone may read.
void refuseDriverLogs(const QList<Pair> &pairs, const QString &text)
{
    QStringList on;
    for (const Pair &p : pairs) {
        const QString value = p.value.trimmed();
        if (keyIs(p, {"debug", "commlog"}) && !value.isEmpty() && value != QLatin1String("0"))
            on << p.key + u'=' + value;
    }
    if (!on.isEmpty())
        throw DatabaseError(QStringLiteral("A cadeia de conexão \"%1\" liga o registro do driver ODBC (%2), que "
                                           "grava a senha em claro num arquivo da pasta temporária: retire %3 ou "
                                           "use o valor 0.")
                                .arg(maskPassword(text), on.join(QStringLiteral(", ")),
                                     on.size() > 1 ? QStringLiteral("essas chaves") : QStringLiteral("essa chave")));
}

// ODBC value quoting: braces around values that hold separators or braces.
QString odbcValue(const QString &v)
{
    const bool needsBraces = v.contains(u';') || v.contains(u'}') || v.contains(u'{')
                             || (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace()));
    if (!needsBraces)
        return v;
    QString escaped = v;
    escaped.replace(u'}', QStringLiteral("}}"));
    return u'{' + escaped + u'}';
}


const QString kPsql = QStringLiteral("QPSQL");

ConnectionSpec sqliteSpec(const QString &path)
{
    ConnectionSpec spec;
    spec.driver = QStringLiteral("QSQLITE");
    spec.databaseName = path;
    spec.readOnly = true;
    spec.connectOptions = QStringLiteral("QSQLITE_OPEN_READONLY");
    spec.displayText = maskUserInfo(path);
    return spec;
}

// ---------------------------------------------------------------- PostgreSQL

// A conninfo value as libpq reads it: in single quotes, backslash and quote escaped.
QString libpqValue(const QString &v)
{
    QString escaped = v;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

// The value libpqValue quoted.
QString libpqUnquoted(const QString &quoted)
{
    if (quoted.size() < 2 || !quoted.startsWith(u'\'') || !quoted.endsWith(u'\''))
        return quoted;
    QString out;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == u'\\' && i + 2 < quoted.size())
            ++i;
        out += quoted[i];
    }
    return out;
}

bool isLibpqKeyword(const QString &key)
{
    return !key.isEmpty()
           && std::all_of(key.cbegin(), key.cend(), [](QChar c) { return (c >= u'a' && c <= u'z') || c == u'_'; });
}

// One key of a PostgreSQL connection: the driver's own settings, or a libpq
// option passed on quoted. `where` names the string (masked) in messages.
void postgresKey(ConnectionSpec &spec, QStringList &options, const QString &rawKey, const QString &value,
                 const QString &where)
{
    const QString key = rawKey.trimmed().toLower();
    if (key == QLatin1String("driver"))
        return;
    if (key == QLatin1String("host") || key == QLatin1String("server")) {
        spec.hostName = value.trimmed();
    } else if (key == QLatin1String("port")) {
        bool ok = false;
        const int port = value.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            throw DatabaseError(QStringLiteral("Porta \"%1\" inválida na cadeia de conexão \"%2\"").arg(value, where));
        spec.port = port;
    } else if (key == QLatin1String("database") || key == QLatin1String("dbname")) {
        spec.databaseName = value;
    } else if (key == QLatin1String("user") || key == QLatin1String("uid") || key == QLatin1String("user id")) {
        spec.userName = value;
    } else if (key == QLatin1String("password") || key == QLatin1String("pwd")) {
        spec.password = value; // sslpassword and the like go on to libpq below
    } else if (isLibpqKeyword(key)) {
        options << key + u'=' + libpqValue(value);
    } else {
        throw DatabaseError(QStringLiteral("Chave \"%1\" não suportada na cadeia de conexão \"%2\"").arg(rawKey, where));
    }
}

ConnectionSpec postgresSpec(const QList<Pair> &pairs, const QString &text)
{
    ConnectionSpec spec;
    spec.driver = kPsql;
    spec.displayText = maskPassword(text);
    QStringList options;
    for (const Pair &p : pairs)
        postgresKey(spec, options, p.key, p.value, spec.displayText);
    spec.connectOptions = options.join(u';');
    return spec;
}

// "postgresql://[user[:password]@][host][:port][/database][?key=value&...]"
ConnectionSpec postgresUriSpec(const QString &text)
{
    ConnectionSpec spec;
    spec.driver = kPsql;
    spec.displayText = maskPassword(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw DatabaseError(QStringLiteral("Endereço PostgreSQL inválido: \"%1\"").arg(spec.displayText));
    spec.hostName = url.host(QUrl::FullyDecoded);
    spec.port = url.port(-1);
    spec.databaseName = url.path(QUrl::FullyDecoded).mid(1);
    spec.userName = url.userName(QUrl::FullyDecoded);
    spec.password = url.password(QUrl::FullyDecoded);
    QStringList options;
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        postgresKey(spec, options, key, value, spec.displayText);
    spec.connectOptions = options.join(u';');
    return spec;
}

QString localPathOf(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isLocalFile())
        throw DatabaseError(QStringLiteral("Endereço de banco de dados não suportado: \"%1\"").arg(maskPassword(uri)));
    return url.toLocalFile();
}

} // namespace

namespace {

// The ASCII blanks (what "\\s" of a regular expression means without
// Unicode properties).
bool isAsciiBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isUserChar(QChar c)
{
    return !isAsciiBlank(c) && c != u':' && c != u'@' && c != u'/' && c != u'\'' && c != u'"';
}

} // namespace

// Scanned by hand, with no QRegularExpression: every line of the support
// log comes here, from every thread, and on MinGW a thread that ran a
// regular expression crashes as it ends (Qt's JIT stack is a thread_local,
// destroyed there after its storage was freed).
QString maskUserInfo(const QString &text)
{
    // "user:password@" at the start of a word or after "//"; the user holds
    // no blank, ':', '@', '/' or quote, the password no blank, '@' or '/'.
    const qsizetype n = text.size();
    const auto startsUser = [&text](qsizetype i) {
        if (i == 0)
            return true;
        const QChar before = text[i - 1];
        return isAsciiBlank(before) || before == u'\'' || before == u'"' || before == u'(' || before == u'<'
               || before == u'=' || (i >= 2 && before == u'/' && text[i - 2] == u'/');
    };
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < n;) {
        if (!startsUser(i)) {
            ++i;
            continue;
        }
        qsizetype colon = i;
        while (colon < n && isUserChar(text[colon]))
            ++colon;
        qsizetype at = colon + 1;
        if (colon > i && colon < n && text[colon] == u':')
            while (at < n && !isAsciiBlank(text[at]) && text[at] != u'@' && text[at] != u'/')
                ++at;
        if (colon == i || colon >= n || text[colon] != u':' || at >= n || text[at] != u'@') {
            // A user starting later in the same run ends where this one did.
            i = qMax(i + 1, colon);
            continue;
        }
        out += QStringView(text).mid(copied, colon - copied);
        out += QLatin1String(":***@");
        copied = i = at + 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString maskPassword(const QString &connectionString)
{
    QString out = maskUserInfo(connectionString);
    // A URI's "password=", "sslpassword=" ... parameters: after '?' or '&',
    // a name ending in "password" or "pwd", its value up to '&' or '#'.
    for (qsizetype i = 0; i < out.size();) {
        if (out.at(i) != u'?' && out.at(i) != u'&') {
            ++i;
            continue;
        }
        qsizetype equals = i + 1;
        while (equals < out.size() && out.at(equals) != u'=' && out.at(equals) != u'&' && out.at(equals) != u'#')
            ++equals;
        const QStringView name = QStringView(out).mid(i + 1, equals - i - 1);
        if (equals >= out.size() || out.at(equals) != u'='
            || !(name.endsWith(u"password", Qt::CaseInsensitive) || name.endsWith(u"pwd", Qt::CaseInsensitive))) {
            i = equals;
            continue;
        }
        qsizetype end = equals + 1;
        while (end < out.size() && out.at(end) != u'&' && out.at(end) != u'#')
            ++end;
        out.replace(equals + 1, end - equals - 1, QStringLiteral("***"));
        i = equals + 4;
    }
    const QList<Pair> pairs = parsePairs(out);
    for (auto it = pairs.crbegin(); it != pairs.crend(); ++it)
        if (it->hasValue && isPasswordKey(*it))
            out.replace(it->valueStart, it->valueEnd - it->valueStart, QStringLiteral("***"));
    return out;
}

ConnectionSpec parseConnectionString(const QString &connectionString, const QString &sqlServerOdbcDriver)
{
    const QString text = connectionString.trimmed();
    if (text.isEmpty())
        throw DatabaseError(QStringLiteral("Nenhuma cadeia de conexão informada"));

    if (text.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        const QString rest = text.mid(7).trimmed();
        if (rest.isEmpty())
            throw DatabaseError(QStringLiteral("Falta o caminho do banco de dados em \"%1\"").arg(text));
        return sqliteSpec(rest.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? localPathOf(rest) : rest);
    }
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return sqliteSpec(localPathOf(text));

    if (text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return postgresUriSpec(text);

    const QList<Pair> pairs = parsePairs(text);
    const Pair *uid = findKey(pairs, {"uid", "user id", "user"});
    const Pair *pwd = findKey(pairs, {"pwd", "password"});

    // Qt's native PostgreSQL driver by name; any other driver is an ODBC one.
    if (const Pair *driver = findKey(pairs, {"driver"});
        driver && driver->value.trimmed().compare(kPsql, Qt::CaseInsensitive) == 0)
        return postgresSpec(pairs, text);

    if (findKey(pairs, {"driver", "dsn", "filedsn"})) {
        refuseDriverLogs(pairs, text);
        ConnectionSpec spec;
        spec.driver = QStringLiteral("QODBC");
        spec.databaseName = text;
        spec.userName = uid ? uid->value : QString();
        spec.password = pwd ? pwd->value : QString();
        spec.displayText = maskPassword(text);
        return spec;
    }

    if (const Pair *provider = findKey(pairs, {"provider"})) {
        const QString name = provider->value.trimmed();
        static const char *const kSqlServerProviders[] = {"SQLOLEDB", "SQLNCLI", "MSOLEDBSQL"};
        bool known = false;
        for (const char *p : kSqlServerProviders)
            known = known || name.startsWith(QLatin1String(p), Qt::CaseInsensitive);
        if (!known)
            throw DatabaseError(QStringLiteral("Provedor \"%1\" não suportado na cadeia de conexão \"%2\"")
                                    .arg(name, maskPassword(text)));

        const Pair *server = findKey(pairs, {"data source", "server", "address", "addr", "network address"});
        const Pair *database = findKey(pairs, {"initial catalog", "database"});
        const Pair *integrated = findKey(pairs, {"integrated security", "trusted_connection"});
        const bool trusted = integrated
                             && (integrated->value.compare(QLatin1String("SSPI"), Qt::CaseInsensitive) == 0
                                 || integrated->value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                                 || integrated->value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0);

        QStringList parts;
        QString driver = sqlServerOdbcDriver;
        driver.replace(u'}', QStringLiteral("}}"));
        parts << QStringLiteral("DRIVER={%1}").arg(driver);
        if (server)
            parts << QStringLiteral("SERVER=") + odbcValue(server->value);
        if (database)
            parts << QStringLiteral("DATABASE=") + odbcValue(database->value);
        ConnectionSpec spec;
        if (trusted) {
            parts << QStringLiteral("Trusted_Connection=yes");
        } else {
            if (uid) {
                parts << QStringLiteral("UID=") + odbcValue(uid->value);
                spec.userName = uid->value;
            }
            if (pwd) {
                parts << QStringLiteral("PWD=") + odbcValue(pwd->value);
                spec.password = pwd->value;
            }
        }
        spec.driver = QStringLiteral("QODBC");
        spec.databaseName = parts.join(u';');
        spec.displayText = maskPassword(text);
        return spec;
    }

    return sqliteSpec(text);
}

QString driverConnectOptions(const ConnectionSpec &spec, const DatabaseTimeouts &t)
{
    QStringList options;
    if (spec.driver == QLatin1String("QSQLITE")) {
        if (!spec.connectOptions.isEmpty())
            options << spec.connectOptions;
        options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qMax(0, t.busyMs));
    } else if (spec.driver == QLatin1String("QODBC")) {
        if (!spec.connectOptions.isEmpty())
            options << spec.connectOptions;
        if (t.loginS > 0)
            options << QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(t.loginS);
    } else if (spec.driver == kPsql) {
        // Server settings go in libpq's one "options" value: ours first, then
        // the string's own, so that the string's win (the server takes the
        // last -c of a name). The plan cache keeps PostgreSQL's default: the
        // point lookups reuse their plan, the lists are planned per call
        // (platform::Plan).
        QString server;
        if (t.queryS > 0)
            server = QStringLiteral("-c statement_timeout=%1").arg(qint64(t.queryS) * 1000);
        for (const QString &o : spec.connectOptions.split(u';', Qt::SkipEmptyParts)) {
            if (o.startsWith(QLatin1String("options=")))
                server += (server.isEmpty() ? QString() : QStringLiteral(" ")) + libpqUnquoted(o.mid(8));
            else
                options << o;
        }
        if (!server.isEmpty())
            options << QStringLiteral("options=") + libpqValue(server);
        // The string's own settings win.
        if (t.loginS > 0 && !hasOption(spec.connectOptions, "connect_timeout"))
            options << QStringLiteral("connect_timeout=%1").arg(t.loginS);
    } else if (!spec.connectOptions.isEmpty()) {
        options << spec.connectOptions;
    }
    return options.join(u';');
}

} // namespace platform
