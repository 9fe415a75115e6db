// Postal-code lookup: the CEP table first, then the answer cache, then the
// web services.
#include "shell/frmendentrega.h"

#include "address/levels.h"
#include "dataservice/queryfunctions.h"
#include "hostlib/consiste.h"
#include "platform/supportlog.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepcache.h"
#include "postalcode/ceplookup.h"
#include "postalcode/cepwebfetch.h"
#include "shell/fieldtag.h"

#include <QElapsedTimer>
#include <QLabel>

using platform::ClientDataSet;

namespace {

// Columns of the CEP table's row and the fields they go to, in write order.
constexpr address::ColumnField kCepColumns[] = {
    {"CDPAIS", &TfrmEndEntrega::edtCodPais},       {"NMPAIS", &TfrmEndEntrega::bldNmPais},
    {"SGESTADO", &TfrmEndEntrega::edtEstado},      {"CDMUNICIPIO", &TfrmEndEntrega::edtCodMuni},
    {"NMMUNICIPIO", &TfrmEndEntrega::bldNmMuni},   {"CDBAIRRO", &TfrmEndEntrega::edtBairro},
    {"NMBAIRRO", &TfrmEndEntrega::bldNmBairro},    {"DSLOGCEP", &TfrmEndEntrega::edtEndereco},
};

// Moves to the first row whose name column matches `name` as people write
// it; false (and no row chosen) when none does.
bool locateByName(ClientDataSet &ds, const QString &nameColumn, const QString &name)
{
    // Both names are compared in the form cep::matchKey gives them; the searched one is folded
    // once, before the walk.
    const QString key = cep::matchKey(name);
    // On a match the dataset stays on that row, which the caller needs before it takes the row.
    // With duplicate names the first in the dataset's order wins.
    for (ds.first(); !ds.eof(); ds.next())
        if (cep::matchKey(ds.fieldByName(nameColumn).asString()) == key)
            return true;
    return false;
}

// For lookups that end without BuscaRespostaCEP: the address, service, request count and cache
// problem keep their defaults.
cep::Lookup lookupOf(cep::Source source, cep::Outcome outcome, qint64 elapsedMs)
{
    cep::Lookup lookup;
    lookup.source = source;
    lookup.outcome = outcome;
    lookup.elapsedMs = elapsedMs;
    return lookup;
}

// 1 to 7 digits: the operator has not finished typing.
bool isIncompleteCep(const QString &text)
{
    // Empty text and text of 8 or more characters are not "incomplete", so they bring no message:
    // "0131" passes, "01310-10" is refused here by its length.
    if (text.isEmpty() || text.size() >= 8)
        return false;
    // The range test admits ASCII digits only, unlike QChar::isDigit; "0131-1" fails at its
    // hyphen.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

QString cep::searchingText()
{
    return QStringLiteral("Buscando CEP...");
}

QString cep::statusText(const Lookup &lookup)
{
    // Tested before the outcome, because an incomplete CEP is passed on as Failed and would
    // otherwise read as a service that is down.
    if (lookup.source == Source::None)
        return QStringLiteral("CEP incompleto: são 8 dígitos");
    switch (lookup.outcome) {
    case Outcome::Found:
        return lookup.source == Source::Cache ? QStringLiteral("CEP encontrado (memória local)")
                                              : QStringLiteral("CEP encontrado");
    case Outcome::NotFound:
        return QStringLiteral("CEP não encontrado");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("Serviço de CEP indisponível");
}

// The common end of every new lookup: shows its text, keeps it for a repeated CEP, and logs it.
void TfrmEndEntrega::cepLookupDone(const cep::Lookup &lookup)
{
    const QString text = cep::statusText(lookup);
    // Only these two texts belong to the CEP in stlblCep. If CEP A went to the services, then B is
    // found in the table and A is entered again, A's own text must still be here to show.
    if (lookup.source == cep::Source::Service || lookup.source == cep::Source::Cache)
        stStatusCep = text;
    lblStatusCep->setText(text);

    // One support-log line per lookup: where the answer came from (a cached
    // answer names the service that gave it), what it was, how long it took.
    if (!lookup.cacheProblem.isEmpty())
        platform::logInfo("cache-file-error",
                          {{"file", CepCache::Settings::fromHost().path}, {"error", lookup.cacheProblem}});
    // An incomplete CEP is shown on the screen but gets no lookup line in the log.
    if (lookup.source == cep::Source::None)
        return;
    const char *outcome = lookup.outcome == cep::Outcome::Found      ? "found"
                          : lookup.outcome == cep::Outcome::NotFound ? "not-found"
                                                                     : "failed";
    QString source;
    switch (lookup.source) {
    case cep::Source::Table:
        source = QStringLiteral("table");
        break;
    case cep::Source::Cache:
        source = QStringLiteral("cache");
        break;
    default:
        // The plain word stands in when no service was recorded, for instance after an exception
        // before the fetch returned.
        source = lookup.service.isEmpty() ? QStringLiteral("service") : lookup.service;
        break;
    }
    if (lookup.source == cep::Source::Cache && !lookup.service.isEmpty())
        source += u'/' + lookup.service;
    const QString cepText = bldCep->Caption(), outcomeText = QString::fromLatin1(outcome),
                  ms = QString::number(lookup.elapsedMs);
    if (lookup.source == cep::Source::Service) // how many services were asked
        platform::logInfo("cep", {{"cep", cepText}, {"source", source}, {"outcome", outcomeText},
                                  {"requests", QString::number(lookup.requests)}, {"ms", ms}});
    else
        platform::logInfo("cep", {{"cep", cepText}, {"source", source}, {"outcome", outcomeText}, {"ms", ms}});
}

// Tries the table, then BuscaRespostaCEP, and writes the address from the country down to the
// street, since each level's list depends on the codes above it. An exception from the table part
// reaches the caller; one from the web part does not.
void TfrmEndEntrega::BuscaEnderecoCEP()
{
    const QString cepText = bldCep->Caption();
    if (inLblAtiv != shell::tag::Cep || hostlib::Consiste::EmptyString(cepText))
        return;

    QElapsedTimer clock;
    clock.start();
    // The table is asked on every call, before the repeat test below, so a CEP added to it later
    // is found even when stlblCep already holds it.
    QVariant answer;
    address::checkStatus("getInfCEP", getInfCEP(cepText, answer));
    cdsInfCep->setData(address::checked(*this, answer, "getInfCEP", cepText + QStringLiteral("_")));
    if (!cdsInfCep->isEmpty()) {
        cdsInfCep->first();
        // Only the first row is used, and every listed field is overwritten, also with an empty
        // value; the web path below keeps the street when the answer has none.
        for (const address::ColumnField &c : kCepColumns)
            (this->*c.field)->setCaption(cdsInfCep->fieldByName(QString::fromLatin1(c.column)).asString());
        cepLookupDone(lookupOf(cep::Source::Table, cep::Outcome::Found, clock.elapsed()));
        return;
    }

    if (cepText == stlblCep) {
        // No second request for the same CEP; its answer still stands.
        lblStatusCep->setText(stStatusCep);
        return;
    }
    if (!cep::isCepDigits(cepText)) {
        // Other malformed text, such as letters, leaves the status label as it was.
        if (isIncompleteCep(cepText))
            cepLookupDone(lookupOf(cep::Source::None, cep::Outcome::Failed, clock.elapsed()));
        return;
    }
    // Set before the request, so a failed lookup counts too: the same CEP then shows the kept text
    // and is not asked again.
    stlblCep = cepText;

    // The web path fails in silence, the result check's abort included;
    // fields written before a failure keep their new values.
    try {
        cep::Lookup result = BuscaRespostaCEP(cepText);
        // Counted from the start of the table query, so the logged time covers table, cache and
        // services together.
        result.elapsedMs = clock.elapsed();
        cepLookupDone(result);
        if (result.outcome != cep::Outcome::Found)
            return;
        const cep::Address &a = result.address;
        const auto empty = [](const QString &s) { return hostlib::Consiste::EmptyString(s); };
        const auto clearBairro = [this] {
            edtBairro->setCaption(QString());
            bldNmBairro->setCaption(QString());
        };

        // Read before the captions are overwritten; the change tests below compare against them.
        const QString oldPais = edtCodPais->Caption(), oldEstado = edtEstado->Caption(),
                      oldMuni = edtCodMuni->Caption();
        bldNmPais->setCaption(QStringLiteral("Brasil"));
        edtCodPais->setCaption(QStringLiteral("0055"));

        const QString &uf = a.uf;
        if (!empty(uf))
            edtEstado->setCaption(uf);
        // A country change counts even under the same state: an empty country that becomes "0055"
        // makes this true.
        const bool stateChanged = edtCodPais->Caption() != oldPais || edtEstado->Caption() != oldEstado;

        bool searchBairro = true;
        const QString &localidade = a.localidade;
        if (!empty(localidade)) {
            // The state as the service writes it may be lower case.
            const address::Level &level = *address::levelByTag(shell::tag::Municipio);
            // The answer gives a name but the form needs the table's code, so the state's whole
            // list is loaded and matched by name.
            address::loadAll(*this, level, {edtCodPais->Caption(), edtEstado->Caption().toUpper(), {}});
            if (locateByName(*cdsMunicipio, QString::fromLatin1(level.nameColumn), localidade)) {
                address::takeRow(*this, level);
            } else {
                // An old municipality does not belong to this address.
                edtCodMuni->setCaption(QString());
                bldNmMuni->setCaption(QString());
                clearBairro();
                // Without a municipality code there is no list of neighbourhoods to search.
                searchBairro = false;
            }
        } else if (stateChanged) {
            // The old municipality belongs to another state.
            edtCodMuni->setCaption(QString());
            bldNmMuni->setCaption(QString());
            clearBairro();
            searchBairro = false;
        }
        // An equal code is not enough: the tables key a municipality by country, state and code,
        // so the same code in another state is another place.
        const bool muniChanged = stateChanged || edtCodMuni->Caption() != oldMuni;

        const QString &bairro = a.bairro;
        if (searchBairro && !empty(bairro)) {
            const address::Level &level = *address::levelByTag(shell::tag::Bairro);
            // The parents are read from the form, so this must follow the writing of state and
            // municipality.
            address::loadAll(*this, level, address::parentsOf(*this));
            if (locateByName(*cdsBairro, QString::fromLatin1(level.nameColumn), bairro)) {
                address::takeRow(*this, level);
            } else {
                clearBairro();
            }
        } else if (searchBairro && muniChanged) {
            // No neighbourhood in the answer for a new municipality.
            clearBairro();
        }

        const QString &logradouro = a.logradouro;
        if (!empty(logradouro))
            edtEndereco->setCaption(logradouro);
    } catch (...) {
    }
}

// Answers from the cache when it can, otherwise from the services; exceptions come back as Failed,
// so the caller tests the outcome before using the address.
cep::Lookup TfrmEndEntrega::BuscaRespostaCEP(const QString &cepDigits)
{
    cep::Lookup lookup;
    lookup.source = cep::Source::Service;
    try {
        CepCache cache(CepCache::Settings::fromHost());
        const auto kept = cache.find(cepDigits);
        lookup.cacheProblem = cache.problem();
        if (kept) {
            lookup.source = cep::Source::Cache;
            // A kept "not found" is an answer as well and spares the request.
            lookup.outcome = kept->outcome;
            lookup.address = kept->address;
            lookup.service = kept->service;
            return lookup;
        }
        const CepWebFetch fetch(CepWebFetch::Settings::fromHost());
        if (fetch.willRequest(cepDigits)) {
            // Painted before the wait: a fast answer may end it before any paint.
            lblStatusCep->setText(cep::searchingText());
            // setText only schedules a paint, and the fetch below holds this thread; repaint draws
            // at once.
            lblStatusCep->repaint();
        }
        const CepWebFetch::Result answer = fetch.fetch(cepDigits);
        lookup.outcome = answer.outcome;
        lookup.address = answer.address;
        lookup.service = answer.service;
        lookup.requests = answer.requests;
        // Failures are not stored, so an outage is not remembered as the CEP's answer.
        if (answer.outcome != cep::Outcome::Failed)
            cache.store(cepDigits, {answer.outcome, answer.address, answer.service,
                                    QDateTime::currentDateTimeUtc()});
        // Read again because store may have met a problem of its own; this replaces the value
        // taken after find.
        lookup.cacheProblem = cache.problem();
    } catch (...) {
        lookup.outcome = cep::Outcome::Failed;
    }
    return lookup;
}
