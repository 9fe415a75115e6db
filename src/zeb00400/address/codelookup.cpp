// Typed codes resolved through the level table, and the lookup dialogs.
#include "address/levels.h"

#include "dataservice/queryfunctions.h"
#include "hostlib/consiste.h"
#include "hostlib/mensagem.h"
#include "hux00002/hux00002.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "shell/fieldtag.h"

using platform::ClientDataSet;

namespace address {

namespace {

namespace tag = shell::tag;

const QString kDash = QStringLiteral("-");

const Level kLevels[] = {
    {
        .tag = tag::Pais,
        .codeField = &TfrmEndEntrega::edtCodPais,
        .nameField = &TfrmEndEntrega::bldNmPais,
        .dataSet = &TfrmEndEntrega::cdsPais,
        .codeColumn = "CDPAIS",
        .nameColumn = "NMPAIS",
        .width = 4,
        .queryName = "getPais",
        .query = [](const Parents &, const QString &own, const QString &todos, QVariant &r) {
            return getPais(own, todos, r);
        },
        .resolveMethod = "getPais",
        .resolveArgs = [](const Parents &, const QString &own) { return own + kDash; },
        .notRegisteredKey = "PAIS_NCAD",
        .lookupMethod = "getPais",
        .lookupArgs = [](const Parents &) { return QStringLiteral("T"); },
        .emptyListKey = "PAIS_NCAD",
        .pesquisaMode = "S",
        .lookupButton = &TfrmEndEntrega::blbPesqPais,
        .lookupHandler = &TfrmEndEntrega::blbPesqPaisClick,
    },
    {
        .tag = tag::Estado,
        .codeField = &TfrmEndEntrega::edtEstado,
        .nameField = nullptr,
        .dataSet = &TfrmEndEntrega::cdsEstado,
        .codeColumn = "SGESTADO",
        .nameColumn = nullptr,
        .width = 0,
        .queryName = "getEstado",
        .query = [](const Parents &p, const QString &own, const QString &todos, QVariant &r) {
            return getEstado(own, p.pais, todos, r);
        },
        .resolveMethod = "getEstado",
        .resolveArgs = [](const Parents &p, const QString &) { return p.estado + kDash + p.pais + kDash; },
        .notRegisteredKey = "ESTADO_NCAD2",
        .lookupMethod = "getEstado",
        .lookupArgs = [](const Parents &p) { return kDash + p.pais + kDash + QStringLiteral("T"); },
        .emptyListKey = "ESTADO_NCAD",
        .pesquisaMode = "N",
        .lookupButton = &TfrmEndEntrega::blbPesqEstado,
        .lookupHandler = &TfrmEndEntrega::blbPesqEstadoClick,
    },
    {
        .tag = tag::Municipio,
        .codeField = &TfrmEndEntrega::edtCodMuni,
        .nameField = &TfrmEndEntrega::bldNmMuni,
        .dataSet = &TfrmEndEntrega::cdsMunicipio,
        .codeColumn = "CDMUNICIPIO",
        .nameColumn = "NMMUNICIPIO",
        .width = 4,
        .queryName = "getMunicipio",
        .query = [](const Parents &p, const QString &own, const QString &todos, QVariant &r) {
            return getMunicipio(own, p.estado, p.pais, todos, r);
        },
        .resolveMethod = "getMunicipio ",
        .resolveArgs = [](const Parents &p, const QString &own) {
            return own + kDash + asciiUpper(p.estado) + kDash + p.pais + kDash;
        },
        .notRegisteredKey = "MUNI_NCAD2",
        .lookupMethod = "getMunicipio ",
        .lookupArgs = [](const Parents &p) {
            return kDash + p.estado + kDash + p.pais + kDash + QStringLiteral("T");
        },
        .emptyListKey = "MUNICIPIO_NCAD",
        .pesquisaMode = "N",
        .lookupButton = &TfrmEndEntrega::blbMunicipio,
        .lookupHandler = &TfrmEndEntrega::blbMunicipioClick,
    },
    {
        .tag = tag::Bairro,
        .codeField = &TfrmEndEntrega::edtBairro,
        .nameField = &TfrmEndEntrega::bldNmBairro,
        .dataSet = &TfrmEndEntrega::cdsBairro,
        .codeColumn = "CDBAIRRO",
        .nameColumn = "NMBAIRRO",
        .width = 10,
        .queryName = "getBairro",
        .query = [](const Parents &p, const QString &own, const QString &todos, QVariant &r) {
            return getBairro(own, p.municipio, p.estado, p.pais, todos, r);
        },
        .resolveMethod = "getBairro",
        .resolveArgs = [](const Parents &p, const QString &own) {
            return own + kDash + p.municipio + kDash + p.estado + kDash + p.pais + kDash;
        },
        .notRegisteredKey = "BAIRRO_NCAD2",
        .lookupMethod = "getBairro",
        .lookupArgs = [](const Parents &p) {
            return kDash + p.municipio + kDash + p.estado + kDash + p.pais + kDash + QStringLiteral("T");
        },
        .emptyListKey = "BAIRRO_NCAD",
        .pesquisaMode = "N",
        .lookupButton = &TfrmEndEntrega::blbBairro,
        .lookupHandler = &TfrmEndEntrega::blbBairroClick,
    },
};

// Code and name of the dataset's current row, read before any field is written.
struct Chosen {
    QString code, name;
};

Chosen readRow(TfrmEndEntrega &f, const Level &level)
{
    ClientDataSet &ds = *(f.*level.dataSet);
    Chosen c;
    c.code = ds.fieldByName(QString::fromLatin1(level.codeColumn)).asString();
    if (level.nameColumn)
        c.name = ds.fieldByName(QString::fromLatin1(level.nameColumn)).asString();
    return c;
}

void writeRow(TfrmEndEntrega &f, const Level &level, const Chosen &c)
{
    (f.*level.codeField)->setCaption(c.code);
    if (level.nameField)
        (f.*level.nameField)->setCaption(c.name);
}

} // namespace

QVariant checked(const TfrmEndEntrega &f, const QVariant &answer, const char *method, const QString &args)
{
    return hostlib::MensagemMetodo(answer, true, 0, QString::fromLatin1(method), kUnit, args, f.stIdEsquema);
}

Parents parentsOf(const TfrmEndEntrega &f)
{
    return {f.edtCodPais->Caption(), f.edtEstado->Caption(), f.edtCodMuni->Caption()};
}

void takeRow(TfrmEndEntrega &f, const Level &level)
{
    writeRow(f, level, readRow(f, level));
}

dataservice::QueryAnswer allRows(const Level &level, const Parents &parents)
{
    QVariant answer;
    const int32_t status = level.query(parents, QString(), QStringLiteral("T"), answer);
    return dataservice::answerOf(QString::fromLatin1(level.queryName), status, answer,
                                 QString::fromLatin1(level.lookupMethod), level.lookupArgs(parents));
}

void report(const TfrmEndEntrega &f, const dataservice::QueryFailure &failure)
{
    checkStatus(qPrintable(failure.function), failure.status);
    checked(f, failure.answer, qPrintable(failure.method), failure.args);
    // The check passes only a packet, which is no failure.
    throw platform::Abort();
}

void loadAll(TfrmEndEntrega &f, const Level &level, const Parents &parents)
{
    const dataservice::QueryAnswer answer = allRows(level, parents);
    if (answer.failure)
        report(f, *answer.failure);
    (f.*level.dataSet)->setData(answer.packet);
}

const Level *levelByTag(int tag)
{
    for (const Level &l : kLevels)
        if (l.tag == tag)
            return &l;
    return nullptr;
}

QString asciiUpper(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

void checkStatus(const char *function, int32_t status)
{
    if (status != 0)
        throw platform::Exception(QStringLiteral("%1 failed with status %2").arg(QString::fromLatin1(function)).arg(status));
}

void showCatalogue(const TfrmEndEntrega &f, const char *key, int type)
{
    hostlib::Mensagem(f.msgPadrao->Msg(QString::fromLatin1(key)), QString(), QStringLiteral("N"),
                      QStringLiteral("N"), type, QString(), QStringLiteral("002"), 0, nullptr);
}

void runLookup(TfrmEndEntrega &f, const Level &level)
{
    loadAll(f, level, parentsOf(f));
    ClientDataSet &ds = *(f.*level.dataSet);
    ds.setFilter(QString());
    if (ds.isEmpty()) {
        showCatalogue(f, level.emptyListKey, 3);
        return;
    }
    // A host without the sibling package's dialog offers no choice.
    const hux00002::PesquisaFunc pesquisa = hux00002::Pesquisa;
    if (!pesquisa)
        return;
    ds.first();
    if (!pesquisa(ds, QVariant(0), QString::fromLatin1(level.pesquisaMode), f.incor1, f.incor2, f.incor3, f.incor5,
                  QVariant(0)))
        return;
    writeRow(f, level, readRow(f, level));
}

} // namespace address

using address::Level;

bool TfrmEndEntrega::resolveCodigo(int tag)
{
    const Level *level = address::levelByTag(tag);
    if (!level)
        throw platform::Exception(QStringLiteral("No location level has the tag %1").arg(tag));

    const QString typed = (this->*level->codeField)->Caption();
    const QString own = level->width > 0 ? hostlib::Consiste::Ajusta(typed, level->width) : address::asciiUpper(typed);

    const address::Parents parents = address::parentsOf(*this);
    QVariant answer;
    address::checkStatus(level->queryName, level->query(parents, own, QString(), answer));
    ClientDataSet &ds = *(this->*level->dataSet);
    // Every level's answer, the country's too, passes the result check, so a
    // failed query shows the database's own text.
    ds.setData(address::checked(*this, answer, level->resolveMethod, level->resolveArgs(parents, own)));
    if (ds.isEmpty()) {
        address::showCatalogue(*this, level->notRegisteredKey, 3);
        return false;
    }
    ds.first();
    address::writeRow(*this, *level, address::readRow(*this, *level));
    return true;
}

void TfrmEndEntrega::blbPesqPaisClick(QObject *)
{
    // The country lookup reports its own errors and leaves the fields as they were.
    try {
        address::runLookup(*this, *address::levelByTag(shell::tag::Pais));
    } catch (const platform::Abort &) {
        // already reported by the result check
    } catch (...) {
        hostlib::Mensagem(platform::currentExceptionText().value_or(QStringLiteral("Unknown error")), QString(),
                          QStringLiteral("N"), QStringLiteral("N"), 3);
    }
}

void TfrmEndEntrega::blbPesqEstadoClick(QObject *)
{
    address::runLookup(*this, *address::levelByTag(shell::tag::Estado));
}

void TfrmEndEntrega::blbMunicipioClick(QObject *)
{
    address::runLookup(*this, *address::levelByTag(shell::tag::Municipio));
}

void TfrmEndEntrega::blbBairroClick(QObject *)
{
    address::runLookup(*this, *address::levelByTag(shell::tag::Bairro));
}
