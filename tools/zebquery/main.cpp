// Calls one query function on the configured connection and prints its
// packet as JSON, through the module's plain C interface as any host would:
//   zebquery [--host-dir DIR] FUNCTION ARG...
// Host folder: --host-dir or ZEB_HOST_DIR, else bin/ of a build tree, else
// the per-user folder of the installed zebhost (~/.local/share/zeb00400), or
// on Windows the program's own folder.
//   zebquery getMunicipio "" MG 0055 T
//   zebquery --help
// Exit codes: 0 packet printed, 1 usage, 2 failure text (on stderr),
// 3 non-zero status.
#include "zeb00400/zeb00400.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace {

// The module's own table of the query functions.
struct Functions {
    const zeb_query_function *table = nullptr;
    size_t count = 0;
    Functions() { table = zeb_query_functions(&count); }
    const zeb_query_function *find(const QString &name) const
    {
        for (size_t i = 0; i < count; ++i)
            if (name == QLatin1String(table[i].name))
                return &table[i];
        return nullptr;
    }
};

QString argumentNames(const zeb_query_function &f)
{
    QStringList names;
    for (size_t i = 0; i < f.nargs; ++i)
        names << QLatin1String(f.args[i]);
    return names.join(u' ');
}

void printUsage(FILE *to, const Functions &functions)
{
    std::fprintf(to, "usage: zebquery [--host-dir DIR] FUNCTION ARG...\n");
    for (size_t i = 0; i < functions.count; ++i)
        std::fprintf(to, "  %s %s\n", functions.table[i].name, argumentNames(functions.table[i]).toUtf8().constData());
    std::fprintf(to, "P_TODOS: T lists every row under the parent codes given (the row's own code\n"
                     "may be empty); anything else gives only the row whose code is given.\n"
                     "Arguments are taken as written: codes in their stored form (country 0055,\n"
                     "municipality 5030, neighbourhood 0000000002), \"\" for an empty one.\n"
                     "Example: zebquery getMunicipio \"\" MG 0055 T\n");
}

int usage(const Functions &functions)
{
    printUsage(stderr, functions);
    return 1;
}

// Prints and releases a text of the module.
void printError(char *text)
{
    std::fprintf(stderr, "%s\n", text ? text : "");
    zeb_free(text);
}

#ifndef Q_OS_WIN
// An installed zebquery shares the demo host's per-user host folder: its own
// folder is the prefix's bin/ (/usr/bin from the package), where the support
// log must not go. A build tree keeps its bin/ (CMakeCache.txt one level up).
void usePerUserHostFolder()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!qEnvironmentVariableIsEmpty("ZEB_HOST_DIR") || QFileInfo::exists(exeDir + QStringLiteral("/../CMakeCache.txt")))
        return;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return;
    const QString folder = base + QStringLiteral("/zeb00400");
    QDir().mkpath(folder);
    qputenv("ZEB_HOST_DIR", QFile::encodeName(folder));
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Functions functions;
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--host-dir")) {
        qputenv("ZEB_HOST_DIR", args[1].toLocal8Bit());
        args = args.mid(2);
    }
#ifndef Q_OS_WIN
    usePerUserHostFolder();
#endif
    if (args.isEmpty())
        return usage(functions);
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        printUsage(stdout, functions);
        return 0;
    }
    const zeb_query_function *fn = functions.find(args[0]);
    if (!fn) {
        std::fprintf(stderr, "zebquery: unknown function \"%s\"\n", args[0].toUtf8().constData());
        return usage(functions);
    }
    if (size_t(args.size() - 1) != fn->nargs) {
        std::fprintf(stderr, "zebquery: %s takes %d arguments (%s), %d given\n", fn->name, int(fn->nargs),
                     argumentNames(*fn).toUtf8().constData(), int(args.size() - 1));
        return usage(functions);
    }

    char *error = nullptr;
    if (zeb_connect(&error) != 0) {
        printError(error);
        return 2;
    }
    std::vector<QByteArray> utf8;
    std::vector<const char *> values;
    for (qsizetype i = 1; i < args.size(); ++i)
        utf8.push_back(args[i].toUtf8());
    for (const QByteArray &a : utf8)
        values.push_back(a.constData());
    zeb_buffer packet{};
    const int rc = zeb_query(fn->name, values.data(), values.size(), &packet, &error);
    if (rc != 0) {
        printError(error);
        return rc == 1 ? 2 : 3;
    }
    char *json = nullptr;
    const int converted = zeb_packet_to_json(packet.data, packet.size, &json, &error);
    zeb_free(packet.data);
    if (converted != 0) {
        printError(error);
        return 2;
    }
    std::fputs(json, stdout);
    zeb_free(json);
    return 0;
}
