// Demo host: loads the module at run time, as the point-of-sale host does,
// and opens the delivery-address screen for a consumer of the configured
// database, or runs one of its query functions.
//
//   zebhost [--module PATH] [--host-dir DIR] [--customer C] [--consumer C] [--order N]
//   zebhost [--module PATH] [--host-dir DIR] --query FUNCTION ARG...
//
// Screen mode prints {"result": TEXT, "record": PACKET-OR-null} on stdout.
// Exit codes: 0 done, 1 usage, 2 failure (message on stderr), 3 non-zero status.
// Host folder (settings and Dados/Cadastros): --host-dir or ZEB_HOST_DIR, else
// bin/ of a build tree, else the per-user data folder (~/.local/share/zeb00400)
// or, on Windows, the program's own folder.
#include "hostlib/display.h"
#include "hostlib/geral.h"
#include "platform/connection.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/packet.h"
#include "platform/packetjson.h"
#include "platform/query.h"
#include "platform/supportlog.h"
#include "zeb00400/zeb00400.h"
#include "zeb00400/zeb00400_qt.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLibrary>
#include <QScreen>
#include <QStandardPaths>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace {

using platform::FieldDef;
using platform::FieldType;

struct Options {
    QString module;
    QString hostDir;
    QString customer = QStringLiteral("1");
    QString consumer = QStringLiteral("1");
    QString order = QStringLiteral("1");
    QStringList query; // function and arguments
    bool help = false;
};

constexpr char kUsage[] = "usage: zebhost [--module PATH] [--host-dir DIR] [--customer C] [--consumer C] [--order N]\n"
                          "       zebhost [--module PATH] [--host-dir DIR] --query FUNCTION ARG...\n"
                          "       zebhost --help\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 1;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs("\nOpens the delivery-address screen for a consumer of the configured database\n"
               "(--customer, --consumer and --order default to 1) and prints\n"
               "{\"result\": ..., \"record\": ...} when it closes. --query runs one query\n"
               "function instead and prints its packet as JSON (no display needed):\n"
               "  zebhost --query getPais \"\" T\n"
               "  zebhost --query getMunicipio \"\" MG 0055 T\n"
               "--module loads another build of the module; --host-dir (or ZEB_HOST_DIR) names\n"
               "the folder of zebhost.ini, PARAMETROSQEL.CDS, Dados/Cadastros and zeb00400.log.\n"
               "Exit codes: 0 done, 1 usage, 2 failure, 3 non-zero status.\n",
               stdout);
    return 0;
}

void printError(const QString &text)
{
    std::fprintf(stderr, "zebhost: %s\n", text.toUtf8().constData());
}

void printOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<Options> parse(const QStringList &args)
{
    Options o;
    const std::pair<const char *, QString Options::*> valued[] = {
        {"--module", &Options::module},     {"--host-dir", &Options::hostDir}, {"--customer", &Options::customer},
        {"--consumer", &Options::consumer}, {"--order", &Options::order},
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            o.help = true;
            return o;
        }
        if (args[i] == QLatin1String("--query")) {
            o.query = args.mid(i + 1);
            if (o.query.isEmpty())
                return std::nullopt;
            return o;
        }
        bool known = false;
        for (const auto &[name, member] : valued) {
            if (args[i] == QLatin1String(name)) {
                if (i + 1 >= args.size())
                    return std::nullopt;
                o.*member = args[++i];
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
    }
    return o;
}

// ---- Query mode ------------------------------------------------------------

template <typename Fn>
Fn as(QFunctionPointer p)
{
    return reinterpret_cast<Fn>(p);
}

// Through the module's plain C interface and its table of the query functions.
int runQuery(QLibrary &module, const QStringList &query)
{
    const auto functions = as<zeb_query_functions_fn>(module.resolve("zeb_query_functions"));
    const auto connect = as<zeb_connect_fn>(module.resolve("zeb_connect"));
    const auto call = as<zeb_query_fn>(module.resolve("zeb_query"));
    const auto toJson = as<zeb_packet_to_json_fn>(module.resolve("zeb_packet_to_json"));
    const auto release = as<zeb_free_fn>(module.resolve("zeb_free"));
    if (!functions || !connect || !call || !toJson || !release) {
        printError(QStringLiteral("the module lacks its C interface: %1").arg(module.errorString()));
        return 2;
    }
    size_t count = 0;
    const zeb_query_function *table = functions(&count);
    const zeb_query_function *fn = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (query[0] == QLatin1String(table[i].name))
            fn = &table[i];
    if (!fn || size_t(query.size() - 1) != fn->nargs)
        return usage();

    // Prints and releases a text of the module.
    const auto fail = [&](char *text, int rc) {
        printError(QString::fromUtf8(text ? text : ""));
        release(text);
        return rc;
    };
    char *error = nullptr;
    if (connect(&error) != 0)
        return fail(error, 2);
    std::vector<QByteArray> utf8;
    std::vector<const char *> values;
    for (qsizetype i = 1; i < query.size(); ++i)
        utf8.push_back(query[i].toUtf8());
    for (const QByteArray &a : utf8)
        values.push_back(a.constData());
    zeb_buffer packet{};
    if (const int rc = call(fn->name, values.data(), values.size(), &packet, &error); rc != 0)
        return fail(error, rc == 1 ? 2 : 3);
    char *json = nullptr;
    const int converted = toJson(packet.data, packet.size, &json, &error);
    release(packet.data);
    if (converted != 0)
        return fail(error, 2);
    printOut(QByteArray(json));
    release(json);
    return 0;
}

// ---- Screen mode -------------------------------------------------------------

struct Consumer {
    QString name;
    QByteArray location; // CDPAIS, NMPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO
};

// The host's own connection: the consumer's name and location, as the
// point-of-sale host has them when it calls the screen.
Consumer readConsumer(const QString &customer, const QString &consumer)
{
    platform::Connection connection(QStringLiteral("zebhost"));
    connection.setConnectionString(hostlib::_GetStringConexQel(QString()));
    connection.setSqlServerOdbcDriver(hostlib::sqlServerOdbcDriver());
    connection.setConnected(true);

    const QList<FieldDef> location = {
        {QStringLiteral("CDPAIS"), FieldType::String, 4},
        {QStringLiteral("NMPAIS"), FieldType::String, 30}, // as the PAIS table holds it
        {QStringLiteral("SGESTADO"), FieldType::String, 2},
        {QStringLiteral("CDMUNICIPIO"), FieldType::String, 4},
        {QStringLiteral("NMMUNICIPIO"), FieldType::String, 50},
    };
    QList<FieldDef> declared = location;
    declared.append({QStringLiteral("NMCONSUMIDOR"), FieldType::String, 60});

    platform::Query query(connection, QStringLiteral("adqConsumidor"),
                          QStringLiteral("SELECT C.CDPAIS AS \"CDPAIS\", P.NMPAIS AS \"NMPAIS\", C.SGESTADO AS \"SGESTADO\","
                                         " C.CDMUNICIPIO AS \"CDMUNICIPIO\", M.NMMUNICIPIO AS \"NMMUNICIPIO\","
                                         " C.NMCONSUMIDOR AS \"NMCONSUMIDOR\""
                                         " FROM CONSUMIDOR C"
                                         " LEFT JOIN PAIS P ON P.CDPAIS = C.CDPAIS"
                                         " LEFT JOIN MUNICIPIO M ON M.CDPAIS = C.CDPAIS AND M.SGESTADO = C.SGESTADO"
                                         " AND M.CDMUNICIPIO = C.CDMUNICIPIO"
                                         " WHERE C.CDCLIENTE = :P_CDCLIENTE AND C.CDCONSUMIDOR = :P_CDCONSUMIDOR"),
                          declared);
    query.setParam(QStringLiteral("P_CDCLIENTE"), customer);
    query.setParam(QStringLiteral("P_CDCONSUMIDOR"), consumer);
    query.open();
    platform::DataSetProvider provider(query);
    const platform::PacketContent content = platform::decodePacket(provider.data());
    query.close();
    if (content.rows.isEmpty())
        throw platform::Exception(
            QStringLiteral("consumer %1 of customer %2 is not in the database").arg(consumer, customer));

    const platform::Row &row = content.rows.first();
    return {row.value(5).toString(), platform::encodePacket(location, {row.mid(0, 5)})};
}

int runScreen(QLibrary &module, const Options &o)
{
    auto entry = as<CriaTelaZeb00400Fn>(module.resolve("CriaTelaZeb00400"));
    if (!entry) {
        printError(QStringLiteral("the module lacks CriaTelaZeb00400: %1").arg(module.errorString()));
        return 2;
    }
    const Consumer consumer = readConsumer(o.customer, o.consumer);
    const QVariantList params = {o.customer, o.consumer, consumer.name, o.order, QVariant(consumer.location)};
    QVariant oleRetorno = QVariantList{QVariant()};

    const QString result = entry(params, oleRetorno);

    const QVariant record = oleRetorno.toList().value(0);
    QByteArray out = "{\"result\":" + QJsonDocument(QJsonArray{result}).toJson(QJsonDocument::Compact).mid(1);
    out.chop(1);
    out += ",\n\"record\":";
    out += platform::isPacket(record) ? platform::packetToJson(platform::decodePacket(record.toByteArray()))
                                      : QByteArray("null");
    out += "}\n";
    printOut(out);
    return 0;
}

// ---- Host folder -------------------------------------------------------------

#ifdef Q_OS_WIN
// A Windows counter keeps the host's settings and data beside its program, as
// the point-of-sale host does; the module is zeb00400.dll beside it too.
constexpr bool kPerUserHostFolder = false;
constexpr char kShareFromPrograms[] = "/share/zeb00400";
constexpr char kModuleFromPrograms[] = "zeb00400.dll";
#else
constexpr bool kPerUserHostFolder = true;
constexpr char kShareFromPrograms[] = "/../share/zeb00400";
constexpr char kModuleFromPrograms[] = "../lib/libzeb00400.so";
constexpr char kInstalledModuleFromPrograms[] = ZEB_MODULE_FROM_PROGRAMS;
#endif

// A build tree keeps its CMake cache beside bin/, which an installed prefix
// never has.
bool runsFromBuildTree(const QString &exeDir)
{
    return QFileInfo(exeDir).isWritable() && QFileInfo::exists(exeDir + QStringLiteral("/../CMakeCache.txt"));
}

// The host folder holds the settings files and Dados/Cadastros. ZEB_HOST_DIR
// (or --host-dir) wins; a build tree uses its bin/; an installed host uses a
// per-user data folder on Linux, since its prefix may be read-only or shared,
// and its own folder on Windows. ZEB_HOST_DIR is then set for the process, so
// the module and hostlib see the same folder.
void setUpHostFolder()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("ZEB_HOST_DIR") && !runsFromBuildTree(exeDir)) {
        QString folder = exeDir;
        if (kPerUserHostFolder) {
            const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (base.isEmpty())
                throw platform::Exception(QStringLiteral("no per-user data folder for the host folder"));
            folder = base + QStringLiteral("/zeb00400");
        }
        qputenv("ZEB_HOST_DIR", QFile::encodeName(folder));

        const QString ini = folder + QStringLiteral("/zebhost.ini");
        if (QDir().mkpath(folder) && !QFileInfo::exists(ini)) {
            const QString example = QDir::toNativeSeparators(QDir::cleanPath(
                exeDir + QLatin1String(kShareFromPrograms) + QStringLiteral("/PARAMETROSQEL.example.json")));
            // Written once: every setting commented out with its default value.
            const QByteArray text = hostlib::settingsTemplate().arg(example).toUtf8();
            try {
                platform::writeFileWhole(ini, text);
            } catch (const platform::Exception &e) {
                printError(e.message());
            }
        }
    }

    // The screen writes its country/state cache under the host folder.
    const QString cacheDir = hostlib::hostPath(QStringLiteral("Dados/Cadastros"));
    if (!QDir().mkpath(cacheDir))
        printError(QStringLiteral("cannot create %1").arg(cacheDir));
}

// [Display] ScaleFactor goes into QT_SCALE_FACTOR, which Qt reads when the GUI
// application is created. "auto" measures the screen with a short-lived
// application first. A QT_SCALE_FACTOR already in the environment wins. A bad
// value is reported and the screen opens unscaled.
void applyScaleFactor(int &argc, char **argv)
{
    const QString setting = hostlib::hostSettings().text("Display/ScaleFactor");
    if (setting.trimmed().isEmpty() || qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return;
    try {
        QSize screen;
        if (hostlib::scaleFactorIsAuto(setting)) {
            QGuiApplication probe(argc, argv);
            if (const QScreen *s = QGuiApplication::primaryScreen())
                screen = s->geometry().size();
        }
        // Unscaled (the default) leaves the environment as it was.
        if (const std::optional<double> factor = hostlib::scaleFactorFor(setting, screen); factor && *factor != 1.0)
            qputenv("QT_SCALE_FACTOR", QByteArray::number(*factor));
    } catch (const platform::Exception &e) {
        platform::logInfo("settings-error", {{"file", hostlib::hostPath(QStringLiteral("zebhost.ini"))},
                                             {"error", e.message()}});
        printError(e.message());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments and the host folder come first, without a display: --help and
    // the query mode need none, and the screen's scale must be known before
    // the GUI application exists.
    std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    const std::optional<Options> options = parse(app->arguments());
    if (!options)
        return usage();
    if (options->help)
        return help();
    if (!options->hostDir.isEmpty())
        qputenv("ZEB_HOST_DIR", QFile::encodeName(options->hostDir));

    try {
        setUpHostFolder();
        if (options->query.isEmpty()) {
            // A GUI application on a display that is set but dead ends the
            // process inside Qt: say so instead.
            if (const std::optional<QString> problem = hostlib::displayProblem()) {
                printError(QStringLiteral("no display to open the screen on: %1").arg(*problem));
                return 2;
            }
            app.reset();
            applyScaleFactor(argc, argv);
            app = std::make_unique<QApplication>(argc, argv);
        }

        QString modulePath = options->module;
        if (modulePath.isEmpty()) {
            const QString exeDir = QCoreApplication::applicationDirPath();
            const char *relative = kModuleFromPrograms;
#ifndef Q_OS_WIN
            if (!runsFromBuildTree(exeDir))
                relative = kInstalledModuleFromPrograms;
#endif
            modulePath = QDir(exeDir).filePath(QLatin1String(relative));
        }
        QLibrary module(QDir::cleanPath(modulePath));
        if (!module.load()) {
            printError(QStringLiteral("cannot load %1: %2").arg(modulePath, module.errorString()));
            return 2;
        }
        return options->query.isEmpty() ? runScreen(module, *options) : runQuery(module, options->query);
    } catch (const platform::Exception &e) {
        printError(e.message());
    } catch (const std::exception &e) {
        printError(QString::fromLocal8Bit(e.what()));
    }
    return 2;
}
