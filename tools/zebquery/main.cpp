// Calls one query function on the configured connection and prints its
// packet as JSON:
//   zebquery [--host-dir DIR] FUNCTION ARG...
//   zebquery getMunicipio "" MG 0055 T
//   zebquery --help
// Exit codes: 0 packet printed, 1 usage, 2 failure text (on stderr),
// 3 non-zero status.
#include "platform/packet.h"
#include "platform/packetjson.h"
#include "zeb00400/zeb00400_qt.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <functional>

namespace {

struct Function {
    const char *name;
    const char *arguments;
    int arity;
    std::function<int32_t(const QStringList &, QVariant &)> call;
};

const Function kFunctions[] = {
    {"getPais", "P_CDPAIS P_TODOS", 2,
     [](const QStringList &a, QVariant &r) { return getPais(a[0], a[1], r); }},
    {"getEstado", "P_SGESTADO P_CDPAIS P_TODOS", 3,
     [](const QStringList &a, QVariant &r) { return getEstado(a[0], a[1], a[2], r); }},
    {"getMunicipio", "P_CDMUNICIPIO P_SGESTADO P_CDPAIS P_TODOS", 4,
     [](const QStringList &a, QVariant &r) { return getMunicipio(a[0], a[1], a[2], a[3], r); }},
    {"getBairro", "P_CDBAIRRO P_CDMUNICIPIO P_SGESTADO P_CDPAIS P_TODOS", 5,
     [](const QStringList &a, QVariant &r) { return getBairro(a[0], a[1], a[2], a[3], a[4], r); }},
    {"getEndCons", "P_CDCLI P_CDCONS", 2,
     [](const QStringList &a, QVariant &r) { return getEndCons(a[0], a[1], r); }},
    {"getInfCEP", "P_CEP", 1, [](const QStringList &a, QVariant &r) { return getInfCEP(a[0], r); }},
};

void printUsage(FILE *to)
{
    std::fprintf(to, "usage: zebquery [--host-dir DIR] FUNCTION ARG...\n");
    for (const Function &f : kFunctions)
        std::fprintf(to, "  %s %s\n", f.name, f.arguments);
    std::fprintf(to, "P_TODOS: T lists every row under the parent codes given (the row's own code\n"
                     "may be empty); anything else gives only the row whose code is given.\n"
                     "Arguments are taken as written: codes in their stored form (country 0055,\n"
                     "municipality 5030, neighbourhood 0000000002), \"\" for an empty one.\n"
                     "Example: zebquery getMunicipio \"\" MG 0055 T\n");
}

int usage()
{
    printUsage(stderr);
    return 1;
}
void printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--host-dir")) {
        qputenv("ZEB_HOST_DIR", args[1].toLocal8Bit());
        args = args.mid(2);
    }
    if (args.isEmpty())
        return usage();
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        printUsage(stdout);
        return 0;
    }
    const Function *fn = nullptr;
    for (const Function &f : kFunctions) {
        if (args[0] == QLatin1String(f.name))
            fn = &f;
    }
    if (!fn) {
        std::fprintf(stderr, "zebquery: unknown function \"%s\"\n", args[0].toUtf8().constData());
        return usage();
    }
    if (args.size() - 1 != fn->arity) {
        std::fprintf(stderr, "zebquery: %s takes %d arguments (%s), %d given\n", fn->name, fn->arity, fn->arguments,
                     int(args.size() - 1));
        return usage();
    }

    try {
        QString erro;
        if (ConectaZeb00400(erro) != 0) {
            printError(erro);
            return 2;
        }
        QVariant result;
        if (fn->call(args.mid(1), result) != 0) {
            printError(QStringLiteral("%1 failed with a non-zero status").arg(args[0]));
            return 3;
        }
        if (platform::isFailureText(result)) {
            printError(result.toString());
            return 2;
        }
        const QByteArray json = platform::packetToJson(platform::decodePacket(result.toByteArray()));
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
        return 2;
    }
    return 0;
}
