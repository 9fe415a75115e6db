#include "dataservice/rdmendentrega.h"

#include "dataservice/lookupbound.h"
#include "dataservice/queryfunctions.h"
#include "dataservice/streetceps.h"
#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "hostlib/hostsettings.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"

#include <QSqlDatabase>

#include <atomic>
#include <cstring>

TrdmEndEntrega *rdmEndEntrega = nullptr;

namespace dataservice {

namespace {
const QDeadlineTimer *g_lookup = nullptr; // the module's thread only
}

LookupBound::LookupBound(const QDeadlineTimer &deadline) : m_deadline(deadline), m_outer(g_lookup)
{
    if (m_outer && m_outer->deadline() < m_deadline.deadline())
        m_deadline = *m_outer;
    g_lookup = &m_deadline;
}

LookupBound::~LookupBound()
{
    g_lookup = m_outer;
    // The statements after it have the session's own bounds again.
    if (rdmEndEntrega)
        rdmEndEntrega->adcEndEntrega.setStatementDeadline(m_outer ? std::optional(*m_outer) : std::nullopt);
}

const QDeadlineTimer *LookupBound::current()
{
    return g_lookup;
}

void openConnection(platform::Connection &connection)
{
    if (connection.connected())
        return;
    if (g_lookup && !connection.mayOpenWithoutWaiting())
        throw platform::DatabaseError(
            QStringLiteral("Banco de dados indisponível: a última conexão falhou; nova tentativa em segundo plano "
                           "a cada %1 s")
                .arg(connection.retryIntervalMs() / 1000),
            platform::DatabaseError::Kind::ConnectionLost);
    connection.setConnected(true);
}

} // namespace dataservice

TrdmEndEntrega &connectDataModule()
{
    // An unusable zebhost.ini stops the screen even over an open connection.
    const hostlib::HostSettings settings = hostlib::hostSettings();
    if (!rdmEndEntrega)
        rdmEndEntrega = new TrdmEndEntrega;
    try {
        dataservice::openConnection(rdmEndEntrega->adcEndEntrega);
    } catch (const platform::DatabaseError &e) {
        // The operator is told where the database is set, and of a key that
        // nobody reads where it stands.
        const QString ini = hostlib::hostPath(QStringLiteral("zebhost.ini"));
        const bool set = !hostlib::Consiste::EmptyString(settings.text("Database/ConnectionString"));
        QString text = QStringLiteral("%1 (%2 [Database] ConnectionString em %3).")
                           .arg(e.message(), set ? QStringLiteral("configuração") : QStringLiteral("banco de exemplo: sem"), ini);
        const QStringList misplaced = settings.misplaced();
        if (!misplaced.isEmpty())
            text += QStringLiteral(" Em zebhost.ini, %1.").arg(misplaced.join(QStringLiteral("; ")));
        throw e.withMessage(text);
    }
    return *rdmEndEntrega;
}

namespace {

using platform::FieldDef;
using platform::FieldType;

struct QuerySpec {
    const char *name;
    const char *sql;
    QList<FieldDef> declared;
};

// One text per statement for SQLite, PostgreSQL and SQL Server alike. Each
// placeholder appears once (ODBC binds by position). Result columns carry
// quoted upper-case names because PostgreSQL folds unquoted ones to lower case.
const QuerySpec kQueries[] = {
    {"adqPais",
     "SELECT CDPAIS AS \"CDPAIS\", NMPAIS AS \"NMPAIS\" FROM PAIS"
     " WHERE (CDPAIS = :P_CDPAIS OR 'T' = :P_TODOS)"
     " ORDER BY CDPAIS",
     {{QStringLiteral("CDPAIS"), FieldType::String, 4},
      {QStringLiteral("NMPAIS"), FieldType::String, dataservice::kNmPaisSize}}},
    {"adqEstado",
     "SELECT SGESTADO AS \"SGESTADO\", NMESTADO AS \"NMESTADO\" FROM ESTADO"
     " WHERE CDPAIS = :P_CDPAIS AND (SGESTADO = :P_SGESTADO OR 'T' = :P_TODOS)"
     " ORDER BY CDPAIS, SGESTADO",
     {}},
    {"adqMunicipio",
     "SELECT CDMUNICIPIO AS \"CDMUNICIPIO\", NMMUNICIPIO AS \"NMMUNICIPIO\" FROM MUNICIPIO"
     " WHERE CDPAIS = :P_CDPAIS AND SGESTADO = :P_SGESTADO"
     " AND (CDMUNICIPIO = :P_CDMUNICIPIO OR 'T' = :P_TODOS)"
     " ORDER BY CDPAIS, SGESTADO, CDMUNICIPIO",
     {}},
    {"adqBairro",
     "SELECT CDBAIRRO AS \"CDBAIRRO\", NMBAIRRO AS \"NMBAIRRO\", VRTXENTREGA AS \"VRTXENTREGA\","
     " QTHORAENTREGA AS \"QTHORAENTREGA\" FROM BAIRRO"
     " WHERE CDPAIS = :P_CDPAIS AND SGESTADO = :P_SGESTADO AND CDMUNICIPIO = :P_CDMUNICIPIO"
     " AND (CDBAIRRO = :P_CDBAIRRO OR 'T' = :P_TODOS)"
     " ORDER BY CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO",
     {{QStringLiteral("CDBAIRRO"), FieldType::String, 10},
      {QStringLiteral("NMBAIRRO"), FieldType::String, 50},
      {QStringLiteral("VRTXENTREGA"), FieldType::Float},
      {QStringLiteral("QTHORAENTREGA"), FieldType::String, 4}}},
    {"adqEndCons",
     "SELECT C.CDPAIS AS \"CDPAIS\", C.SGESTADO AS \"SGESTADO\", C.CDMUNICIPIO AS \"CDMUNICIPIO\","
     " C.DSENDECONS AS \"DSENDECONS\", C.NRCEPCONS AS \"NRCEPCONS\","
     " C.DSCOMPLENDECONS AS \"DSCOMPLENDECONS\", C.DSREFERENDECONS AS \"DSREFERENDECONS\","
     " C.CDBAIRRO AS \"CDBAIRRO\", P.NMPAIS AS \"NMPAIS\", M.NMMUNICIPIO AS \"NMMUNICIPIO\","
     " B.NMBAIRRO AS \"NMBAIRRO\""
     " FROM CONSUMIDOR C"
     " INNER JOIN PAIS P ON P.CDPAIS = C.CDPAIS"
     " INNER JOIN MUNICIPIO M ON M.CDPAIS = C.CDPAIS AND M.SGESTADO = C.SGESTADO"
     " AND M.CDMUNICIPIO = C.CDMUNICIPIO"
     " INNER JOIN BAIRRO B ON B.CDPAIS = C.CDPAIS AND B.SGESTADO = C.SGESTADO"
     " AND B.CDMUNICIPIO = C.CDMUNICIPIO AND B.CDBAIRRO = C.CDBAIRRO"
     " WHERE C.CDCLIENTE = :P_CDCLIENTE AND C.CDCONSUMIDOR = :P_CDCONSUMIDOR",
     {}},
    {"adqInfCEP",
     "SELECT P.CDPAIS AS \"CDPAIS\", P.NMPAIS AS \"NMPAIS\", E.NRCEP AS \"NRCEP\", E.DSLOGCEP AS \"DSLOGCEP\","
     " E.SGESTADO AS \"SGESTADO\", M.CDMUNICIPIO AS \"CDMUNICIPIO\", M.NMMUNICIPIO AS \"NMMUNICIPIO\","
     " B.CDBAIRRO AS \"CDBAIRRO\", B.NMBAIRRO AS \"NMBAIRRO\""
     " FROM CEP E"
     " INNER JOIN PAIS P ON P.CDPAIS = E.CDPAIS"
     " INNER JOIN MUNICIPIO M ON M.CDPAIS = E.CDPAIS AND M.SGESTADO = E.SGESTADO"
     " AND M.CDMUNICIPIO = E.CDMUNICIPIO"
     " INNER JOIN BAIRRO B ON B.CDPAIS = E.CDPAIS AND B.SGESTADO = E.SGESTADO"
     " AND B.CDMUNICIPIO = E.CDMUNICIPIO AND B.CDBAIRRO = E.CDBAIRRO"
     " WHERE E.NRCEP = :P_CEP",
     {}},
    // The same rows as getInfCEP gives, for every CEP of a municipality; the
    // street's words are matched by the caller, with the folding of the name
    // match, which no comparison of the three databases shares.
    {"adqCepRua", ZEB_MUNICIPALITY_CEPS_SQL
     " ORDER BY E.NRCEP",
     {}},
    // The consumer's row alone, for F3 when a join of getEndCons finds nothing.
    {"adqConsumidor",
     "SELECT C.CDPAIS AS \"CDPAIS\", C.SGESTADO AS \"SGESTADO\", C.CDMUNICIPIO AS \"CDMUNICIPIO\","
     " C.CDBAIRRO AS \"CDBAIRRO\", C.DSENDECONS AS \"DSENDECONS\", C.NRCEPCONS AS \"NRCEPCONS\","
     " C.DSCOMPLENDECONS AS \"DSCOMPLENDECONS\", C.DSREFERENDECONS AS \"DSREFERENDECONS\""
     " FROM CONSUMIDOR C"
     " WHERE C.CDCLIENTE = :P_CDCLIENTE AND C.CDCONSUMIDOR = :P_CDCONSUMIDOR",
     {}},
};

enum QueryId { Pais, Estado, Municipio, Bairro, EndCons, InfCEP, CepRua, Consumidor };

platform::Query makeQuery(platform::Connection &connection, QueryId id)
{
    const QuerySpec &q = kQueries[id];
    // The lists ('T' = :P_TODOS: every row, or the one code) are best
    // planned with their values; the point lookups keep one plan.
    const bool lists = std::strstr(q.sql, ":P_TODOS") != nullptr;
    // The six exported queries are read through their providers (or
    // infCepRow); the others' callers step the rows themselves.
    const bool packet = id <= InfCEP;
    return platform::Query(connection, QString::fromLatin1(q.name), QString::fromLatin1(q.sql), q.declared,
                           lists ? platform::Plan::PerCall : platform::Plan::Reused,
                           packet ? platform::Rows::Packet : platform::Rows::Driver);
}

} // namespace

TrdmEndEntrega::TrdmEndEntrega()
    : adcEndEntrega(QStringLiteral("adcEndEntrega")),
      adqPais(makeQuery(adcEndEntrega, Pais)),
      adqEstado(makeQuery(adcEndEntrega, Estado)),
      adqMunicipio(makeQuery(adcEndEntrega, Municipio)),
      adqBairro(makeQuery(adcEndEntrega, Bairro)),
      adqEndCons(makeQuery(adcEndEntrega, EndCons)),
      adqInfCEP(makeQuery(adcEndEntrega, InfCEP)),
      dspPais(adqPais),
      dspEstado(adqEstado),
      dspMunicipio(adqMunicipio),
      dspBairro(adqBairro),
      dspEndCons(adqEndCons),
      dspInfCEP(adqInfCEP),
      adqCepRua(makeQuery(adcEndEntrega, CepRua)),
      adqConsumidor(makeQuery(adcEndEntrega, Consumidor))
{
    adcEndEntrega.beforeConnect = [this](platform::Connection &sender) { adcEndEntregaBeforeConnect(sender); };
    adcEndEntrega.afterConnect = [this](platform::Connection &sender) { adcEndEntregaAfterConnect(sender); };
}

void TrdmEndEntrega::adcEndEntregaBeforeConnect(platform::Connection &)
{
    ++beforeConnectCount;
    adcEndEntrega.setConnectionString(hostlib::_GetStringConexQel(QString()));
    // An empty or truncated zebhost.ini serves the sample data to a real
    // counter: said once per process (and on the screen's footer).
    static std::atomic<bool> told{false};
    if (usesSampleDatabase() && !told.exchange(true))
        platform::logInfo("sample-database", {{"database", adcEndEntrega.connectionString()}});
    adcEndEntrega.setSqlServerOdbcDriver(hostlib::sqlServerOdbcDriver());
    adcEndEntrega.setTimeouts(hostlib::databaseTimeouts());
    // The chain's answer cache writes to the host database; otherwise a
    // SQLite database stays read-only.
    adcEndEntrega.setWritable(hostlib::hostSettings().flag("Zeb00400/CepSharedCache"));
}

bool TrdmEndEntrega::usesSampleDatabase() const
{
    return adcEndEntrega.connectionString() == hostlib::sampleDatabasePath();
}

void TrdmEndEntrega::adcEndEntregaAfterConnect(platform::Connection &)
{
    ++afterConnectCount;
    QSqlDatabase db = adcEndEntrega.database();
    hostlib::SetADODBSession(db);
}
