// Confirm's checks of the address against its CEP: the states' CEP blocks,
// the lines of the checks that fail, and the question that lists them.
#include "address/cepcheck.h"

#include <QTest>

using address::CepAgreement;

// Runs the address checks on fixed inputs and compares their exact results. Each data slot builds
// a table of rows, and Qt Test then calls the slot of the same name once per row, which fetches
// its columns by name. The rows share no state, so they can be added or reordered freely. The
// question's text is checked once, without a table.
class TestCepCheck : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by the _data suffix, so both names must change together.
    void stateOfCep_data();
    void stateOfCep();
    void disagreements_data();
    void disagreements();
    void question();
};

void TestCepCheck::stateOfCep_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QString>("uf");
    // Every block's first and last CEP.
    const struct {
        // Both ends belong to the block. A state can own two: RR's 69300000 to 69399999 splits
        // AM's, so testing only a state's outermost CEPs would miss the hole.
        const char *from, *to, *uf;
    } blocks[] = {
        {"01000000", "19999999", "SP"}, {"20000000", "28999999", "RJ"}, {"29000000", "29999999", "ES"},
        {"30000000", "39999999", "MG"}, {"40000000", "48999999", "BA"}, {"49000000", "49999999", "SE"},
        {"50000000", "56999999", "PE"}, {"57000000", "57999999", "AL"}, {"58000000", "58999999", "PB"},
        {"59000000", "59999999", "RN"}, {"60000000", "63999999", "CE"}, {"64000000", "64999999", "PI"},
        {"65000000", "65999999", "MA"}, {"66000000", "68899999", "PA"}, {"68900000", "68999999", "AP"},
        {"69000000", "69299999", "AM"}, {"69400000", "69899999", "AM"}, {"69300000", "69399999", "RR"},
        {"69900000", "69999999", "AC"}, {"70000000", "72799999", "DF"}, {"73000000", "73699999", "DF"},
        {"72800000", "72999999", "GO"}, {"73700000", "76799999", "GO"}, {"76800000", "76999999", "RO"},
        {"77000000", "77999999", "TO"}, {"78000000", "78899999", "MT"}, {"79000000", "79999999", "MS"},
        {"80000000", "87999999", "PR"}, {"88000000", "89999999", "SC"}, {"90000000", "99999999", "RS"},
    };
    for (const auto &b : blocks) {
        // Values are streamed in the order of the addColumn calls; Qt Test stores a const char *
        // as a QString, which matches the column type.
        QTest::addRow("%s first", b.uf) << b.from << b.uf;
        QTest::addRow("%s last", b.uf) << b.to << b.uf;
    }
    // One below SP's 01000000. An empty uf expects no state.
    QTest::newRow("below the first block") << "00999999" << "";
    QTest::newRow("with its dash") << "13025-150" << "SP";
    QTest::newRow("blanks around") << " 20040-002 " << "RJ";
    // Read as a number, 1302515 would still fall between 01000000 and 19999999, so the length has
    // to be checked before the blocks.
    QTest::newRow("seven digits") << "1302515" << "";
    QTest::newRow("nine digits") << "130251500" << "";
    // Eight digits remain if the dash is dropped, and 13025150 is in SP: the dash counts only
    // after the fifth digit.
    QTest::newRow("dash elsewhere") << "1302-5150" << "";
    QTest::newRow("letters") << "13025a50" << "";
    QTest::newRow("empty") << "" << "";
}

void TestCepCheck::stateOfCep()
{
    QFETCH(QString, cep);
    QFETCH(QString, uf);
    QCOMPARE(address::stateOfCep(cep), uf);
}

void TestCepCheck::disagreements_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QString>("pais");
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("filledBy");
    QTest::addColumn<QString>("faixa");
    QTest::addColumn<QStringList>("lines");

    const QString par = "de 612 a 1510 - lado par";
    QTest::newRow("agrees") << "01310100" << "0055" << "SP" << "Avenida Paulista, 1000" << "01310100" << par
                            << QStringList{};
    // 1001 lies between 612 and 1510 but is odd, so only the side of the street rules it out.
    QTest::newRow("number outside the range")
        << "01310100" << "0055" << "SP" << "Avenida Paulista, 1001" << "01310100" << par
        << QStringList{"Número 1001 fora da faixa deste CEP (de 612 a 1510 - lado par)"};
    QTest::newRow("no number") << "01310100" << "0055" << "SP" << "Avenida Paulista" << "01310100" << par
                               << QStringList{};
    QTest::newRow("range of no known form") << "01310100" << "0055" << "SP" << "Avenida Paulista, 1"
                                            << "01310100" << "apto 1 a 9" << QStringList{};
    // The state is typed in lower case, yet the line shows RJ, and the CEP gains its dash.
    QTest::newRow("CEP of another state") << "13025150" << "0055" << "rj" << "Rua Maria Monteiro, 50"
                                          << "13025150" << "" << QStringList{"CEP 13025-150 não pertence ao estado RJ"};
    QTest::newRow("country typed short") << "13025150" << "55" << "RJ" << "" << "" << ""
                                         << QStringList{"CEP 13025-150 não pertence ao estado RJ"};
    QTest::newRow("outside Brazil") << "13025150" << "0054" << "RJ" << "" << "" << "" << QStringList{};
    QTest::newRow("no state") << "13025150" << "0055" << "" << "" << "" << "" << QStringList{};
    // A CEP below the first block has no state, which counts as a disagreement with the one typed.
    QTest::newRow("CEP of no state") << "00999000" << "0055" << "SP" << "" << "" << ""
                                     << QStringList{"CEP 00999-000 não pertence ao estado SP"};
    QTest::newRow("filled by another CEP")
        << "13025150" << "0055" << "SP" << "Avenida Paulista, 1000" << "01310100" << par
        << QStringList{"Endereço preenchido pelo CEP 01310-100, não pelo CEP 13025-150"};
    QTest::newRow("registered CEP with its dash") << "01310100" << "0055" << "SP" << "Avenida Paulista, 1000"
                                                  << "01310-100" << "" << QStringList{};
    // 1001 is odd, but no range line is expected: the range came with 01310100, not with the CEP
    // now typed.
    QTest::newRow("another state, another CEP") << "20040002" << "0055" << "SP" << "Avenida Paulista, 1001" << "01310100" << par
                               << QStringList{"CEP 20040-002 não pertence ao estado SP",
                                              "Endereço preenchido pelo CEP 01310-100, não pelo CEP 20040-002"};
    // The range line comes before the state line.
    QTest::newRow("range and state") << "01310100" << "0055" << "MG" << "Avenida Paulista, 1001" << "01310100"
                                     << par
                                     << QStringList{"Número 1001 fora da faixa deste CEP (de 612 a 1510 - lado par)",
                                                    "CEP 01310-100 não pertence ao estado MG"};
    // Too short to have a state, so no state line; it still differs from the CEP that filled the
    // address, and is shown as typed.
    QTest::newRow("incomplete CEP after a fill")
        << "0131" << "0055" << "SP" << "Avenida Paulista, 1000" << "01310100" << par
        << QStringList{"Endereço preenchido pelo CEP 01310-100, não pelo CEP 0131"};
    // RJ, the odd number and the other CEP would each give a line; an empty CEP silences them all.
    QTest::newRow("empty CEP") << "" << "0055" << "RJ" << "Avenida Paulista, 1001" << "01310100" << par
                               << QStringList{};
    // Without a filling CEP the range is not applied, although 1001 is outside it.
    QTest::newRow("nothing filled by a CEP") << "01310100" << "0055" << "SP" << "Avenida Paulista, 1001" << ""
                                             << par << QStringList{};
}

void TestCepCheck::disagreements()
{
    QFETCH(QString, cep);
    QFETCH(QString, pais);
    QFETCH(QString, estado);
    QFETCH(QString, endereco);
    QFETCH(QString, filledBy);
    QFETCH(QString, faixa);
    QFETCH(QStringList, lines);
    // Filled by position, and the values are nearly all QString, so a swapped pair would still
    // compile. The last one is the same for every row.
    const CepAgreement a{cep, pais, estado, endereco, filledBy, faixa, QStringLiteral("Avenida Paulista")};
    // Compares whole lists, so a missing, extra or reordered line fails.
    QCOMPARE(address::cepDisagreements(a), lines);
}

void TestCepCheck::question()
{
    QCOMPARE(address::cepQuestion({"CEP 13025-150 não pertence ao estado RJ",
                                   "Endereço preenchido pelo CEP 01310-100, não pelo CEP 13025-150"}),
             QStringLiteral("Confira o endereço:\nCEP 13025-150 não pertence ao estado RJ\n"
                            "Endereço preenchido pelo CEP 01310-100, não pelo CEP 13025-150\nConfirmar mesmo assim?"));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCepCheck)
#include "tst_cepcheck.moc"
