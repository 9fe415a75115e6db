// Typed codes resolved through the level table, and the lookup dialogs.
#include "address/levels.h"

#include "dataservice/queryfunctions.h"
#include "hostlib/consiste.h"
#include "hostlib/mensagem.h"
#include "hux00002/hux00002.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "hostlib/blended.h"
#include "hostlib/tmessages.h"
#include "platform/clientdataset.h"

using platform::ClientDataSet;

namespace address {

namespace {

// Turns a typed location code into its stored code and name, and fills the same fields from a list
// the user picks from, for country, state, municipality and neighbourhood alike. One table
// describes how each level is queried and which fields it owns. Both routes read the codes above
// from the form's captions, query, load the level's dataset and copy its current row back into the
// fields. Because each level's query uses the captions above it, levels have to be settled from
// the country downward. Failed queries end in an exception, while an empty answer shows a
// catalogue message and leaves the fields alone.
const QString kDash = QStringLiteral("-");

// The query lambdas do the work; the resolve and lookup texts only accompany the answer, and name
// the call if it fails. Their parts follow the order of the query's codes, each ended by a dash:
// municipality 0012 of state SP in country 0055 gives "0012-SP-0055-", and its whole list gives
// "-SP-0055-T". A width of 0 marks a code of letters, which is upper-cased instead of fitted to a
// length.
const Level kLevels[] = {
    {
        .tag = tag::Pais,
        .codeField = &Fields::edtCodPais,
        .nameField = &Fields::bldNmPais,
        .dataSet = &Fields::cdsPais,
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
    },
    {
        .tag = tag::Estado,
        .codeField = &Fields::edtEstado,
        .nameField = nullptr,
        .dataSet = &Fields::cdsEstado,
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
    },
    {
        .tag = tag::Municipio,
        .codeField = &Fields::edtCodMuni,
        .nameField = &Fields::bldNmMuni,
        .dataSet = &Fields::cdsMunicipio,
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
    },
    {
        .tag = tag::Bairro,
        .codeField = &Fields::edtBairro,
        .nameField = &Fields::bldNmBairro,
        .dataSet = &Fields::cdsBairro,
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
    },
};

// Code and name of the dataset's current row, read before any field is written.
struct Chosen {
    QString code, name;
};

// A level without a name column, the state, leaves the name empty. Reading both values first means
// that an exception here leaves both fields as they were.
Chosen readRow(Fields &f, const Level &level)
{
    ClientDataSet &ds = *(f.*level.dataSet);
    Chosen c;
    c.code = ds.fieldByName(QString::fromLatin1(level.codeColumn)).asString();
    if (level.nameColumn)
        c.name = ds.fieldByName(QString::fromLatin1(level.nameColumn)).asString();
    return c;
}

void writeRow(Fields &f, const Level &level, const Chosen &c)
{
    (f.*level.codeField)->setCaption(c.code);
    if (level.nameField)
        (f.*level.nameField)->setCaption(c.name);
}

} // namespace

// Gives a record number counted from 1, as setRecNo takes it, so a match at index 2 returns 3. A
// blank or unknown code returns 1 as well, so the result cannot tell whether the code was found.
int rowOfCode(ClientDataSet &ds, const Level &level, const QString &code)
{
    // The code in its stored form, as the resolution sends it.
    const QString typed = code.trimmed();
    if (typed.isEmpty())
        return 1;
    // Converted once, so that the loop compares stored bytes without building a string for each
    // row of a long list.
    const QByteArray stored =
        (level.width > 0 ? hostlib::Consiste::Ajusta(typed, level.width) : asciiUpper(typed)).toUtf8();
    const int column = ds.fieldByName(QString::fromLatin1(level.codeColumn)).index();
    const platform::DataSetRows rows = ds.rows();
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        if (rows.utf8(r, column) == QByteArrayView(stored))
            return int(r) + 1;
    return 1;
}

QVariant checked(const Fields &f, const QVariant &answer, const char *method, const QString &args)
{
    return hostlib::MensagemMetodo(answer, true, 0, QString::fromLatin1(method), kUnit, args, f.stIdEsquema);
}

// Takes the captions as they stand, whichever level asks; each query picks the codes it needs.
Parents parentsOf(const Fields &f)
{
    return {f.edtCodPais->Caption(), f.edtEstado->Caption(), f.edtCodMuni->Caption()};
}

// The caller must already have placed the level's dataset on the wanted row.
void takeRow(Fields &f, const Level &level)
{
    writeRow(f, level, readRow(f, level));
}

// An empty own code together with "T" asks for the whole list under the parents. The failure is
// returned, not thrown, and no form is touched, so the postal-code matching can use this too.
dataservice::QueryAnswer allRows(const Level &level, const Parents &parents)
{
    QVariant answer;
    const int32_t status = level.query(parents, QString(), QStringLiteral("T"), answer);
    return dataservice::answerOf(QString::fromLatin1(level.queryName), status, answer,
                                 QString::fromLatin1(level.lookupMethod), level.lookupArgs(parents));
}

// Every path ends in an exception, so callers need no return after it. A nonzero status throws
// first, and the answer is then not examined.
void report(const Fields &f, const dataservice::QueryFailure &failure)
{
    checkStatus(qPrintable(failure.function), failure.status);
    checked(f, failure.answer, qPrintable(failure.method), failure.args);
    // The check passes only a packet, which is no failure.
    throw platform::Abort();
}

// After a failed query the dataset is left without its old rows.
void loadAll(Fields &f, const Level &level, const Parents &parents)
{
    // The previous list goes before the new one is read: two long lists
    // would be held at once.
    if ((f.*level.dataSet)->active())
        (f.*level.dataSet)->emptyDataSet();
    const dataservice::QueryAnswer answer = allRows(level, parents);
    if (answer.failure)
        report(f, *answer.failure);
    (f.*level.dataSet)->setData(answer.packet);
}

// Returns nullptr for a tag without a table row, such as the street's. The pointer refers to the
// static table and stays valid.
const Level *levelByTag(FieldTag tag)
{
    for (const Level &l : kLevels)
        if (l.tag == tag)
            return &l;
    return nullptr;
}

// Changes only a to z, whatever the locale: "são" becomes "SãO".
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

void showCatalogue(const Fields &f, const char *key, int type)
{
    hostlib::Mensagem(f.msgPadrao->Msg(QString::fromLatin1(key)), QString(), QStringLiteral("N"),
                      QStringLiteral("N"), type, QString(), QStringLiteral("002"), 0, nullptr);
}

void runLookup(Fields &f, const Level &level)
{
    loadAll(f, level, parentsOf(f));
    ClientDataSet &ds = *(f.*level.dataSet);
    // A filter left from earlier use could hide rows of the new list and make it look empty.
    ds.setFilter(QString());
    if (ds.isEmpty()) {
        showCatalogue(f, level.emptyListKey, 3);
        return;
    }
    // A host without the sibling package's dialog offers no choice.
    const hux00002::PesquisaFunc pesquisa = hux00002::Pesquisa;
    if (!pesquisa)
        return;
    // The dialog opens on the code already in the field, or on the first row when there is none.
    ds.setRecNo(rowOfCode(ds, level, (f.*level.codeField)->Caption()));
    // The choice comes back as the dataset's current row; when the dialog returns false the fields
    // keep their text.
    if (!pesquisa(ds, QVariant(0), QString::fromLatin1(level.pesquisaMode), f.incor1, f.incor2, f.incor3, f.incor5,
                  QVariant(0)))
        return;
    writeRow(f, level, readRow(f, level));
}

// False means the message has already been shown, which is why Confirm's resolving checks carry no
// key. On success the dataset stays on the resolved row, and Confirm later reads the fee and time
// from the neighbourhood's.
bool resolveCodigo(Fields &f, FieldTag tag)
{
    const Level *level = levelByTag(tag);
    if (!level)
        throw platform::Exception(QStringLiteral("No location level has the tag %1").arg(int(tag)));

    const QString typed = (f.*level->codeField)->Caption();
    const QString own = level->width > 0 ? hostlib::Consiste::Ajusta(typed, level->width) : asciiUpper(typed);

    const Parents parents = parentsOf(f);
    QVariant answer;
    const int32_t status = level->query(parents, own, QString(), answer);
    const dataservice::QueryAnswer result =
        dataservice::answerOf(QString::fromLatin1(level->queryName), status, answer,
                              QString::fromLatin1(level->resolveMethod), level->resolveArgs(parents, own));
    // Every level's failure, the country's too, goes to the result check, so
    // a failed query shows the database's own text.
    if (result.failure)
        report(f, *result.failure);
    ClientDataSet &ds = *(f.*level->dataSet);
    ds.setData(result.packet);
    // Nothing has been written yet, so an unregistered code stays in its field for correction.
    if (ds.isEmpty()) {
        showCatalogue(f, level->notRegisteredKey, 3);
        return false;
    }
    ds.first();
    // Writing the stored code back also serves the levels below: if "sp" finds the row "SP", the
    // municipality query then reads "SP" from the caption.
    writeRow(f, *level, readRow(f, *level));
    return true;
}

} // namespace address
