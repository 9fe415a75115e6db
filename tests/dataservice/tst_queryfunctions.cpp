// The six query functions on a copy of the sample database, or on the
// database named by ZEB_TEST_CONNECTION (a connection string holding the
// same data); cases that alter the database run on the SQLite copy only.
#include "dataservice/consumerrow.h"
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "dataservice/streetceps.h"
#include "support/dataservicehost.h"
#include "platform/exceptions.h"
#include "platform/packet.h"

#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>

using platform::FieldType;

namespace {

// What one call leaves behind: the returned status and the out parameter. Status 0 alone does not
// mean rows, since a function that fails also returns 0 and puts a failure text in the result. The
// tests therefore look at both, through platform::isPacket() and platform::isFailureText().
struct Answer {
    int32_t status = -1;
    QVariant result;
};

using Caller = std::function<int32_t(const QStringList &, QVariant &)>;

// Maps a function's name to a wrapper that unpacks the argument list, so that data rows can name
// the function to call as text. The wrappers index without checking: a list must hold as many
// entries as the function takes, five for getBairro and one for getInfCEP.
const QHash<QString, Caller> &functions()
{
    static const QHash<QString, Caller> table{
        {QStringLiteral("getPais"), [](const QStringList &a, QVariant &r) { return getPais(a[0], a[1], r); }},
        {QStringLiteral("getEstado"),
         [](const QStringList &a, QVariant &r) { return getEstado(a[0], a[1], a[2], r); }},
        {QStringLiteral("getMunicipio"),
         [](const QStringList &a, QVariant &r) { return getMunicipio(a[0], a[1], a[2], a[3], r); }},
        {QStringLiteral("getBairro"),
         [](const QStringList &a, QVariant &r) { return getBairro(a[0], a[1], a[2], a[3], a[4], r); }},
        {QStringLiteral("getEndCons"), [](const QStringList &a, QVariant &r) { return getEndCons(a[0], a[1], r); }},
        {QStringLiteral("getInfCEP"), [](const QStringList &a, QVariant &r) { return getInfCEP(a[0], r); }},
    };
    return table;
}

// Arguments that find something, one call per function.
const QList<QPair<QString, QStringList>> &oneCallEach()
{
    // Arguments run from the function's own code outwards to the country. The last one of the four
    // list functions is the all-rows switch, left empty here so that each call is a lookup of one
    // code. getEndCons and getInfCEP have no switch.
    static const QList<QPair<QString, QStringList>> calls{
        {QStringLiteral("getPais"), {QStringLiteral("0055"), QString()}},
        {QStringLiteral("getEstado"), {QStringLiteral("SP"), QStringLiteral("0055"), QString()}},
        {QStringLiteral("getMunicipio"), {QStringLiteral("5030"), QStringLiteral("SP"), QStringLiteral("0055"), QString()}},
        {QStringLiteral("getBairro"),
         {QStringLiteral("0000000001"), QStringLiteral("5030"), QStringLiteral("SP"), QStringLiteral("0055"), QString()}},
        {QStringLiteral("getEndCons"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("getInfCEP"), {QStringLiteral("01310100")}},
    };
    return calls;
}

// Takes the list by value and returns status and result together. A name that is not in
// functions() yields an empty std::function, and calling that throws std::bad_function_call, so a
// typing error in a data row does not pass unnoticed.
Answer ask(const QString &function, QStringList args)
{
    Answer a;
    // Filled beforehand: a function that returns without setting its result leaves this word
    // behind instead of a null QVariant.
    a.result = QStringLiteral("untouched");
    a.status = functions().value(function)(args, a.result);
    return a;
}

// A row as "v1|v2|...": null as <null>, numbers in their shortest form.
QString rowText(const platform::Row &row)
{
    QStringList parts;
    for (const QVariant &v : row) {
        // Null is tested before the type, because a null of type double would otherwise print as 0
        // and a missing fee would look like a fee of zero. QString::number() keeps six significant
        // digits and drops trailing zeros: 8.0 gives 8, 7.25 stays 7.25.
        if (v.isNull())
            parts.append(QStringLiteral("<null>"));
        else if (v.typeId() == QMetaType::Double)
            parts.append(QString::number(v.toDouble()));
        else
            parts.append(v.toString());
    }
    return parts.join(u'|');
}

// Text for a failing QVERIFY2. A failure text is quoted in full; for anything else the type name
// is enough, which keeps the bytes of a packet out of the test output.
QString describe(const Answer &a)
{
    return QStringLiteral("status %1, %2").arg(a.status).arg(
        platform::isFailureText(a.result) ? QStringLiteral("failure text \"%1\"").arg(a.result.toString())
                                          : QString::fromLatin1(a.result.typeName()));
}

// Another program's lock on the country table, held for holdMs from its own
// thread and connection: an exclusive transaction on SQLite, LOCK TABLE on a
// server.
class LockHolder : public QThread {
public:
    // For SQLite the connection is the path of the database file, otherwise a server connection
    // string. Constructing the object takes no lock yet; waitLocked() starts the thread.
    LockHolder(QString connection, bool sqlite, int holdMs)
        : m_connection(std::move(connection)), m_sqlite(sqlite), m_holdMs(holdMs)
    {
    }
    // Waits for run() to end, so leaving the holder's scope takes until the lock is given back and
    // the connection is closed. It has to happen here, while the members run() uses still exist;
    // destroying a QThread that is still running aborts the program.
    ~LockHolder() override { wait(); }

    // Blocks until the lock is held; false (with why()) when it could not be taken.
    bool waitLocked()
    {
        // run() releases the semaphore once per start, whether or not it got the lock, so
        // acquire() returns in both cases. Call this once per object: a second call while the
        // thread runs would find nothing to acquire and block for good.
        start();
        m_ready.acquire();
        return m_locked;
    }
    // True only while the lock is certainly still there, since run() sets m_released before it
    // rolls back.
    bool holding() const { return m_locked && !m_released; }
    // Read it after waitLocked() has returned: m_why is a plain QString written by the thread, and
    // the semaphore is what orders that write before the read.
    QString why() const { return m_why; }

protected:
    void run() override
    {
        // The connection is added, used and removed inside run(), because a QSqlDatabase may be
        // used only in the thread that created it.
        const QString name = QStringLiteral("lock-holder");
        {
            // The database and query objects live in this inner block so that both are gone when
            // removeDatabase() is called below; Qt warns about a connection still in use and
            // leaves its queries without a working one.
            QSqlDatabase db = m_sqlite ? QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name)
                                       : addServerDatabase(m_connection, name);
            if (m_sqlite)
                db.setDatabaseName(m_connection);
            QSqlQuery q(db);
            if (!db.open())
                m_why = db.lastError().text();
            else if (m_sqlite ? !q.exec(QStringLiteral("BEGIN EXCLUSIVE"))
                              : !(db.transaction() && q.exec(QStringLiteral("LOCK TABLE PAIS IN ACCESS EXCLUSIVE MODE"))))
                m_why = q.lastError().text();
            else
                m_locked = true;
            // Comes after m_locked and m_why are set, as the waiting thread reads them right away,
            // and is reached on the failure branches too; otherwise waitLocked() would hang when
            // the lock is refused.
            m_ready.release();
            if (m_locked) {
                QThread::msleep(m_holdMs);
                // Set before the rollback, not after it. In the other order there would be a
                // moment when the lock is gone while holding() still answers true.
                m_released = true;
                m_sqlite ? void(q.exec(QStringLiteral("ROLLBACK"))) : void(db.rollback());
            }
            // Drops the query's hold on the connection before the connection is closed.
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    QString m_connection;
    bool m_sqlite;
    int m_holdMs;
    // Starts at zero, so waitLocked() blocks until run() has tried to take the lock.
    QSemaphore m_ready;
    // Atomic because the test thread reads them through holding() while run() is still at work and
    // may change m_released at that moment.
    std::atomic<bool> m_locked{false}, m_released{false};
    QString m_why;
};

} // namespace

// QVERIFY cannot leave a helper that returns a value, hence a macro.
#define ASK_PACKET(content, function, ...)                                                          \
    platform::PacketContent content;                                                                \
    {                                                                                               \
        const Answer a_ = ask(function, __VA_ARGS__);                                               \
        QVERIFY2(a_.status == 0 && platform::isPacket(a_.result), qPrintable(describe(a_)));        \
        content = platform::decodePacket(a_.result.toByteArray());                                  \
    }

// Qt Test runs the slots in the order declared here, pairing each with its _data slot where there
// is one. They share the data module behind rdmEndEntrega, its connection and the settings file,
// so a test that changes the settings writes the usual ones back before it ends. QObject has to
// stay the first base, as moc requires.
class TestQueryFunctions : public QObject, private DataServiceHost {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callBeforeTheModuleExists();
    void answers_data();
    void answers();
    void answersKeepWhenStatementsAreReused_data();
    void answersKeepWhenStatementsAreReused();
    void postgresPlansFitTheData();
    void fieldDescriptions_data();
    void fieldDescriptions();
    void wholeListOfAState();
    void hostileArguments_data();
    void hostileArguments();
    void nulArgumentMatchesNothing_data();
    void nulArgumentMatchesNothing();
    void missingTableGivesTheDatabaseMessage();
    void streetCeps_data();
    void streetCeps();
    void streetCepsAtMostFifty();
    void consumerRow();
    void connectionEventsRunOnce();
    void failedFirstConnectionIsRetried();
    void droppedConnectionIsReopened();
    void misplacedConnectionStringIsNamed();
    void lockedTableFailsWithinTheBound();

private:

};

void TestQueryFunctions::initTestCase()
{
    setUpHost();
    // A failed check inside a called function ends only that function, not its caller, so the
    // result has to be asked for before going on with a host that was not set up.
    if (QTest::currentTestFailed())
        return;
    freshModule();
}

void TestQueryFunctions::cleanupTestCase()
{
    tearDownHost();
}

void TestQueryFunctions::callBeforeTheModuleExists()
{
    TrdmEndEntrega *kept = rdmEndEntrega;
    // The module is set aside, not destroyed, and comes back with its connection after the loop.
    // In between each function must notice the null pointer and answer with status 0 and a failure
    // text that is not empty.
    rdmEndEntrega = nullptr;
    for (const auto &[function, args] : oneCallEach()) {
        const Answer a = ask(function, args);
        QCOMPARE(a.status, 0);
        QVERIFY2(platform::isFailureText(a.result) && !a.result.toString().isEmpty(), qPrintable(function));
    }
    rdmEndEntrega = kept;
}

// Each row gives a function, its arguments and the expected rows as rowText() writes them. The
// order of the rows counts. An empty list means a packet without rows, which is not the same as a
// failure.
void TestQueryFunctions::answers_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rows");

    // As the last argument this asks for everything below the levels above and leaves the
    // function's own code out of the match. With another value there the code is matched exactly.
    const QString all = QStringLiteral("T");
    QTest::newRow("every country by code") << "getPais" << QStringList{"", all}
        << QStringList{"0054|Argentina", "0055|Brasil", "0595|Paraguai", "0598|Uruguai"};
    QTest::newRow("one country") << "getPais" << QStringList{"0055", ""} << QStringList{"0055|Brasil"};
    QTest::newRow("switch other than T is exact") << "getPais" << QStringList{"0598", "X"}
                                                   << QStringList{"0598|Uruguai"};
    QTest::newRow("unknown country") << "getPais" << QStringList{"9999", ""} << QStringList{};
    // Without the switch an empty code is still compared as a code, so it finds nothing rather
    // than everything.
    QTest::newRow("empty code, no switch") << "getPais" << QStringList{"", ""} << QStringList{};

    QTest::newRow("states of a country") << "getEstado" << QStringList{"", "0054", all}
                                         << QStringList{"BA|Buenos Aires", "CB|Córdoba"};
    QTest::newRow("one state") << "getEstado" << QStringList{"MG", "0055", ""} << QStringList{"MG|Minas Gerais"};
    QTest::newRow("same sigla, other country") << "getEstado" << QStringList{"BA", "0054", ""}
                                               << QStringList{"BA|Buenos Aires"};
    QTest::newRow("states of an unknown country") << "getEstado" << QStringList{"", "9999", all} << QStringList{};

    QTest::newRow("one municipality") << "getMunicipio" << QStringList{"0620", "MG", "0055", ""}
                                      << QStringList{"0620|Belo Horizonte"};
    QTest::newRow("longest name") << "getMunicipio" << QStringList{"0550", "MT", "0055", ""}
                                  << QStringList{"0550|Vila Bela da Santíssima Trindade"};
    // Code 6710 does exist under MG, as wholeListOfAState() checks; asked for under SP it must
    // find nothing, so the state has to take part in the match.
    QTest::newRow("code of another state (Serro, MG)") << "getMunicipio" << QStringList{"6710", "SP", "0055", ""}
                                           << QStringList{};
    QTest::newRow("municipalities abroad") << "getMunicipio" << QStringList{"", "BA", "0054", all}
                                           << QStringList{"0001|La Plata"};

    // The fee is a number and the time a text of four characters, which keeps its leading zeros:
    // 6.5 and 0040. Moema has no fee; it must still be listed, with a null and not a zero.
    QTest::newRow("fee and time of every neighbourhood")
        << "getBairro" << QStringList{"", "5030", "SP", "0055", all}
        << QStringList{"0000000001|Sé|5|0030", "0000000002|Bela Vista|6.5|0040", "0000000003|Moema|<null>|0045",
                       "0000000004|Liberdade|5.5|0035", "0000000005|Consolação|7.25|0040"};
    // Neighbourhood codes repeat between municipalities: 0000000002 is Cambuí in 0950, Bela Vista
    // in 5030 and Centro in 0620. A match on the code alone would find the wrong ones.
    QTest::newRow("one neighbourhood") << "getBairro" << QStringList{"0000000002", "0950", "SP", "0055", ""}
                                       << QStringList{"0000000002|Cambuí|4.5|0035"};
    QTest::newRow("unknown neighbourhood") << "getBairro" << QStringList{"0000000099", "5030", "SP", "0055", ""}
                                           << QStringList{};
    QTest::newRow("neighbourhoods of another municipality")
        << "getBairro" << QStringList{"", "0620", "MG", "0055", all}
        << QStringList{"0000000001|Savassi|8|0050", "0000000002|Centro|6|0040"};

    // Eight fields come from the consumer, ending with the neighbourhood code 0000000002. The last
    // three are the names of country, municipality and neighbourhood that belong to the codes.
    QTest::newRow("consumer with joined names")
        << "getEndCons" << QStringList{"1", "1"}
        << QStringList{"0055|SP|5030|Avenida Paulista, 1000|01310100|Apto 12 bloco B|Em frente ao parque|"
                       "0000000002|Brasil|São Paulo|Bela Vista"};
    // The reference of this consumer is an empty text, seen as the two bars after Casa. It must
    // not arrive as a null, which rowText() would show as <null>.
    QTest::newRow("consumer with empty texts")
        << "getEndCons" << QStringList{"2", "1"}
        << QStringList{"0055|MG|0620|Rua Antônio de Albuquerque, 10|30112010|Casa||0000000001|Brasil|"
                       "Belo Horizonte|Savassi"};
    // This consumer has a row, which consumerRow() reads, but its neighbourhood code 0000000099
    // has no entry to join with. getEndCons then returns no row at all, not a row with a name
    // missing.
    QTest::newRow("consumer whose neighbourhood is gone") << "getEndCons" << QStringList{"1", "2"}
                                                          << QStringList{};
    QTest::newRow("no consumer codes") << "getEndCons" << QStringList{"", ""} << QStringList{};

    QTest::newRow("postal code")
        << "getInfCEP" << QStringList{"01310100"}
        << QStringList{"0055|Brasil|01310100|Avenida Paulista|SP|5030|São Paulo|0000000002|Bela Vista"};
    QTest::newRow("postal code of another state")
        << "getInfCEP" << QStringList{"30140071"}
        << QStringList{"0055|Brasil|30140071|Rua Pernambuco|MG|0620|Belo Horizonte|0000000001|Savassi"};
    QTest::newRow("postal code whose neighbourhood is gone") << "getInfCEP" << QStringList{"01000000"}
                                                             << QStringList{};
    QTest::newRow("unknown postal code") << "getInfCEP" << QStringList{"99999999"} << QStringList{};
}

void TestQueryFunctions::answers()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    // Nothing found has to pass here as well: ASK_PACKET accepts only status 0 with a packet, so a
    // failure text ends the test before any rows are compared.
    ASK_PACKET(content, function, args);
    QStringList got;
    for (const platform::Row &row : content.rows)
        got.append(rowText(row));
    QCOMPARE(got, rows);
}

// A server may plan a statement prepared once and run again and again without
// looking at its arguments (PostgreSQL does from the sixth run on), and then
// cannot drop the all-rows switch up front: answers must stay the same.
void TestQueryFunctions::answersKeepWhenStatementsAreReused_data()
{
    answers_data();
}

void TestQueryFunctions::answersKeepWhenStatementsAreReused()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    QStringList other = args;
    // Turns the switch over: {"0055", ""} becomes {"0055", "T"}, and a list asked for with T
    // becomes a lookup of its own code. For getEndCons and getInfCEP, which have no switch, the
    // last code simply becomes T, another value for the same statement.
    other.last() = args.last() == QLatin1String("T") ? QString() : QStringLiteral("T");
    // Runs 0, 2, 4 and 6 use the row's arguments and are compared; runs 1, 3, 5 and 7 use the
    // changed ones. Run 6 is the seventh call, so one compared answer comes after the point where
    // the server may have stopped looking at the arguments.
    for (int run = 0; run < 8; ++run) {
        // For the changed arguments the data row holds no expected rows, so this call only has to
        // give a packet.
        ASK_PACKET(content, function, run % 2 ? other : args);
        if (run % 2)
            continue;
        QStringList got;
        for (const platform::Row &row : content.rows)
            got.append(rowText(row));
        QCOMPARE(got, rows);
    }
}

// Natively on PostgreSQL a list is planned with its values on every call
// (its generic plan scans and sorts where the index would do), while a
// point lookup reuses one plan instead of planning the join each time.
void TestQueryFunctions::postgresPlansFitTheData()
{
    TrdmEndEntrega &dm = *rdmEndEntrega;
    // The connection is opened first because its driver decides whether the test applies, and
    // because the same session is questioned at the end.
    dm.adcEndEntrega.setConnected(true);
    if (dm.adcEndEntrega.database().driverName() != QLatin1String("QPSQL"))
        QSKIP("Qt's native PostgreSQL driver only (tools/ci/pg-tests.sh)");
    // Eight rounds go past the five runs PostgreSQL plans with the actual values before it
    // considers a generic plan. ASK_PACKET declares its variable in the surrounding scope, hence a
    // different name for each of the three calls.
    for (int run = 0; run < 8; ++run) {
        ASK_PACKET(content, QStringLiteral("getMunicipio"), {"", "MG", "0055", "T"});
        QCOMPARE(content.rows.size(), 853);
        ASK_PACKET(one, QStringLiteral("getMunicipio"), {"0620", "MG", "0055", ""});
        QCOMPARE(one.rows.size(), 1);
        ASK_PACKET(cep, QStringLiteral("getInfCEP"), {"01310100"});
        QCOMPARE(cep.rows.size(), 1);
    }
    // Has to be the module's own connection: pg_prepared_statements lists the statements of the
    // current session and no others, and plan_cache_mode is a session setting too.
    QSqlQuery q(dm.adcEndEntrega.database());
    QVERIFY2(q.exec(QStringLiteral("SELECT current_setting('plan_cache_mode'),"
                                   " (SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE '%FROM MUNICIPIO%'),"
                                   " (SELECT sum(generic_plans) FROM pg_prepared_statements WHERE statement LIKE '%FROM CEP E%')")),
             qPrintable(q.lastError().text()));
    QVERIFY(q.next());
    // The server's default. The different planning of lists and lookups must not come from a
    // changed setting left behind on the session.
    QCOMPARE(q.value(0).toString(), QStringLiteral("auto"));
    QCOMPARE(q.value(1).toLongLong(), 0); // never prepared: each call planned with its values
    // When no statement matches, sum() gives null, which toLongLong() turns into 0. The check
    // therefore fails both when the lookup was not prepared and when it was planned anew on each
    // run.
    QVERIFY2(q.value(2).toLongLong() >= 1, qPrintable(q.value(2).toString()));
}

void TestQueryFunctions::fieldDescriptions_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("names");

    // An empty answer still describes its fields.
    QTest::newRow("getPais") << "getPais" << QStringList{"9999", ""} << QStringList{"CDPAIS", "NMPAIS"};
    QTest::newRow("getEstado") << "getEstado" << QStringList{"", "9999", "T"} << QStringList{"SGESTADO", "NMESTADO"};
    QTest::newRow("getMunicipio") << "getMunicipio" << QStringList{"", "XX", "0055", "T"}
                                  << QStringList{"CDMUNICIPIO", "NMMUNICIPIO"};
    QTest::newRow("getBairro") << "getBairro" << QStringList{"x", "5030", "SP", "0055", ""}
                               << QStringList{"CDBAIRRO", "NMBAIRRO", "VRTXENTREGA", "QTHORAENTREGA"};
    // The order of the names is the order of the values in a row, so this list also explains the
    // long rows expected in answers().
    QTest::newRow("getEndCons") << "getEndCons" << QStringList{"1", "1"}
                                << QStringList{"CDPAIS", "SGESTADO", "CDMUNICIPIO", "DSENDECONS", "NRCEPCONS",
                                               "DSCOMPLENDECONS", "DSREFERENDECONS", "CDBAIRRO", "NMPAIS",
                                               "NMMUNICIPIO", "NMBAIRRO"};
    QTest::newRow("getInfCEP") << "getInfCEP" << QStringList{"00000000"}
                               << QStringList{"CDPAIS", "NMPAIS", "NRCEP", "DSLOGCEP", "SGESTADO", "CDMUNICIPIO",
                                              "NMMUNICIPIO", "CDBAIRRO", "NMBAIRRO"};
}

void TestQueryFunctions::fieldDescriptions()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QStringList, names);
    ASK_PACKET(content, function, args);
    QStringList got;
    for (const platform::FieldDef &f : content.fields)
        got.append(f.name);
    QCOMPARE(got, names);

    // The two queries with declared fields fix their types and widths.
    using Expected = QList<QPair<FieldType, int>>;
    // Stays empty for the other four functions, and the loop below then runs zero times. For texts
    // the second number is the width in characters; the Float field has 0.
    Expected declared;
    if (function == QLatin1String("getPais"))
        declared = {{FieldType::String, 4}, {FieldType::String, 30}};
    if (function == QLatin1String("getBairro"))
        declared = {{FieldType::String, 10}, {FieldType::String, 50}, {FieldType::Float, 0}, {FieldType::String, 4}};
    // The indexes are within content.fields because the comparison of names above has already
    // ended the test if the number of fields differed.
    for (qsizetype i = 0; i < declared.size(); ++i) {
        QCOMPARE(content.fields[i].type, declared[i].first);
        QCOMPARE(content.fields[i].size, declared[i].second);
    }
}

void TestQueryFunctions::wholeListOfAState()
{
    ASK_PACKET(content, QStringLiteral("getMunicipio"), {"", "MG", "0055", "T"});
    QCOMPARE(content.rows.size(), 853);
    QStringList codes;
    for (const platform::Row &row : content.rows)
        codes.append(row[0].toString());
    // The codes are compared as text; being padded with zeros, 0620 still comes before 6710. A
    // sorted copy equal to the original shows that the answer itself arrived in this order.
    QStringList sorted = codes;
    sorted.sort();
    QCOMPARE(codes, sorted);
    QVERIFY(codes.contains(QStringLiteral("0620")));
    QVERIFY(codes.contains(QStringLiteral("6710")));
}

void TestQueryFunctions::hostileArguments_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");

    const QString drop = QStringLiteral("'; DROP TABLE PAIS; --");
    const QString orTrue = QStringLiteral("' OR '1'='1");
    // Far longer than the four characters declared for a country code. It must count as a code
    // nobody has, not as an error.
    const QString huge(10000, u'9');
    QTest::newRow("quote") << "getPais" << QStringList{"'", ""};
    QTest::newRow("drop table") << "getPais" << QStringList{drop, ""};
    QTest::newRow("always true") << "getPais" << QStringList{orTrue, ""};
    // Not equal to T, so it has to mean a lookup of 9999, which finds nothing. Read as part of the
    // SQL it would list every country.
    QTest::newRow("always true in the switch") << "getPais" << QStringList{"9999", "T' OR '1'='1"};
    QTest::newRow("10000-char code") << "getPais" << QStringList{huge, ""};
    QTest::newRow("drop in the state") << "getEstado" << QStringList{drop, "0055", ""};
    // T leaves out the municipality's own code only; the state above it is still matched, here
    // against a text that is no state.
    QTest::newRow("always true in a level above") << "getMunicipio" << QStringList{"", orTrue, "0055", "T"};
    QTest::newRow("drop in the neighbourhood") << "getBairro" << QStringList{drop, "5030", "SP", "0055", ""};
    QTest::newRow("always true in the consumer") << "getEndCons" << QStringList{orTrue, orTrue};
    QTest::newRow("drop in the postal code") << "getInfCEP" << QStringList{drop};
    QTest::newRow("10000-char postal code") << "getInfCEP" << QStringList{huge};
}

void TestQueryFunctions::hostileArguments()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    {
        ASK_PACKET(content, function, args);
        // No row may come back: a condition that became part of the statement would show up here
        // as rows.
        QCOMPARE(content.rows.size(), 0);
    }
    // Asked after every data row: the four countries are still there, so no argument was run as a
    // statement of its own and the connection still works.
    ASK_PACKET(countries, QStringLiteral("getPais"), {"", "T"});
    QCOMPARE(countries.rows.size(), 4);
}

void TestQueryFunctions::nulArgumentMatchesNothing_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rows");
    // Joins two pieces around a NUL character, since fromLatin1() on a plain literal stops at the
    // first one. nul("0055", "' OR 1=1") is 0055, the NUL and then the rest, in one QString.
    const auto nul = [](const char *before, const char *after = "") {
        return QString::fromLatin1(before) + QChar(0) + QString::fromLatin1(after);
    };
    // A text cut off at the NUL would leave 0055 and find Brasil, one row. The expected 0 means
    // that the whole text counts.
    QTest::newRow("code, NUL, always true") << "getPais" << QStringList{nul("0055", "' OR 1=1"), ""} << 0;
    QTest::newRow("code and NUL") << "getPais" << QStringList{nul("0055"), ""} << 0;
    // T followed by NUL is not T, so this is a lookup of 0055 with one row. Cut off at the NUL it
    // would be the switch and give four.
    QTest::newRow("switch with NUL is no T") << "getPais" << QStringList{"0055", nul("T")} << 1;
    // The opposite case: under T the own code plays no part, so a NUL in it must not empty the
    // list of four.
    QTest::newRow("own code unused under T") << "getPais" << QStringList{nul(""), "T"} << 4;
    QTest::newRow("level above") << "getEstado" << QStringList{"", nul("0055"), "T"} << 0;
    QTest::newRow("municipality") << "getMunicipio" << QStringList{nul("0620"), "MG", "0055", ""} << 0;
    QTest::newRow("neighbourhood") << "getBairro" << QStringList{nul("0000000001"), "5030", "SP", "0055", ""} << 0;
    QTest::newRow("customer") << "getEndCons" << QStringList{nul("1"), "1"} << 0;
    QTest::newRow("consumer") << "getEndCons" << QStringList{"1", nul("1")} << 0;
    QTest::newRow("postal code") << "getInfCEP" << QStringList{nul("01310100")} << 0;
}

// As on SQLite, whatever the driver does with a NUL in a bound text.
void TestQueryFunctions::nulArgumentMatchesNothing()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(int, rows);
    ASK_PACKET(content, function, args);
    QCOMPARE(content.rows.size(), rows);
    // The answer is still a full packet that describes its fields, even where nothing matches.
    QVERIFY(!content.fields.isEmpty());
}

void TestQueryFunctions::missingTableGivesTheDatabaseMessage()
{
    if (!sqliteCopy())
        QSKIP("alters the database: SQLite copy only");
    const QString broken = copyWithoutCepTable();
    QVERIFY(!broken.isEmpty());

    writeSettings(broken);
    // An open connection would stay on the old file. Closing it after the settings are written
    // makes the next query connect again, and so read the new path.
    rdmEndEntrega->adcEndEntrega.setConnected(false);
    // Twice, because the second call comes after a failure and a successful query on the same
    // connection; it must again give the database's message and not some follow-up error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Answer a = ask(QStringLiteral("getInfCEP"), {QStringLiteral("01310100")});
        QCOMPARE(a.status, 0);
        QVERIFY2(platform::isFailureText(a.result), qPrintable(describe(a)));
        QVERIFY2(a.result.toString().contains(QLatin1String("no such table")), qPrintable(describe(a)));
        // streetCeps() reports trouble in its failure field instead of a failure text as result,
        // and must then hold no rows.
        const dataservice::StreetCeps street = dataservice::streetCeps("SP", "5030", "Avenida Paulista");
        QVERIFY2(street.failure.contains(QLatin1String("no such table")) && street.rows.isEmpty(),
                 qPrintable(street.failure));
        // The failed query does not spoil the next call of another function.
        ASK_PACKET(countries, QStringLiteral("getPais"), {"", "T"});
        QCOMPARE(countries.rows.size(), 4);
    }
    // The support log names the function and its arguments.
    const QString log = supportLog();
    QVERIFY2(log.contains(QLatin1String("INFO  query-failed method=getInfCEP args=\"P_CEP=01310100\" error=")),
             qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("no such table")), qPrintable(log));

    // Back to the complete database by the same two steps, settings first and then the close. The
    // getInfCEP call that follows shows that the CEP table can be read again.
    writeSettings(m_connection);
    rdmEndEntrega->adcEndEntrega.setConnected(false);
    ASK_PACKET(cep, QStringLiteral("getInfCEP"), {"01310100"});
    QCOMPARE(cep.rows.size(), 1);
}

void TestQueryFunctions::streetCeps_data()
{
    QTest::addColumn<QStringList>("args"); // state, municipality code, street
    QTest::addColumn<QStringList>("rows"); // NRCEP|DSLOGCEP|NMBAIRRO

    // One street with two postal codes; both are expected, the lower code first.
    const QString paulista1 = "01310100|Avenida Paulista|Bela Vista", paulista2 = "01310200|Avenida Paulista|Bela Vista";
    QTest::newRow("whole name") << QStringList{"SP", "5030", "Avenida Paulista"} << QStringList{paulista1, paulista2};
    // AV is only the beginning of Avenida: a word of the search may match part of a word in the
    // street's name, whatever its case.
    QTest::newRow("part of a word, capitals") << QStringList{"SP", "5030", "AV PAULISTA"}
                                             << QStringList{paulista1, paulista2};
    // Three differences at once from Rua da Consolação: a double space, no accents, and the word
    // da missing. None of them may prevent the match.
    QTest::newRow("words folded, one left out")
        << QStringList{"SP", "5030", "rua  consolacao"} << QStringList{"01301000|Rua da Consolação|Consolação"};
    // Every word has to be found. Norte is not in the name, so the two matching words are not
    // enough.
    QTest::newRow("a word the street lacks") << QStringList{"SP", "5030", "Avenida Paulista Norte"} << QStringList{};
    QTest::newRow("another municipality") << QStringList{"MG", "0620", "Avenida Paulista"} << QStringList{};
    QTest::newRow("another state, same code") << QStringList{"MG", "5030", "Avenida Paulista"} << QStringList{};
    // As getInfCEP: a CEP whose neighbourhood is gone is no row.
    QTest::newRow("neighbourhood gone") << QStringList{"SP", "5030", "Rua Sem Bairro"} << QStringList{};
    // Nothing is left once blanks and punctuation are taken away. Without words to look for the
    // answer is empty, not every street of the municipality.
    QTest::newRow("no words") << QStringList{"SP", "5030", " ,. "} << QStringList{};
    QTest::newRow("quotes stay text") << QStringList{"SP", "5030", "Paulista' OR '1'='1"} << QStringList{};
    QTest::newRow("quoted state") << QStringList{"SP' OR '1'='1", "5030", "Paulista"} << QStringList{};
}

void TestQueryFunctions::streetCeps()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    const dataservice::StreetCeps found = dataservice::streetCeps(args[0], args[1], args[2]);
    QVERIFY2(found.failure.isEmpty(), qPrintable(found.failure));
    QStringList got;
    for (const dataservice::StreetCepRow &r : found.rows)
        got << r.cep + u'|' + r.street + u'|' + r.bairro;
    QCOMPARE(got, rows);
    // The table is whole afterwards.
    ASK_PACKET(cep, QStringLiteral("getInfCEP"), {"01310100"});
    QCOMPARE(cep.rows.size(), 1);
}

// The consumer's own row, whatever the location tables hold of its codes
// (consumer 2's neighbourhood is not in them), and none for no consumer.
void TestQueryFunctions::consumerRow()
{
    // The same consumer for whom getEndCons finds nothing in answers(). This function does not
    // join, so the row comes back with its code 0000000099 as stored.
    const dataservice::ConsumerRowAnswer own = dataservice::consumerRow("1", "2");
    QVERIFY(!own.failure);
    QVERIFY(own.row);
    const QStringList got = {own.row->cdPais,   own.row->sgEstado, own.row->cdMunicipio, own.row->cdBairro,
                             own.row->endereco, own.row->cep,      own.row->complemento, own.row->referencia};
    QCOMPARE(got, (QStringList{"0055", "SP", "5030", "0000000099", "Rua Augusta, 200", "01305000", "", ""}));
    const dataservice::ConsumerRowAnswer none = dataservice::consumerRow("1", "99");
    // An unknown consumer is not an error: failure and row are both unset, and callers have to
    // tell this case from a failed query.
    QVERIFY(!none.failure);
    QVERIFY(!none.row);
    // The length 2 is given explicitly, as fromUtf8() would otherwise stop at the NUL and ask for
    // consumer 1, who exists.
    QVERIFY(!dataservice::consumerRow(QString::fromUtf8("1\0", 2), "2").row); // NUL matches nothing
}

void TestQueryFunctions::streetCepsAtMostFifty()
{
    if (!sqliteCopy())
        QSKIP("alters the database: SQLite copy only");
    // Runs one statement over a connection of its own, opened and removed on each call, so that
    // the module's connection is left alone. The inner block ends the database object before
    // removeDatabase().
    const auto exec = [this](const QString &sql) {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("filler"));
            db.setDatabaseName(m_connection);
            ok = db.open() && QSqlQuery(db).exec(sql);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("filler"));
        return ok;
    };
    QStringList values;
    // Sixty codes, 13100000 to 13100059, all for one street. There have to be more of them than
    // MaxStreetCeps, or the limit would not be reached.
    for (int i = 0; i < 60; ++i)
        values << QStringLiteral("('%1', 'Rua Longa', '0055', 'SP', '0950', '0000000001')").arg(13100000 + i);
    QVERIFY(exec(QStringLiteral("INSERT INTO CEP VALUES ") + values.join(u',')));
    const dataservice::StreetCeps found = dataservice::streetCeps("SP", "0950", "Rua Longa");
    // Deleted before the answer is checked: a failing check leaves the function at once, and the
    // extra rows would stay for the tests that follow.
    QVERIFY(exec(QStringLiteral("DELETE FROM CEP WHERE DSLOGCEP = 'Rua Longa'")));
    QVERIFY2(found.failure.isEmpty(), qPrintable(found.failure));
    QCOMPARE(found.rows.size(), dataservice::MaxStreetCeps);
    // The lowest code comes first, so the rows are put in order before the list is cut.
    QCOMPARE(found.rows.first().cep, QStringLiteral("13100000"));
}

void TestQueryFunctions::connectionEventsRunOnce()
{
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;
    // Creating the module must not connect by itself; the counts below start from this zero.
    QCOMPARE(dm.beforeConnectCount, 0);
    dm.adcEndEntrega.setConnected(true);
    // Asking for a connection that is already open must not run the events a second time, nor may
    // the six queries after it.
    dm.adcEndEntrega.setConnected(true);
    for (const auto &[function, args] : oneCallEach())
        QCOMPARE(ask(function, args).status, 0);
    QCOMPARE(dm.beforeConnectCount, 1);
    QCOMPARE(dm.afterConnectCount, 1);
    QVERIFY(dm.adcEndEntrega.connected());
}

void TestQueryFunctions::failedFirstConnectionIsRetried()
{
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;
    // Written after the module was created, which works because the settings are read when it
    // connects.
    writeSettings(m_dir.filePath(QStringLiteral("no-such-folder/zebsample.db")));
    // Declared outside the try block and empty at first, so the check below also fails if
    // setConnected() throws nothing.
    QString message;
    try {
        dm.adcEndEntrega.setConnected(true);
    } catch (const platform::DatabaseError &e) {
        message = e.message();
    }
    QVERIFY2(message.contains(QLatin1String("no-such-folder")), qPrintable(message));
    // The event before connecting runs for each attempt, the one after only when the connection is
    // open: 1 and 0 here, 2 and 0 after the failed getPais, 3 and 1 once the settings are right.
    QCOMPARE(dm.beforeConnectCount, 1);
    QCOMPARE(dm.afterConnectCount, 0);

    // A query function on the unopened connection tries again and reports.
    const Answer a = ask(QStringLiteral("getPais"), {QString(), QStringLiteral("T")});
    QCOMPARE(a.status, 0);
    QVERIFY2(platform::isFailureText(a.result) && !a.result.toString().isEmpty(), qPrintable(describe(a)));
    QCOMPARE(dm.beforeConnectCount, 2);

    writeSettings(m_connection);
    dm.adcEndEntrega.setConnected(true);
    QCOMPARE(dm.beforeConnectCount, 3);
    QCOMPARE(dm.afterConnectCount, 1);
    ASK_PACKET(countries, QStringLiteral("getPais"), {"", "T"});
    QCOMPARE(countries.rows.size(), 4);
}

void TestQueryFunctions::droppedConnectionIsReopened()
{
    TrdmEndEntrega &dm = *rdmEndEntrega;
    dm.adcEndEntrega.setConnected(true);
    // The module may have connected several times in earlier tests, so the count is compared with
    // its value here and not with a fixed number.
    const int before = dm.beforeConnectCount;
    // Closes the connection without telling the module, as database() refers to the same
    // underlying connection. The next query has to find out and reopen it, once.
    dm.adcEndEntrega.database().close(); // as when the server drops the session
    ASK_PACKET(countries, QStringLiteral("getPais"), {"0055", ""});
    QCOMPARE(countries.rows.size(), 1);
    QCOMPARE(dm.beforeConnectCount, before + 1);
    QVERIFY2(supportLog().contains(QLatin1String("INFO  reconnect connection=adcEndEntrega outcome=ok")),
             qPrintable(supportLog()));
}

// ConnectionString under another section is read by nobody: when the
// connection fails, the text and the support log say where it stands.
void TestQueryFunctions::misplacedConnectionStringIsNamed()
{
    {
        // Written directly because the key has to stand under the wrong section here. The block
        // closes the file, and so flushes it, before the module reads it.
        QFile ini(m_hostDir + QStringLiteral("/zebhost.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Zeb00400]\nConnectionString=" + m_connection.toUtf8() + "\n");
    }
    const QByteArray sample = qgetenv("ZEB_SAMPLE_DB");
    // Points to a folder that does not exist so that connecting fails, as the misplaced key is
    // named only with a failed connection.
    qputenv("ZEB_SAMPLE_DB", QFile::encodeName(m_dir.filePath(QStringLiteral("no-such-folder/zebsample.db"))));
    freshModule();
    QString message;
    try {
        connectDataModule();
    } catch (const platform::DatabaseError &e) {
        message = e.message();
    }
    // The variable, the settings and the module are all put back before the first check, since a
    // failing check would leave the function and skip them.
    qputenv("ZEB_SAMPLE_DB", sample);
    writeSettings(m_connection);
    freshModule();
    QVERIFY2(message.contains(QStringLiteral("ConnectionString está em [Zeb00400], não em [Database]")), qPrintable(message));
    QVERIFY2(supportLog().contains(QStringLiteral("settings-misplaced file=")) && supportLog().contains(QStringLiteral("key=ConnectionString section=Zeb00400 expected=Database")),
             qPrintable(supportLog()));
}

// The lock outlasts the bounds set here and is shorter than SQLite's own
// 5 s wait, so a call that ignores the settings waits it out and succeeds.
void TestQueryFunctions::lockedTableFailsWithinTheBound()
{
    writeSettings(m_connection, "BusyTimeoutMs=100\nQueryTimeoutS=1\n");
    freshModule();
    // Opens the connection under the new bounds first, so that the call made during the lock tests
    // the wait of a query and not that of connecting.
    QCOMPARE(ask(QStringLiteral("getPais"), {"0055", ""}).status, 0); // connected before the lock
    {
        // The end of this block waits for the thread in the destructor, so the getPais call after
        // it cannot meet the lock any more.
        LockHolder holder(m_connection, sqliteCopy(), 3000);
        if (!holder.waitLocked())
            QSKIP(qPrintable(QStringLiteral("no table lock on this database: ") + holder.why()));
        const Answer a = ask(QStringLiteral("getPais"), {"", "T"});
        // Asked right after the call: if the three seconds were already over, the answer would say
        // nothing about how a locked table is handled.
        QVERIFY2(holder.holding(), "the lock was gone before the call came back");
        QCOMPARE(a.status, 0);
        QVERIFY2(platform::isFailureText(a.result) && !a.result.toString().isEmpty(), qPrintable(describe(a)));
    }
    // The lock is gone: the same connection answers again.
    ASK_PACKET(countries, QStringLiteral("getPais"), {"", "T"});
    QCOMPARE(countries.rows.size(), 4);

    writeSettings(m_connection);
    // A new module, so that no connection with the short bounds is left in use.
    freshModule();
}

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestQueryFunctions)
#include "tst_queryfunctions.moc"
