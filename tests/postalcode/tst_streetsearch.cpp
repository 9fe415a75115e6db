// The street search of the first kind of service: the request path and the
// answer read from its JSON array.
#include "postalcode/streetsearch.h"

#include <QTest>

// Checks three functions with fixed inputs and no network: the request path built from state,
// municipality and street, the answer read from a status and a JSON body, and the rows kept for
// the searched state. Each data table feeds the test of the same name, one call per row, while
// replyRows compares complete rows field by field. Outcome is registered as a metatype here
// because the reply table carries it in a QVariant column. The tests share no state and can run in
// any order.
Q_DECLARE_METATYPE(cep::Outcome)

using cep::Outcome;

class TestStreetSearch : public QObject {
    Q_OBJECT

private slots:
    void path_data();
    void path();
    void reply_data();
    void reply();
    void replyRows();
    void rowsOfState_data();
    void rowsOfState();
};

void TestStreetSearch::path_data()
{
    QTest::addColumn<QString>("uf");
    QTest::addColumn<QString>("municipality");
    QTest::addColumn<QString>("street");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain") << "SP" << "Campinas" << "Rua Maria Monteiro" << "/ws/SP/Campinas/Rua%20Maria%20Monteiro/json/";
    QTest::newRow("accents kept, as UTF-8")
        << "SP" << "São Paulo" << "Rua Cônego Eugênio Leite"
        << "/ws/SP/S%C3%A3o%20Paulo/Rua%20C%C3%B4nego%20Eug%C3%AAnio%20Leite/json/";
    // Each part stays one segment, whatever the operator typed.
    QTest::newRow("separators encoded") << "SP" << "São Paulo" << "Rua A/../B?x=1#y%"
                                        << "/ws/SP/S%C3%A3o%20Paulo/Rua%20A%2F..%2FB%3Fx%3D1%23y%25/json/";
    // Each part is trimmed before it is encoded, so outer blanks vanish while the inner ones of
    // "Rua do Ferro" become %20.
    QTest::newRow("blanks around") << " MG " << " Serro " << " Rua do Ferro " << "/ws/MG/Serro/Rua%20do%20Ferro/json/";
    // A path step in place of a name would ask for another street: no request.
    QTest::newRow("dot as the state") << "." << "Serro" << "Rua do Ferro" << "";
    // Trimming has to come before the dot check: " .. " is a path step only once its blanks are
    // gone. Percent-encoding would not help, since dots are left as they are.
    QTest::newRow("dots as the municipality") << "MG" << " .. " << "Rua do Ferro" << "";
    QTest::newRow("dots as the street") << "MG" << "Serro" << ".." << "";
    // Only a part made up entirely of a path step is refused. "..Serro" is an ordinary name and
    // goes into the path unchanged.
    QTest::newRow("dots inside a name stay") << "MG" << "..Serro" << "R. A" << "/ws/MG/..Serro/R.%20A/json/";
}

void TestStreetSearch::path()
{
    QFETCH(QString, uf);
    QFETCH(QString, municipality);
    QFETCH(QString, street);
    QFETCH(QString, path);
    // The refused rows expect an empty path, which is how the function says that no request is to
    // be made.
    QCOMPARE(cep::streetSearchPath(uf, municipality, street), path);
}

void TestStreetSearch::reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("rows");

    const QByteArray one = R"([{"cep":"01310-100","logradouro":"Avenida Paulista","complemento":"de 612 a 1510 - lado par",)"
                           R"("bairro":"Bela Vista","localidade":"São Paulo","uf":"SP"}])";
    QTest::newRow("one row") << 200 << one << Outcome::Found << 1;
    // An empty array is a real answer, that the street has no CEP, and so differs from Failed.
    QTest::newRow("no CEP") << 200 << QByteArray("[]") << Outcome::NotFound << 0;
    QTest::newRow("blanks around []") << 200 << QByteArray(" [ ]\n") << Outcome::NotFound << 0;
    // Of the four elements, one has a CEP that is too short, one has no CEP and one is a bare
    // number, so only the last counts.
    QTest::newRow("rows without a CEP left out")
        << 200 << QByteArray(R"([{"cep":"123"},{"logradouro":"x"},7,{"cep":"01310100","logradouro":"Avenida Paulista"}])")
        << Outcome::Found << 1;
    QTest::newRow("a row with a control character left out")
        << 200 << QByteArray(R"([{"cep":"01310100","logradouro":"Rua\u001b[2J"},{"cep":"01310200","logradouro":"Rua"}])")
        << Outcome::Found << 1;
    // An array that had elements but no usable one is Failed, not NotFound: it does not show that
    // the street has no CEP.
    QTest::newRow("nothing but unusable rows") << 200 << QByteArray(R"([{"cep":"abc"},null])") << Outcome::Failed << 0;
    // A row is a CEP with a street, every field a text (or null).
    QTest::newRow("a number for the street left out")
        << 200 << QByteArray(R"([{"cep":"01310100","logradouro":5,"uf":null},{"cep":"01310200","logradouro":"Rua"}])")
        << Outcome::Found << 1;
    // CEP and street are good here; the number in the state field alone drops the row, and with no
    // other row left the answer fails.
    QTest::newRow("a number for the state left out")
        << 200 << QByteArray(R"([{"cep":"01310100","logradouro":"Rua","uf":35}])") << Outcome::Failed << 0;
    QTest::newRow("no street left out")
        << 200 << QByteArray(R"([{"cep":"01310100","uf":"SP"},{"cep":"01310200","logradouro":" ","uf":"SP"}])")
        << Outcome::Failed << 0;
    QTest::newRow("a lone surrogate left out")
        << 200 << QByteArray(R"([{"cep":"01310100","logradouro":"Rua \ud800"},{"cep":"01310200","logradouro":"Rua"}])")
        << Outcome::Found << 1;
    QTest::newRow("error object") << 200 << QByteArray(R"({"erro":true})") << Outcome::Failed << 0;
    QTest::newRow("400") << 400 << QByteArray("[]") << Outcome::Failed << 0;
    // The body is the one that gives Found with status 200, so only the status can cause the
    // failure.
    QTest::newRow("500 with rows") << 500 << one << Outcome::Failed << 0;
    // Forty bytes end inside the street's text, after "Avenid", so the JSON is incomplete.
    QTest::newRow("cut short") << 200 << one.left(40) << Outcome::Failed << 0;
    QTest::newRow("xml") << 200 << QByteArray("<xmlcep><erro>true</erro></xmlcep>") << Outcome::Failed << 0;
    // The brackets put the body two bytes over the limit. Without the limit it would parse as an
    // empty array and give NotFound.
    QTest::newRow("over the size limit")
        << 200 << ("[" + QByteArray(cep::MaxAnswerBytes, ' ') + "]") << Outcome::Failed << 0;
}

void TestStreetSearch::reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(int, rows);
    const cep::StreetReply r = cep::streetReply(status, body);
    QCOMPARE(r.outcome, outcome);
    // The count is compared for failures too, so a failed answer must not carry rows.
    QCOMPARE(r.ceps.size(), rows);
}

void TestStreetSearch::replyRows()
{
    const QByteArray body =
        R"([{"cep":"01310-100","logradouro":"Avenida Paulista","complemento":"de 612 a 1510 - lado par",)"
        R"("bairro":"Bela Vista","localidade":"São Paulo","uf":"SP"},)"
        R"({"cep":"01311-000","logradouro":"Rua Cônego Eugênio Leite","complemento":"",)"
        R"("bairro":"Pinheiros","localidade":"São Paulo","uf":"SP"}])";
    const cep::StreetReply r = cep::streetReply(200, body);
    // The hyphen is taken out of the CEP, the rows keep the order of the array, and the address
    // fields run from state down to complement, unlike in the JSON.
    QCOMPARE(r.ceps, (QList<cep::StreetCep>{
                         {"01310100", {"SP", "São Paulo", "Bela Vista", "Avenida Paulista", "de 612 a 1510 - lado par"}},
                         {"01311000", {"SP", "São Paulo", "Pinheiros", "Rua Cônego Eugênio Leite", ""}},
                     }));
}

void TestStreetSearch::rowsOfState_data()
{
    QTest::addColumn<QString>("uf");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("the searched state") << "SP" << QStringList{"01310100", "01310300"};
    QTest::newRow("letter case and blanks aside") << " sp " << QStringList{"01310100", "01310300"};
    QTest::newRow("another state") << "AC" << QStringList{"69900100"};
    // With no state searched nothing is kept, not even the row whose own state is empty, though
    // the two texts are equal.
    QTest::newRow("no state searched") << "" << QStringList{};
}

// A row of another state, or of none, is no CEP of the searched street.
void TestStreetSearch::rowsOfState()
{
    QFETCH(QString, uf);
    QFETCH(QStringList, kept);
    // The third row has no state and the fourth has it in small letters, so a search for SP keeps
    // the first and the fourth.
    const QList<cep::StreetCep> rows{{"01310100", {"SP", "São Paulo", "", "Rua A", ""}},
                                     {"69900100", {"AC", "Rio Branco", "", "Rua A", ""}},
                                     {"01310200", {"", "", "", "Rua A", ""}},
                                     {"01310300", {"sp", "São Paulo", "", "Rua A", ""}}};
    QStringList ceps;
    for (const cep::StreetCep &c : cep::rowsOfState(rows, uf))
        ceps.append(c.cep);
    QCOMPARE(ceps, kept);
}

QTEST_APPLESS_MAIN(TestStreetSearch)
#include "tst_streetsearch.moc"
