#include "dataservice/queryfunctions.h"

#include "dataservice/consumerrow.h"
#include "dataservice/lookupbound.h"
#include "dataservice/rdmendentrega.h"
#include "dataservice/streetceps.h"
#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

using Param = std::pair<const char *, const QString &>;

constexpr platform::Query TrdmEndEntrega::*kQueries[] = {
    &TrdmEndEntrega::adqPais,      &TrdmEndEntrega::adqEstado,  &TrdmEndEntrega::adqMunicipio,
    &TrdmEndEntrega::adqBairro,    &TrdmEndEntrega::adqEndCons, &TrdmEndEntrega::adqInfCEP,
    &TrdmEndEntrega::adqCepRua,    &TrdmEndEntrega::adqConsumidor,
};

// After a statement that failed because the connection is gone (server
// restarted, network cut, session killed): drop the connection and every
// query on it so the next call opens it again, with its before- and
// after-connect events. Any other error (missing table, bad statement, an
// expired bound) leaves it open.
void dropLostConnection(TrdmEndEntrega &dm) noexcept
{
    for (platform::Query TrdmEndEntrega::*q : kQueries)
        (dm.*q).close();
    dm.adcEndEntrega.markLost();
}

// Support log line of a failed call: the function, its arguments by name,
// the failure text and, for a database error, what it meant.
void logFailure(const char *method, std::initializer_list<Param> params, const QString &failure,
                const char *kind = nullptr) noexcept
{
    try {
        QStringList args;
        for (const Param &p : params)
            args << QString::fromLatin1(p.first) + u'=' + p.second;
        if (kind)
            platform::logInfo("query-failed", {{"method", QString::fromLatin1(method)},
                                               {"args", args.join(QStringLiteral(", "))},
                                               {"error", failure},
                                               {"kind", QString::fromLatin1(kind)}});
        else
            platform::logInfo("query-failed", {{"method", QString::fromLatin1(method)},
                                               {"args", args.join(QStringLiteral(", "))},
                                               {"error", failure}});
    } catch (...) {
        platform::logUnwritable("query-failed");
    }
}

// An argument holding NUL equals no stored value, on every driver as on
// SQLite (drivers that take C strings would cut it: "1\0" would find
// consumer 1). Decided before binding: such an argument is bound empty, and
// the answer has no rows unless the argument did not matter, that is the own
// code of a lookup whose switch is "T". A switch holding NUL is not "T".
// Returns whether rows may match; bound receives the values to bind.
bool argumentsCanMatch(std::initializer_list<Param> params, QStringList &bound)
{
    bound.clear();
    for (const Param &p : params)
        bound << p.second;
    const bool hasSwitch = params.size() > 0 && qstrcmp((params.end() - 1)->first, "P_TODOS") == 0;
    const bool allRows = hasSwitch && bound.last() == QLatin1String("T");
    bool canMatch = true;
    for (qsizetype i = 0; i < bound.size(); ++i) {
        if (!bound[i].contains(QChar(0)))
            continue;
        bound[i].clear();
        const bool isSwitch = hasSwitch && i == bound.size() - 1;
        const bool ownCodeOfAllRows = allRows && i == 0;
        if (!isSwitch && !ownCodeOfAllRows)
            canMatch = false;
    }
    return canMatch;
}

// Who opens the query: runQuery, or `take` itself.
enum class Opens { First, InTake };

// The steps every query shares: reconnect when needed, close, bind by name,
// open, then `take` reads the answer into Result. Errors become failure texts
// (status 0); anything outside std::exception gives an empty Result and 1.
int32_t runQuery(const char *method, platform::Query TrdmEndEntrega::*query, std::initializer_list<Param> params,
                 QVariant &Result, const std::function<QVariant(TrdmEndEntrega &, bool canMatch)> &take,
                 Opens opens = Opens::First) noexcept
{
    try {
        QElapsedTimer timer;
        timer.start();
        Result = QVariant();
        if (!rdmEndEntrega) {
            Result = QStringLiteral("O módulo de dados não foi criado.");
            logFailure(method, params, Result.toString());
            return 0;
        }
        TrdmEndEntrega &dm = *rdmEndEntrega;
        // An unusable zebhost.ini is the answer, also over an open connection.
        hostlib::checkHostSettings();
        // A connection whose opening failed earlier is retried here (within
        // a postal-code lookup only when that cannot wait).
        dataservice::openConnection(dm.adcEndEntrega);
        const QDeadlineTimer *lookup = dataservice::LookupBound::current();
        dm.adcEndEntrega.setStatementDeadline(lookup ? std::optional(*lookup) : std::nullopt);
        platform::Query &q = dm.*query;
        q.close();
        QStringList values;
        const bool canMatch = argumentsCanMatch(params, values);
        qsizetype i = 0;
        for (const Param &p : params)
            q.setParam(QString::fromLatin1(p.first), values[i++]);
        if (opens == Opens::First)
            q.open();
        Result = take(dm, canMatch);
        platform::logDebug("query", {{"method", QString::fromLatin1(method)},
                                     {"ms", QString::number(timer.elapsed())}});
        return 0;
    } catch (const platform::DatabaseError &e) {
        Result = e.message();
        logFailure(method, params, e.message(), platform::DatabaseError::kindName(e.kind()));
        if (e.kind() == platform::DatabaseError::Kind::ConnectionLost && rdmEndEntrega
            && rdmEndEntrega->adcEndEntrega.connected())
            dropLostConnection(*rdmEndEntrega);
        return 0;
    } catch (...) {
        const std::optional<QString> text = platform::currentExceptionText();
        Result = text ? QVariant(*text) : QVariant();
        logFailure(method, params, text.value_or(QStringLiteral("unknown error, status 1")));
        return text ? 0 : 1;
    }
}

// A query function: the provider's packet.
int32_t runQuery(const char *method, platform::Query TrdmEndEntrega::*query,
                 platform::DataSetProvider TrdmEndEntrega::*provider, std::initializer_list<Param> params,
                 QVariant &Result) noexcept
{
    return runQuery(method, query, params, Result,
                    [provider](TrdmEndEntrega &dm, bool canMatch) { return QVariant((dm.*provider).data(canMatch)); });
}

// The form in which the street search compares names, as the postal-code
// lookup's name match does: no accents, single blanks, letter case folded.
QString foldName(const QString &name)
{
    return hostlib::Consiste::RemoveAcentos(name).simplified().toCaseFolded();
}

} // namespace

extern "C" {

int32_t getPais(const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result)
{
    return runQuery("getPais", &TrdmEndEntrega::adqPais, &TrdmEndEntrega::dspPais,
                    {{"P_CDPAIS", P_CDPAIS}, {"P_TODOS", P_TODOS}}, Result);
}

int32_t getEstado(const QString &P_SGESTADO, const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result)
{
    return runQuery("getEstado", &TrdmEndEntrega::adqEstado, &TrdmEndEntrega::dspEstado,
                    {{"P_SGESTADO", P_SGESTADO}, {"P_CDPAIS", P_CDPAIS}, {"P_TODOS", P_TODOS}}, Result);
}

int32_t getMunicipio(const QString &P_CDMUNICIPIO, const QString &P_SGESTADO, const QString &P_CDPAIS,
                     const QString &P_TODOS, QVariant &Result)
{
    return runQuery("getMunicipio", &TrdmEndEntrega::adqMunicipio, &TrdmEndEntrega::dspMunicipio,
                    {{"P_CDMUNICIPIO", P_CDMUNICIPIO}, {"P_SGESTADO", P_SGESTADO}, {"P_CDPAIS", P_CDPAIS},
                     {"P_TODOS", P_TODOS}},
                    Result);
}

int32_t getBairro(const QString &P_CDBAIRRO, const QString &P_CDMUNICIPIO, const QString &P_SGESTADO,
                  const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result)
{
    return runQuery("getBairro", &TrdmEndEntrega::adqBairro, &TrdmEndEntrega::dspBairro,
                    {{"P_CDBAIRRO", P_CDBAIRRO}, {"P_CDMUNICIPIO", P_CDMUNICIPIO}, {"P_SGESTADO", P_SGESTADO},
                     {"P_CDPAIS", P_CDPAIS}, {"P_TODOS", P_TODOS}},
                    Result);
}

int32_t getEndCons(const QString &P_CDCLI, const QString &P_CDCONS, QVariant &Result)
{
    return runQuery("getEndCons", &TrdmEndEntrega::adqEndCons, &TrdmEndEntrega::dspEndCons,
                    {{"P_CDCLIENTE", P_CDCLI}, {"P_CDCONSUMIDOR", P_CDCONS}}, Result);
}

int32_t getInfCEP(const QString &P_CEP, QVariant &Result)
{
    return runQuery("getInfCEP", &TrdmEndEntrega::adqInfCEP, &TrdmEndEntrega::dspInfCEP, {{"P_CEP", P_CEP}}, Result);
}

} // extern "C"

namespace dataservice {

int32_t infCepRow(const QString &cep, const QStringList &columns, QVariant &Result)
{
    return runQuery(
        "getInfCEP", &TrdmEndEntrega::adqInfCEP, {{"P_CEP", cep}}, Result,
        [&columns](TrdmEndEntrega &dm, bool canMatch) {
            // Opened also when no row can match, as every query is: a failing database says so.
            if (!canMatch) {
                dm.adqInfCEP.open();
                return QVariant(QVariantList());
            }
            return QVariant(dm.adqInfCEP.openFirstRow(columns).value_or(QVariantList()));
        },
        Opens::InTake);
}

StreetCeps streetCeps(const QString &sgEstado, const QString &cdMunicipio, const QString &street)
{
    StreetCeps found;
    QStringList words;
    for (const QString &w : foldName(street).split(u' ', Qt::SkipEmptyParts)) {
        QString letters = w;
        letters.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
        if (!letters.isEmpty())
            words << letters;
    }
    if (words.isEmpty())
        return found;
    QVariant result;
    const int32_t status = runQuery(
        "streetCeps", &TrdmEndEntrega::adqCepRua, {{"P_SGESTADO", sgEstado}, {"P_CDMUNICIPIO", cdMunicipio}}, result,
        [&](TrdmEndEntrega &dm, bool canMatch) {
            QSqlQuery &q = dm.adqCepRua.sqlQuery();
            while (canMatch && found.rows.size() < MaxStreetCeps && q.next()) {
                const QString logradouro = q.value(1).toString();
                const QString key = foldName(logradouro);
                bool all = true;
                for (const QString &w : words)
                    all = all && key.contains(w);
                if (all)
                    found.rows.append({q.value(0).toString().trimmed(), logradouro, q.value(2).toString()});
            }
            dm.adqCepRua.close(); // the rest of the municipality is not read
            return QVariant();
        });
    if (status != 0)
        found.failure = QStringLiteral("Erro desconhecido na busca de CEP por logradouro (status %1).").arg(status);
    else if (result.typeId() == QMetaType::QString)
        found.failure = result.toString();
    if (!found.failure.isEmpty())
        found.rows.clear();
    return found;
}

namespace {

// The rows of an open municipality statement, sorted by CEP.
void readMunicipality(QSqlQuery &q, StreetCeps &found, const std::atomic<bool> *stop)
{
    while (q.next()) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            found.failure = QStringLiteral("stopped");
            return;
        }
        found.rows.append({q.value(0).toString().trimmed(), q.value(1).toString(), q.value(2).toString()});
    }
    std::sort(found.rows.begin(), found.rows.end(),
              [](const StreetCepRow &a, const StreetCepRow &b) { return a.cep < b.cep; });
}

} // namespace

namespace {

// A statement of its own for each read: how the server should run it depends
// on the municipality's size (60,000 CEPs or 20), and one prepared for all
// values, which PostgreSQL plans once from its sixth run, kept a plan made
// for a small one (15 s for São Paulo city over ODBC). Throws.
void readMunicipalityOn(platform::Connection &connection, const QString &sgEstado, const QString &cdMunicipio,
                        StreetCeps &found, const std::atomic<bool> *stop)
{
    // Its rows are stepped here, not made into a packet.
    platform::Query q(connection, QStringLiteral("municipalityCeps"), QString::fromLatin1(kMunicipalityCepsSql), {},
                      platform::Plan::PerCall, platform::Rows::Driver);
    const bool canMatch = !sgEstado.contains(QChar(0)) && !cdMunicipio.contains(QChar(0));
    q.setParam(QStringLiteral("P_SGESTADO"), canMatch ? sgEstado : QString());
    q.setParam(QStringLiteral("P_CDMUNICIPIO"), canMatch ? cdMunicipio : QString());
    q.open();
    if (canMatch)
        readMunicipality(q.sqlQuery(), found, stop);
    q.close();
}

} // namespace

StreetCeps municipalityCeps(const QString &sgEstado, const QString &cdMunicipio)
{
    StreetCeps found;
    const std::initializer_list<Param> params{{"P_SGESTADO", sgEstado}, {"P_CDMUNICIPIO", cdMunicipio}};
    try {
        if (!rdmEndEntrega)
            throw platform::Exception(QStringLiteral("O módulo de dados não foi criado."));
        hostlib::checkHostSettings();
        // As the query functions: opened when closed, and bounded by a
        // lookup's deadline only inside one (else by the connection's own).
        platform::Connection &connection = rdmEndEntrega->adcEndEntrega;
        dataservice::openConnection(connection);
        const QDeadlineTimer *lookup = dataservice::LookupBound::current();
        connection.setStatementDeadline(lookup ? std::optional(*lookup) : std::nullopt);
        readMunicipalityOn(connection, sgEstado, cdMunicipio, found, nullptr);
    } catch (const platform::DatabaseError &e) {
        found.failure = e.message();
        logFailure("municipalityCeps", params, e.message(), platform::DatabaseError::kindName(e.kind()));
        if (e.kind() == platform::DatabaseError::Kind::ConnectionLost && rdmEndEntrega->adcEndEntrega.connected())
            dropLostConnection(*rdmEndEntrega);
    } catch (...) {
        found.failure = platform::currentExceptionText().value_or(
            QStringLiteral("Erro desconhecido ao ler os CEPs do município."));
        logFailure("municipalityCeps", params, found.failure);
    }
    if (!found.failure.isEmpty())
        found.rows.clear();
    return found;
}

StreetCeps municipalityCeps(platform::Connection &connection, const QString &sgEstado, const QString &cdMunicipio,
                            const std::atomic<bool> &stop)
{
    StreetCeps found;
    try {
        connection.setConnected(true);
        readMunicipalityOn(connection, sgEstado, cdMunicipio, found, &stop);
    } catch (...) {
        found.failure = platform::currentExceptionText().value_or(QStringLiteral("unknown error"));
    }
    if (!found.failure.isEmpty())
        found.rows.clear();
    return found;
}

ConsumerRowAnswer consumerRow(const QString &cdCli, const QString &cdCons)
{
    ConsumerRowAnswer found;
    QVariant result;
    const int32_t status = runQuery(
        "getConsumidor", &TrdmEndEntrega::adqConsumidor, {{"P_CDCLIENTE", cdCli}, {"P_CDCONSUMIDOR", cdCons}},
        result, [&](TrdmEndEntrega &dm, bool canMatch) {
            QSqlQuery &q = dm.adqConsumidor.sqlQuery();
            if (canMatch && q.next()) {
                const auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
                found.row = ConsumerRow{text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7)};
            }
            dm.adqConsumidor.close();
            return QVariant();
        });
    if (status != 0 || result.isValid()) {
        found.row.reset();
        found.failure = QueryFailure{QStringLiteral("getConsumidor"), status, result, QStringLiteral("getConsumidor"),
                                     cdCli + u'-' + cdCons};
    }
    return found;
}

} // namespace dataservice

namespace dataservice {

namespace {

constexpr const char *kPais[] = {"P_CDPAIS", "P_TODOS"};
constexpr const char *kEstado[] = {"P_SGESTADO", "P_CDPAIS", "P_TODOS"};
constexpr const char *kMunicipio[] = {"P_CDMUNICIPIO", "P_SGESTADO", "P_CDPAIS", "P_TODOS"};
constexpr const char *kBairro[] = {"P_CDBAIRRO", "P_CDMUNICIPIO", "P_SGESTADO", "P_CDPAIS", "P_TODOS"};
constexpr const char *kEndCons[] = {"P_CDCLI", "P_CDCONS"};
constexpr const char *kInfCEP[] = {"P_CEP"};

const QueryFunction kFunctions[] = {
    {"getPais", kPais, [](const QStringList &a, QVariant &r) { return getPais(a[0], a[1], r); }},
    {"getEstado", kEstado, [](const QStringList &a, QVariant &r) { return getEstado(a[0], a[1], a[2], r); }},
    {"getMunicipio", kMunicipio,
     [](const QStringList &a, QVariant &r) { return getMunicipio(a[0], a[1], a[2], a[3], r); }},
    {"getBairro", kBairro, [](const QStringList &a, QVariant &r) { return getBairro(a[0], a[1], a[2], a[3], a[4], r); }},
    {"getEndCons", kEndCons, [](const QStringList &a, QVariant &r) { return getEndCons(a[0], a[1], r); }},
    {"getInfCEP", kInfCEP, [](const QStringList &a, QVariant &r) { return getInfCEP(a[0], r); }},
};

} // namespace

std::span<const QueryFunction> queryFunctions()
{
    return kFunctions;
}

const QueryFunction *findQueryFunction(const char *name)
{
    if (!name)
        return nullptr;
    for (const QueryFunction &f : kFunctions)
        if (qstrcmp(name, f.name) == 0)
            return &f;
    return nullptr;
}

} // namespace dataservice
