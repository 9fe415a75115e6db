// Postal-code lookup: the CEP table first, then the web service.
#include "shell/frmendentrega.h"

#include "dataservice/queryfunctions.h"
#include "hostlib/consiste.h"
#include "hostlib/mensagem.h"
#include "platform/exceptions.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepwebfetch.h"
#include "shell/fieldtag.h"

#include <QDomDocument>
#include <iterator>

using hostlib::TBlendedButton;
using platform::ClientDataSet;

namespace {

const QString kUnit = QStringLiteral("Cli_Zeb00400");

void checkStatus(int32_t status, const QString &method)
{
    if (status != 0)
        throw platform::Exception(QStringLiteral("%1: status %2").arg(method).arg(status));
}

// Columns of the CEP table's row and the fields they go to, in write order.
struct CepColumn {
    const char *column;
    TBlendedButton *TfrmEndEntrega::*field;
};
constexpr CepColumn kCepColumns[] = {
    {"CDPAIS", &TfrmEndEntrega::edtCodPais},       {"NMPAIS", &TfrmEndEntrega::bldNmPais},
    {"SGESTADO", &TfrmEndEntrega::edtEstado},      {"CDMUNICIPIO", &TfrmEndEntrega::edtCodMuni},
    {"NMMUNICIPIO", &TfrmEndEntrega::bldNmMuni},   {"CDBAIRRO", &TfrmEndEntrega::edtBairro},
    {"NMBAIRRO", &TfrmEndEntrega::bldNmBairro},    {"DSLOGCEP", &TfrmEndEntrega::edtEndereco},
};

// Moves to the first row whose name column matches `name` as people write
// it; false (and no row chosen) when none does.
bool locateByName(ClientDataSet &ds, const QString &nameColumn, const QString &name)
{
    const QString key = cep::matchKey(name);
    for (ds.first(); !ds.eof(); ds.next())
        if (cep::matchKey(ds.fieldByName(nameColumn).asString()) == key)
            return true;
    return false;
}

} // namespace

void TfrmEndEntrega::BuscaEnderecoCEP()
{
    const QString cepText = bldCep->Caption();
    if (inLblAtiv != shell::tag::Cep || hostlib::Consiste::EmptyString(cepText))
        return;

    QVariant answer;
    checkStatus(getInfCEP(cepText, answer), QStringLiteral("getInfCEP"));
    cdsInfCep->setData(hostlib::MensagemMetodo(answer, true, 0, QStringLiteral("getInfCEP"), kUnit,
                                               cepText + QStringLiteral("_"), stIdEsquema));
    if (!cdsInfCep->isEmpty()) {
        cdsInfCep->first();
        for (const CepColumn &c : kCepColumns)
            (this->*c.field)->setCaption(cdsInfCep->fieldByName(QString::fromLatin1(c.column)).asString());
        return;
    }

    if (cepText == stlblCep || !cep::isCepDigits(cepText))
        return;
    stlblCep = cepText;

    // The web path fails in silence, the result check's abort included;
    // fields written before a failure keep their new values.
    try {
        const std::unique_ptr<QDomDocument> doc = BuscaRespostaCEP(cepText);
        if (!doc)
            return;
        const auto text = [&doc](const char *name) { return cep::elementText(*doc, QString::fromLatin1(name)); };
        const auto empty = [](const QString &s) { return hostlib::Consiste::EmptyString(s); };
        const auto clearBairro = [this] {
            edtBairro->setCaption(QString());
            bldNmBairro->setCaption(QString());
        };

        const QString oldPais = edtCodPais->Caption(), oldEstado = edtEstado->Caption(),
                      oldMuni = edtCodMuni->Caption();
        bldNmPais->setCaption(QStringLiteral("Brasil"));
        edtCodPais->setCaption(QStringLiteral("0055"));

        const QString uf = text("uf");
        if (!empty(uf))
            edtEstado->setCaption(uf);
        const bool stateChanged = edtCodPais->Caption() != oldPais || edtEstado->Caption() != oldEstado;

        bool searchBairro = true;
        const QString localidade = text("localidade");
        if (!empty(localidade)) {
            const QString estado = edtEstado->Caption().toUpper(), pais = edtCodPais->Caption();
            QVariant municipios;
            checkStatus(getMunicipio(QString(), estado, pais, QStringLiteral("T"), municipios),
                        QStringLiteral("getMunicipio"));
            cdsMunicipio->setData(hostlib::MensagemMetodo(
                municipios, true, 0, QStringLiteral("getMunicipio "), kUnit,
                QStringLiteral("-%1-%2-T").arg(estado, pais), stIdEsquema));
            if (locateByName(*cdsMunicipio, QStringLiteral("NMMUNICIPIO"), localidade)) {
                edtCodMuni->setCaption(cdsMunicipio->fieldByName(QStringLiteral("CDMUNICIPIO")).asString());
                bldNmMuni->setCaption(cdsMunicipio->fieldByName(QStringLiteral("NMMUNICIPIO")).asString());
            } else {
                // An old municipality does not belong to this address.
                edtCodMuni->setCaption(QString());
                bldNmMuni->setCaption(QString());
                clearBairro();
                searchBairro = false;
            }
        } else if (stateChanged) {
            // The old municipality belongs to another state.
            edtCodMuni->setCaption(QString());
            bldNmMuni->setCaption(QString());
            clearBairro();
            searchBairro = false;
        }
        const bool muniChanged = stateChanged || edtCodMuni->Caption() != oldMuni;

        const QString bairro = text("bairro");
        if (searchBairro && !empty(bairro)) {
            const QString muni = edtCodMuni->Caption(), estado = edtEstado->Caption(),
                          pais = edtCodPais->Caption();
            QVariant bairros;
            checkStatus(getBairro(QString(), muni, estado, pais, QStringLiteral("T"), bairros),
                        QStringLiteral("getBairro"));
            cdsBairro->setData(hostlib::MensagemMetodo(bairros, true, 0, QStringLiteral("getBairro"), kUnit,
                                                       QStringLiteral("-%1-%2-%3-T").arg(muni, estado, pais),
                                                       stIdEsquema));
            if (locateByName(*cdsBairro, QStringLiteral("NMBAIRRO"), bairro)) {
                edtBairro->setCaption(cdsBairro->fieldByName(QStringLiteral("CDBAIRRO")).asString());
                bldNmBairro->setCaption(cdsBairro->fieldByName(QStringLiteral("NMBAIRRO")).asString());
            } else {
                clearBairro();
            }
        } else if (searchBairro && muniChanged) {
            // No neighbourhood in the answer for a new municipality.
            clearBairro();
        }

        const QString logradouro = text("logradouro");
        if (!empty(logradouro))
            edtEndereco->setCaption(logradouro);
    } catch (...) {
    }
}

std::unique_ptr<QDomDocument> TfrmEndEntrega::BuscaRespostaCEP(const QString &cep)
{
    try {
        return CepWebFetch(CepWebFetch::Settings::fromHost()).fetch(cep);
    } catch (...) {
        return nullptr;
    }
}
