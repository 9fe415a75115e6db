// The plain C interface: the entry and the query functions for hosts that
// cannot build Qt types. Nothing thrown in here leaves a function.
#include "zeb00400/zeb00400.h"

#include "address/cepplace.h"
#include "dataservice/lookupbound.h"
#include "dataservice/queryanswer.h"
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "hostlib/display.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/packet.h"
#include "platform/packetjson.h"
#include "platform/clientdataset.h"
#include "platform/supportlog.h"
#include "postalcode/ceplookup.h"
#include "shell/entry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

const QString kInternalError = QStringLiteral("Erro interno do módulo ZEB00400.");
const QString kOtherThread =
    QStringLiteral("O módulo ZEB00400 foi chamado de outra thread; chame-o da thread da aplicação.");
// A host that took its application down: the web fetch's wait would never end.
const QString kNoApplication =
    QStringLiteral("O módulo ZEB00400 precisa de uma aplicação Qt ativa para consultar o CEP");

// What the generic "internal error" answer stands for, to the support log.
void logInternalError(const char *function) noexcept
{
    try {
        platform::logInfo("internal-error", {{"function", QString::fromLatin1(function)},
                                             {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
    } catch (...) {
        platform::logUnwritable("internal-error"); // the caller's answer still goes out
    }
}

QString text(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// No CEP as a host writes it is longer; more is not read at all.
constexpr size_t kMaxCepBytes = 64;
// At most this much of the caller's text is quoted back in an error.
constexpr qsizetype kQuotedChars = 40;

// The start of the caller's text for an error message, control characters
// written as \xNN and invisible or direction marks as \uNNNN, "..." where it
// was cut.
QString quoted(const char *s)
{
    if (!s)
        return {};
    const size_t bytes = strnlen(s, size_t(kQuotedChars) * 4 + 1);
    QString t = QString::fromUtf8(s, qsizetype(bytes));
    bool cut = bytes > size_t(kQuotedChars) * 4;
    if (t.size() > kQuotedChars) {
        t.truncate(t.at(kQuotedChars - 1).isHighSurrogate() ? kQuotedChars - 1 : kQuotedChars);
        cut = true;
    }
    QString out;
    for (const QChar c : std::as_const(t)) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (cep::hasUnusableCharacters(QStringView(&c, 1))) // a direction mark would reorder the message
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return cut ? out + QStringLiteral("...") : out;
}

// malloc'd, so that zeb_free releases it from any host language.
void setText(char **out, const QByteArray &utf8) noexcept
{
    if (!out)
        return;
    *out = static_cast<char *>(std::malloc(size_t(utf8.size()) + 1));
    if (*out)
        std::memcpy(*out, utf8.constData(), size_t(utf8.size()) + 1);
}

void setText(char **out, const QString &value) noexcept
{
    try {
        setText(out, value.toUtf8());
    } catch (...) {
        logInternalError("setText"); // the caller gets no text
        if (out)
            *out = nullptr;
    }
}

void setBuffer(zeb_buffer *out, const QByteArray &bytes) noexcept
{
    if (!out || bytes.isEmpty())
        return;
    out->data = static_cast<unsigned char *>(std::malloc(size_t(bytes.size())));
    if (out->data) {
        std::memcpy(out->data, bytes.constData(), size_t(bytes.size()));
        out->size = size_t(bytes.size());
    }
}

void clearBuffer(zeb_buffer *out)
{
    if (out) {
        out->data = nullptr;
        out->size = 0;
    }
}

// Kept for the life of the process: Qt holds on to argc and argv.
int g_argc = 1;
char g_arg0[] = "zeb00400";
char *g_argv[] = {g_arg0, nullptr};

// The thread the module belongs to, decided once under the lock by the first
// call: the thread of the process's application, or the calling thread, on
// which the module then creates one. Every call from any other thread, before
// or after the application exists, is refused: the data module's connection
// and the screen may only be used there.
std::mutex g_ownerMutex;
QThread *g_owner = nullptr;
QCoreApplication *g_ownApp = nullptr;
std::optional<QString> g_displayProblem; // why g_ownApp has no windows

QString noDisplay(const QString &why)
{
    return QStringLiteral("Não há tela disponível para abrir o formulário (%1).").arg(why);
}

// Makes sure the calling thread may use the module; the reason when not. A
// process with no application gets a QApplication when a display can really
// be opened, else a QCoreApplication, which serves the connection and the
// queries (creating a QApplication on a dead display ends the process).
std::optional<QString> useModule(bool screen)
{
    QCoreApplication *app = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_ownerMutex);
        if (!g_owner) {
            if (!QCoreApplication::instance()) {
                g_displayProblem = hostlib::displayProblem();
                if (g_displayProblem)
                    g_ownApp = new QCoreApplication(g_argc, g_argv);
                else
                    g_ownApp = new QApplication(g_argc, g_argv);
            }
            g_owner = QCoreApplication::instance()->thread();
        }
        if (QThread::currentThread() != g_owner)
            return kOtherThread;
        app = QCoreApplication::instance();
    }
    if (screen && !qobject_cast<QApplication *>(app)) {
        if (app && app == g_ownApp)
            return noDisplay(g_displayProblem.value_or(QStringLiteral("o processo não tem tela")));
        return QStringLiteral("O processo tem uma aplicação sem janelas (QCoreApplication); a tela precisa de uma "
                              "QApplication.");
    }
    return std::nullopt;
}

// An empty consumer location: the fields the form reads, no row.
QByteArray emptyLocation()
{
    using platform::FieldType;
    return platform::encodePacket({{QStringLiteral("CDPAIS"), FieldType::String, 4},
                                   {QStringLiteral("NMPAIS"), FieldType::String, dataservice::kNmPaisSize},
                                   {QStringLiteral("SGESTADO"), FieldType::String, 2},
                                   {QStringLiteral("CDMUNICIPIO"), FieldType::String, 4},
                                   {QStringLiteral("NMMUNICIPIO"), FieldType::String, 50}},
                                  {});
}

// The table zeb_query_functions hands out, made once from the query
// functions' own table.
const std::vector<zeb_query_function> &publicQueryFunctions()
{
    static const std::vector<zeb_query_function> table = [] {
        std::vector<zeb_query_function> out;
        for (const dataservice::QueryFunction &f : dataservice::queryFunctions())
            out.push_back({f.name, f.arguments.size(), f.arguments.data()});
        out.push_back({nullptr, 0, nullptr});
        return out;
    }();
    return table;
}

// The CEP as a host may write it ("01311-000", "01311.000"): its digits.
QString cepDigitsOf(const QString &text)
{
    QString digits = text.trimmed();
    digits.remove(u'-');
    digits.remove(u'.');
    digits.remove(u' ');
    return digits;
}

struct CodeAndName {
    QString code, name;
};

CodeAndName codeAndName(const QString &code, const QString &name)
{
    return {code, name};
}

// The state: its code is the UF; its name the ESTADO table's, else the UF
// as given (no such state, or no database to ask).
CodeAndName stateOf(const QString &cdPais, const QString &sgEstado)
{
    const QString uf = sgEstado.trimmed().toUpper();
    if (!uf.isEmpty()) {
        address::StateName state;
        if (!address::stateName(cdPais, uf, state) && !state.code.isEmpty())
            return codeAndName(state.code, state.name);
    }
    return codeAndName(uf, sgEstado);
}

// What Enter on the CEP field does, without the form: the CEP table, the
// caches and the services, the names made into the restaurant's codes. A
// table that cannot be asked (the database gone) does not stop it.
// The answer's JSON, or the reason nothing answered.
std::pair<bool, QByteArray> cepLookup(const QString &digits)
{
    QElapsedTimer clock;
    clock.start();
    postalcode::CepLookup &lookup = postalcode::CepLookup::forHost();
    // One deadline for the table, the services and the names, whatever the
    // database does; it starts after the process's first login, the one
    // wait the lookup cannot bound.
    std::optional<dataservice::LookupBound> bound;
    bound.emplace(QDeadlineTimer(lookup.settings().fetch.timeoutMs));
    // The database may be gone: the caches and the services still answer.
    try {
        connectDataModule();
    } catch (const platform::DatabaseError &e) {
        platform::logInfo("cep-table-unavailable", {{"cep", digits}, {"error", e.message()}});
    }
    bound.reset();
    bound.emplace(QDeadlineTimer(lookup.settings().fetch.timeoutMs));
    cep::Lookup result = lookup.fromTable(digits);
    cep::Place place = result.place;
    QString status;
    if (result.outcome != cep::Outcome::Found) {
        if (result.tableFailure)
            platform::logInfo("cep-table-failed",
                              {{"cep", digits}, {"error", result.tableFailure->answer.toString()}});
        result = lookup.fromWeb(digits);
        if (result.outcome == cep::Outcome::Found) {
            platform::ClientDataSet municipios, bairros;
            const address::Resolved resolved = address::resolveAnswer(result.address, cep::Place{}, {municipios, bairros});
            place = resolved.place;
            status = address::missingBairroStatus(result.address, place);
            if (resolved.failure)
                platform::logInfo("cep-names-failed",
                                  {{"cep", digits}, {"error", resolved.failure->answer.toString()}});
            // Names the restaurant's tables lack, or that could not be
            // matched, keep the answer's spelling; so does the street.
            if (place.cdMunicipio.isEmpty())
                place.nmMunicipio = result.address.localidade;
            if (place.cdBairro.isEmpty())
                place.nmBairro = result.address.bairro;
            if (resolved.failure && !result.address.logradouro.trimmed().isEmpty())
                place.logradouro = result.address.logradouro;
        }
    }
    if (status.isEmpty())
        status = cep::statusText(result);
    const QString source = cep::sourceName(result);
    if (!result.cacheProblem.isEmpty())
        platform::logInfo("cache-file-error", {{"file", lookup.settings().cache.path}, {"error", result.cacheProblem}});
    platform::logInfo("cep", {{"cep", digits}, {"source", source}, {"outcome", cep::outcomeName(result.outcome)},
                              {"requests", QString::number(result.requests)}, {"ms", QString::number(clock.elapsed())},
                              {"caller", QStringLiteral("zeb_cep_lookup")}});
    if (result.outcome == cep::Outcome::Failed)
        return {false, status.toUtf8()};

    const bool found = result.outcome == cep::Outcome::Found;
    QString sourceKind = cep::sourceKindName(result.source);
    if (sourceKind.isEmpty())
        sourceKind = result.service;
    // Written as QJsonDocument writes it compact (keys in order), without
    // building the object: that cost a third of a lookup from the caches.
    const auto text = [](QByteArray &out, const char *key, const QString &value) {
        out += key;
        platform::appendJsonString(out, value);
    };
    const auto object = [&text](QByteArray &out, const char *key, const CodeAndName &value) {
        out += key;
        text(out, "{\"code\":", value.code);
        text(out, ",\"name\":", value.name);
        out += '}';
    };
    QByteArray json;
    json.reserve(512);
    text(json, "{\"cep\":", digits);
    json += found ? ",\"found\":true" : ",\"found\":false";
    object(json, ",\"municipality\":", codeAndName(place.cdMunicipio, found ? place.nmMunicipio : QString()));
    object(json, ",\"neighbourhood\":", codeAndName(place.cdBairro, found ? place.nmBairro : QString()));
    text(json, ",\"range\":", result.source == cep::Source::Table ? QString() : result.address.faixa);
    text(json, ",\"source\":", sourceKind);
    object(json, ",\"state\":", found ? stateOf(place.cdPais, place.sgEstado) : codeAndName({}, {}));
    text(json, ",\"status\":", status);
    text(json, ",\"street\":", found ? place.logradouro : QString());
    json += '}';
    return {true, json};
}

} // namespace

extern "C" {

int zeb_open_screen(const char *customer, const char *consumer, const char *consumer_name, const char *order,
                    const unsigned char *location, size_t location_size, char **result, zeb_buffer *address,
                    char **error)
{
    if (result)
        *result = nullptr;
    clearBuffer(address);
    if (error)
        *error = nullptr;
    try {
        if (const std::optional<QString> refusal = useModule(true)) {
            setText(error, *refusal);
            return 1;
        }
        if (location && location_size > size_t(platform::kMaxPacketBytes)) {
            setText(error, QStringLiteral("O pacote de localização do consumidor passa do limite de %1 bytes.")
                               .arg(platform::kMaxPacketBytes));
            return 1;
        }
        const QByteArray locationPacket =
            location ? QByteArray(reinterpret_cast<const char *>(location), qsizetype(location_size)) : emptyLocation();
        const QVariantList params = {text(customer), text(consumer), text(consumer_name), text(order),
                                     QVariant(locationPacket)};
        QVariant oleRetorno = QVariantList{QVariant()};
        QString stResult;
        QString reason;
        if (!shell::runEntry(params, oleRetorno, stResult, reason)) {
            setText(error, reason);
            return 1;
        }
        // "SAIR" hands over no address, even when a failed Confirm left the
        // result's fields (and no row) behind.
        const QVariant record = oleRetorno.toList().value(0);
        if (stResult != QLatin1String("SAIR") && platform::isPacket(record))
            setBuffer(address, record.toByteArray());
        setText(result, stResult);
        return 0;
    } catch (...) {
        logInternalError("zeb_open_screen");
        if (result) {
            std::free(*result);
            *result = nullptr;
        }
        if (address) {
            std::free(address->data);
            clearBuffer(address);
        }
        setText(error, kInternalError);
        return 1;
    }
}

int zeb_connect(char **error)
{
    if (error)
        *error = nullptr;
    try {
        if (const std::optional<QString> refusal = useModule(false)) {
            setText(error, *refusal);
            return 1;
        }
        QString erro;
        if (ConectaZeb00400(erro) != 0) {
            setText(error, erro);
            return 1;
        }
        return 0;
    } catch (...) {
        logInternalError("zeb_connect");
        setText(error, kInternalError);
        return 1;
    }
}

int zeb_query(const char *function, const char *const *args, size_t nargs, zeb_buffer *packet, char **failure)
{
    clearBuffer(packet);
    if (failure)
        *failure = nullptr;
    try {
        if (const std::optional<QString> refusal = useModule(false)) {
            setText(failure, *refusal);
            return 2;
        }
        const dataservice::QueryFunction *fn = dataservice::findQueryFunction(function);
        if (!fn) {
            setText(failure, QStringLiteral("Função de consulta desconhecida: \"%1\".").arg(text(function)));
            return 2;
        }
        if (nargs != fn->arguments.size() || (nargs > 0 && !args)) {
            QStringList names;
            for (const char *name : fn->arguments)
                names << QLatin1String(name);
            setText(failure, QStringLiteral("%1 recebe %2 argumento(s) (%3); recebeu %4.")
                                 .arg(QLatin1String(fn->name))
                                 .arg(fn->arguments.size())
                                 .arg(names.join(QStringLiteral(", ")))
                                 .arg(args ? nargs : 0));
            return 2;
        }
        QStringList values;
        for (size_t i = 0; i < nargs; ++i)
            values.append(text(args[i]));
        QVariant answer;
        if (const int32_t status = fn->call(values, answer); status != 0) {
            setText(failure, QStringLiteral("%1 terminou com o status %2.").arg(QLatin1String(fn->name)).arg(status));
            return 2;
        }
        if (!platform::isPacket(answer)) {
            setText(failure, answer.toString());
            return 1;
        }
        setBuffer(packet, answer.toByteArray());
        return 0;
    } catch (...) {
        logInternalError("zeb_query");
        setText(failure, kInternalError);
        return 2;
    }
}

int zeb_packet_to_json(const unsigned char *data, size_t size, char **json, char **error)
{
    if (json)
        *json = nullptr;
    if (error)
        *error = nullptr;
    try {
        if ((!data && size > 0) || size > size_t(platform::kMaxPacketBytes)) {
            setText(error, QStringLiteral("Pacote de dados inválido: sem dados ou com mais de %1 bytes.")
                               .arg(platform::kMaxPacketBytes));
            return 1;
        }
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
        setText(json, platform::packetToJson(platform::decodePacket(bytes)));
        return 0;
    } catch (...) {
        setText(error, platform::currentExceptionText().value_or(kInternalError));
    }
    return 1;
}

int zeb_cep_lookup(const char *cep, char **json, char **error)
{
    if (json)
        *json = nullptr;
    if (error)
        *error = nullptr;
    try {
        if (const std::optional<QString> refusal = useModule(false)) {
            setText(error, *refusal);
            return 1;
        }
        // The host's application is gone after the first call made it the
        // module's; another made in its place could clash with the host's next.
        if (!QCoreApplication::instance()) {
            platform::logInfo("cep-refused", {{"reason", QStringLiteral("no-application")}});
            setText(error, kNoApplication);
            return 1;
        }
        const bool tooLong = cep && strnlen(cep, kMaxCepBytes + 1) > kMaxCepBytes;
        const QString digits = tooLong ? QString() : cepDigitsOf(text(cep));
        if (!cep::isCepDigits(digits)) {
            setText(error, QStringLiteral("CEP inválido: \"%1\"; são 8 dígitos.").arg(quoted(cep)));
            return 1;
        }
        const auto [answered, bytes] = cepLookup(digits);
        if (!answered) {
            setText(error, bytes);
            return 1;
        }
        setText(json, bytes);
        return 0;
    } catch (...) {
        logInternalError("zeb_cep_lookup");
        if (json) {
            std::free(*json);
            *json = nullptr;
        }
        setText(error, platform::currentExceptionText().value_or(kInternalError));
        return 1;
    }
}

void zeb_free(void *p)
{
    std::free(p);
}

const char *zeb_version(void)
{
    return ZEB00400_VERSION;
}

const zeb_query_function *zeb_query_functions(size_t *count)
{
    try {
        const std::vector<zeb_query_function> &table = publicQueryFunctions();
        if (count)
            *count = table.size() - 1;
        return table.data();
    } catch (...) {
        logInternalError("zeb_query_functions");
        if (count)
            *count = 0;
        return nullptr;
    }
}

} // extern "C"
