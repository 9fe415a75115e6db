#include "dataservice/queryfunctions.h"

#include "dataservice/rdmendentrega.h"
#include "hostlib/geral.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QElapsedTimer>

#include <initializer_list>
#include <utility>

namespace {

using Param = std::pair<const char *, const QString &>;

constexpr platform::Query TrdmEndEntrega::*kQueries[] = {
    &TrdmEndEntrega::adqPais,      &TrdmEndEntrega::adqEstado,  &TrdmEndEntrega::adqMunicipio,
    &TrdmEndEntrega::adqBairro,    &TrdmEndEntrega::adqEndCons, &TrdmEndEntrega::adqInfCEP,
};

// After a failed statement: when the connection no longer answers (server
// restarted, network cut, session killed), drop it and every query on it so
// the next call opens it again, with its before- and after-connect events.
// An ordinary error (missing table, bad statement) leaves it open.
void dropLostConnection(TrdmEndEntrega &dm) noexcept
{
    try {
        if (dm.adcEndEntrega.probe())
            return;
        for (platform::Query TrdmEndEntrega::*q : kQueries)
            (dm.*q).close();
        dm.adcEndEntrega.markLost();
    } catch (...) {
        // Nothing more to do: the next call reconnects whenever connected() is false.
    }
}

// Support log line of a failed call: the function, its arguments by name and
// the failure text.
void logFailure(const char *method, std::initializer_list<Param> params, const QString &failure) noexcept
{
    try {
        QStringList args;
        for (const Param &p : params)
            args << QString::fromLatin1(p.first) + u'=' + p.second;
        platform::logInfo("query-failed", {{"method", QString::fromLatin1(method)},
                                           {"args", args.join(QStringLiteral(", "))},
                                           {"error", failure}});
    } catch (...) {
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

// The steps every query function shares: reconnect when needed, close, bind
// by name, open, hand back the provider's packet. Errors become failure texts
// (status 0); anything outside std::exception gives an empty Result and 1.
int32_t runQuery(const char *method, platform::Query TrdmEndEntrega::*query, platform::DataSetProvider TrdmEndEntrega::*provider,
                 std::initializer_list<Param> params, QVariant &Result) noexcept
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
        // A connection whose opening failed earlier is retried here.
        if (!dm.adcEndEntrega.connected())
            dm.adcEndEntrega.setConnected(true);
        platform::Query &q = dm.*query;
        q.close();
        QStringList values;
        const bool canMatch = argumentsCanMatch(params, values);
        qsizetype i = 0;
        for (const Param &p : params)
            q.setParam(QString::fromLatin1(p.first), values[i++]);
        q.open();
        Result = (dm.*provider).data(canMatch);
        platform::logDebug("query", {{"method", QString::fromLatin1(method)},
                                     {"ms", QString::number(timer.elapsed())}});
        return 0;
    } catch (...) {
        const std::optional<QString> text = platform::currentExceptionText();
        if (!text) {
            Result = QVariant();
            logFailure(method, params, QStringLiteral("unknown error, status 1"));
            return 1;
        }
        Result = *text;
        logFailure(method, params, *text);
        if (rdmEndEntrega)
            dropLostConnection(*rdmEndEntrega);
        return 0;
    }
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
