// Enter on the CEP field: the lookup object answers, the address code fills
// the fields, the status line and the support log say how it ended.
#include "shell/frmendentrega.h"

#include "address/cepplace.h"
#include "address/levels.h"
#include "hostlib/consiste.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"
#include "postalcode/ceplookup.h"
#include "fieldtag.h"

#include <QElapsedTimer>
#include <QLabel>

void TfrmEndEntrega::cepLookupDone(const cep::Lookup &lookup)
{
    const QString text = cep::statusText(lookup);
    if (lookup.source == cep::Source::Service || lookup.source == cep::Source::Cache)
        stStatusCep = text;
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

    QElapsedTimer clock;
    clock.start();
    postalcode::CepLookup &cepLookup = postalcode::CepLookup::forHost();
    cep::Lookup table = cepLookup.fromTable(cepText);
    // A failed CEP table query is reported and ends the command.
    if (table.tableFailure)
        address::report(fields(), *table.tableFailure);
    if (table.outcome == cep::Outcome::Found) {
        address::showPlace(fields(), table.place);
        table.elapsedMs = clock.elapsed();
        cepLookupDone(table);
        return;
    }

    if (cepText == stlblCep) {
        // No second request for the same CEP; its answer still stands.
        lblStatusCep->setText(stStatusCep);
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

    cep::Lookup result = cepLookup.fromWeb(cepText, [this] {
        // Painted before the wait: a fast answer may end it before any paint.
        lblStatusCep->setText(cep::searchingText());
        lblStatusCep->repaint();
    });
    result.elapsedMs = clock.elapsed();
    cepLookupDone(result);
    if (result.outcome != cep::Outcome::Found)
        return;

    // The web path fails without a word of its own: a failed query is shown
    // by the result check alone, anything else goes to the support log.
    // Fields settled before a failure keep their new values.
    try {
        const address::Resolved resolved =
            address::resolveAnswer(result.address, address::placeOf(fields()), {*cdsMunicipio, *cdsBairro});
        address::showPlace(fields(), resolved.place);
        if (resolved.failure)
            address::report(fields(), *resolved.failure);
    } catch (const platform::Abort &) {
        // shown by the result check
    } catch (...) {
        platform::logInfo("cep-fill-failed",
                          {{"cep", cepText}, {"error", platform::currentExceptionText().value_or(QString())}});
    }
}
