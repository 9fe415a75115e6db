// Enter on the CEP field: the lookup object answers, the address code fills
// the fields, the status line and the support log say how it ended.
#include "shell/frmendentrega.h"

#include "address/cepplace.h"
#include "address/levels.h"
#include "dataservice/lookupbound.h"
#include "hostlib/consiste.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"
#include "hux00002/hux00002.h"
#include "postalcode/ceplookup.h"
#include "postalcode/numberrange.h"
#include "fieldtag.h"

#include <QElapsedTimer>

#include <algorithm>
#include <QLabel>

void TfrmEndEntrega::cepLookupDone(const cep::Lookup &lookup)
{
    const QString text = cep::statusText(lookup);
    if (lookup.source != cep::Source::Table && lookup.source != cep::Source::None)
        stStatusCep = stStatusLookup = text;
    lblStatusCep->setText(text);

    // One support-log line per lookup: where the answer came from (a cached
    // answer names the service that gave it), what it was, how long it took.
    if (!lookup.cacheProblem.isEmpty())
        platform::logInfo("cache-file-error", {{"file", postalcode::CepLookup::process().settings().cache.path},
                                               {"error", lookup.cacheProblem}});
    if (lookup.source == cep::Source::None)
        return;
    const QString cepText = bldCep->Caption(), ms = QString::number(lookup.elapsedMs);
    if (lookup.source == cep::Source::Service) // how many services were asked
        platform::logInfo("cep", {{"cep", cepText}, {"source", cep::sourceName(lookup)},
                                  {"outcome", cep::outcomeName(lookup.outcome)},
                                  {"requests", QString::number(lookup.requests)}, {"ms", ms}});
    else
        platform::logInfo("cep", {{"cep", cepText}, {"source", cep::sourceName(lookup)},
                                  {"outcome", cep::outcomeName(lookup.outcome)}, {"ms", ms}});
}

void TfrmEndEntrega::BuscaEnderecoCEP()
{
    const QString cepText = bldCep->Caption();
    if (inLblAtiv != tag::Cep || hostlib::Consiste::EmptyString(cepText))
        return;
    boAvisoFaixa = false;

    QElapsedTimer clock;
    clock.start();
    postalcode::CepLookup &cepLookup = postalcode::CepLookup::forHost();
    // One deadline for the table, the services and the names, whatever the
    // database does.
    const dataservice::LookupBound bound(QDeadlineTimer(cepLookup.settings().fetch.timeoutMs));
    cep::Lookup table = cepLookup.fromTable(cepText);
    // A failed CEP table query is reported and ends the command.
    if (table.tableFailure)
        address::report(fields(), *table.tableFailure);
    if (table.outcome == cep::Outcome::Found) {
        const hostlib::FittedStreet street = address::streetFill(edtEndereco->Caption(), table.place.logradouro);
        table.place.logradouro = street.text;
        address::showPlace(fields(), table.place);
        stCepEndereco = cepText;
        stFaixa.clear();
        stFaixaCep.clear();
        stFaixaRua.clear();
        table.elapsedMs = clock.elapsed();
        cepLookupDone(table);
        if (street.shortened)
            lblStatusCep->setText(lblStatusCep->text() + address::abbreviatedSuffix());
        return;
    }

    if (cepText == stlblCep) {
        // No second request for the same CEP; its answer still stands.
        lblStatusCep->setText(stStatusCep);
        confereFaixaCep();
        return;
    }
    if (!cep::isCepDigits(cepText)) {
        if (cep::isIncompleteCep(cepText)) {
            cep::Lookup incomplete;
            incomplete.elapsedMs = clock.elapsed();
            cepLookupDone(incomplete);
        }
        return;
    }
    stlblCep = cepText;

    // The request goes out first; its wait then paints the status and reads
    // the list the answer's municipality is matched in (the state as it
    // stands: usually the counter's own).
    const QString estado = edtEstado->Caption();
    const int timeoutMs = cepLookup.settings().fetch.timeoutMs;
    cep::Lookup result = cepLookup.fromWeb(cepText, [this, estado, timeoutMs] {
        // Painted now: a fast answer may end the wait before any paint.
        lblStatusCep->setText(cep::searchingText());
        lblStatusCep->repaint();
        // Only a head start, read while the services' answers wait for it:
        // a locked table may not hold them.
        const dataservice::LookupBound ahead(QDeadlineTimer(qMax(1, timeoutMs / 4)));
        address::prepareMunicipalities(QStringLiteral("0055"), estado);
    });
    result.elapsedMs = clock.elapsed();
    // An answer stands for the same CEP; "unavailable" does not: the next
    // Enter asks again.
    if (result.outcome == cep::Outcome::Failed)
        stlblCep.clear();
    cepLookupDone(result);
    if (result.outcome != cep::Outcome::Found)
        return;

    // The web path fails without a word of its own: a failed query is shown
    // by the result check alone, anything else goes to the support log.
    // Fields settled before a failure keep their new values.
    try {
        const cep::Address &a = result.address;
        address::Resolved resolved =
            address::resolveAnswer(a, address::placeOf(fields()), {*cdsMunicipio, *cdsBairro});
        const hostlib::FittedStreet street = address::streetFill(edtEndereco->Caption(), resolved.place.logradouro);
        resolved.place.logradouro = street.text;
        address::showPlace(fields(), resolved.place);
        stCepEndereco = cepText;
        if (resolved.failure)
            address::report(fields(), *resolved.failure);
        stFaixa = a.faixa;
        stFaixaCep = cepText;
        stFaixaRua = street.name;
        const QString missing = address::missingBairroStatus(a, resolved.place);
        if (!missing.isEmpty())
            stStatusCep = missing;
        if (street.shortened)
            stStatusCep += address::abbreviatedSuffix();
        if (!missing.isEmpty() || street.shortened)
            lblStatusCep->setText(stStatusCep);
        confereFaixaCep();
    } catch (const platform::Abort &) {
        // shown by the result check
    } catch (...) {
        platform::logInfo("cep-fill-failed",
                          {{"cep", cepText}, {"error", platform::currentExceptionText().value_or(QString())}});
    }
}

void TfrmEndEntrega::bairroEscolhido()
{
    if (stStatusCep == stStatusLookup || edtBairro->Caption().trimmed().isEmpty())
        return;
    // The range warning may stand in front of it: it brings this back.
    if (lblStatusCep->text() == stStatusCep)
        lblStatusCep->setText(stStatusLookup);
    stStatusCep = stStatusLookup;
}

void TfrmEndEntrega::confereFaixaCep()
{
    if (stFaixaCep.isEmpty() || bldCep->Caption() != stFaixaCep)
        return;
    const std::optional<cep::NumberRange> range = cep::parseRange(stFaixa);
    const std::optional<int> number = cep::houseNumber(edtEndereco->Caption(), stFaixaRua);
    if (!range || !number)
        return;
    if (range->contains(*number)) {
        if (boAvisoFaixa) // the number was put right
            lblStatusCep->setText(stStatusCep);
        boAvisoFaixa = false;
        return;
    }
    lblStatusCep->setText(QStringLiteral("Número %1 fora da faixa deste CEP (%2)").arg(*number).arg(stFaixa.trimmed()));
    boAvisoFaixa = true;
}

namespace {

// The lookup dialog's columns for a street's CEPs.
struct StreetColumn {
    const char *name;
    const char *label; // UTF-8
    int size;
    QString cep::StreetRow::*value;
};
const StreetColumn kStreetColumns[] = {
    {"NRCEP", "CEP", 9, &cep::StreetRow::cep},
    {"DSLOGCEP", "Rua", 100, &cep::StreetRow::logradouro},
    {"DSFAIXA", "Complemento", 100, &cep::StreetRow::faixa},
    {"NMBAIRRO", "Bairro", 50, &cep::StreetRow::bairro},
};

QString cepWithDash(const QString &digits)
{
    return digits.left(5) + u'-' + digits.mid(5);
}

int letterCount(const QString &text)
{
    return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }));
}

} // namespace

void TfrmEndEntrega::BuscaCepDaRua()
{
    const QString street = cep::streetName(edtEndereco->Caption());
    const QString uf = address::asciiUpper(edtEstado->Caption().trimmed());
    const QString cdMunicipio = edtCodMuni->Caption().trimmed(), nmMunicipio = bldNmMuni->Caption().trimmed();
    if (letterCount(street) < 3 || uf.isEmpty() || cdMunicipio.isEmpty()) {
        lblStatusCep->setText(cep::streetIncompleteText());
        return;
    }

    const QString before = lblStatusCep->text();
    QElapsedTimer clock;
    clock.start();
    const cep::StreetLookup search =
        postalcode::CepLookup::forHost().searchStreet(uf, cdMunicipio, nmMunicipio, street, [this] {
            lblStatusCep->setText(cep::searchingText());
            lblStatusCep->repaint();
        });
    platform::logInfo("street-search", {{"street", street},
                                        {"outcome", cep::outcomeName(search.outcome)},
                                        {"rows", QString::number(search.rows.size())},
                                        {"requests", QString::number(search.requests)},
                                        {"ms", QString::number(clock.elapsed())}});
    if (search.outcome != cep::Outcome::Found) {
        lblStatusCep->setText(cep::streetStatusText(search));
        return;
    }
    lblStatusCep->setText(before);

    platform::ClientDataSet rows;
    for (const StreetColumn &c : kStreetColumns)
        rows.addField(QString::fromLatin1(c.name), platform::FieldType::String, c.size)
            .setDisplayLabel(QString::fromUtf8(c.label));
    rows.createDataSet();
    for (const cep::StreetRow &r : search.rows) {
        rows.append();
        for (const StreetColumn &c : kStreetColumns) {
            const QString &value = r.*c.value;
            rows.fieldByName(QString::fromLatin1(c.name))
                .setAsString(c.value == &cep::StreetRow::cep ? cepWithDash(value) : value);
        }
        rows.post();
    }
    // A host without the sibling package's dialog offers no choice.
    const hux00002::PesquisaFunc pesquisa = hux00002::Pesquisa;
    if (!pesquisa)
        return;
    // The list starts on the first CEP whose range holds the house number.
    int start = 1;
    for (qsizetype i = 0; i < search.rows.size(); ++i)
        if (cep::rangeHolds(search.rows[i].faixa, edtEndereco->Caption(), search.rows[i].logradouro)) {
            start = int(i) + 1;
            break;
        }
    rows.setRecNo(start);
    if (!pesquisa(rows, QVariant(0), QStringLiteral("N"), incor1, incor2, incor3, incor5, QVariant(0)))
        return;
    bldCep->setCaption(rows.fieldByName(QStringLiteral("NRCEP")).asString().remove(u'-'));
    // Looked up and moved on from exactly as by Enter.
    sbtEnterClick(sbtEnter);
}
