// The street abbreviations: every title and type with its abbreviation,
// the order they are applied in, the cut, and the house number kept.
#include "hostlib/streetnames.h"

#include <QTest>

// Checks how hostlib shortens a street name. abbreviateStreetOnce makes one abbreviation a call, a
// title before the street type, and returns nullopt when none is left. fitStreet has to bring name
// and rest within a given size: it abbreviates no further than needed, then cuts the name, and
// cuts the rest when that alone is too long. The first two tables cover the single step and the
// third the whole fit, so a changed abbreviation can break rows in more than one.
class TestStreetNames : public QObject {
    Q_OBJECT
private slots:
    void eachAbbreviation_data();
    void eachAbbreviation();
    void wordsAndCase_data();
    void wordsAndCase();
    void fit_data();
    void fit();
};

// Written out here, not read from the table: a wrong entry there fails.
void TestStreetNames::eachAbbreviation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("once");
    const char *titles[][2] = {
        {"Presidente", "Pres."},   {"Doutor", "Dr."},          {"Doutora", "Dra."},       {"Professor", "Prof."},
        {"Professora", "Profa."},  {"Engenheiro", "Eng."},     {"General", "Gen."},       {"Coronel", "Cel."},
        {"Marechal", "Mal."},      {"Almirante", "Alm."},      {"Brigadeiro", "Brig."},   {"Capitão", "Cap."},
        {"Tenente", "Ten."},       {"Sargento", "Sgt."},       {"Governador", "Gov."},    {"Senador", "Sen."},
        {"Deputado", "Dep."},      {"Vereador", "Ver."},       {"Prefeito", "Pref."},     {"Ministro", "Min."},
        {"Desembargador", "Des."}, {"Comendador", "Com."},     {"Monsenhor", "Mons."},    {"Padre", "Pe."},
        {"Frei", "Fr."},           {"Santa", "Sta."},          {"Santo", "Sto."},         {"São", "S."},
        {"Nossa Senhora", "N. Sra."}, {"Visconde", "Visc."},   {"Barão", "Bar."},
    };
    // A title goes before the street type.
    for (const auto &t : titles)
        QTest::newRow(t[0]) << QStringLiteral("Rua %1 Silva").arg(QString::fromUtf8(t[0]))
                            << QStringLiteral("Rua %1 Silva").arg(QString::fromUtf8(t[1]));
    const char *types[][2] = {
        {"Avenida", "Av."}, {"Rua", "R."},       {"Travessa", "Tv."}, {"Alameda", "Al."}, {"Praça", "Pç."},
        {"Estrada", "Est."}, {"Rodovia", "Rod."}, {"Largo", "Lg."},  {"Viela", "Vl."},
    };
    // No title stands in these names, since one would be abbreviated first and leave the type as
    // it was: "Avenida das Flores" gives "Av. das Flores".
    for (const auto &t : types)
        QTest::newRow(t[0]) << QStringLiteral("%1 das Flores").arg(QString::fromUtf8(t[0]))
                            << QStringLiteral("%1 das Flores").arg(QString::fromUtf8(t[1]));
}

void TestStreetNames::eachAbbreviation()
{
    QFETCH(QString, name);
    QFETCH(QString, once);
    QCOMPARE(hostlib::abbreviateStreetOnce(name), std::optional<QString>(once));
}

void TestStreetNames::wordsAndCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("once"); // empty: nothing to abbreviate
    // The first four rows follow one name through repeated calls, each row's result being the next
    // row's input.
    QTest::newRow("titles left to right") << "Rua Doutor Professor Lima" << "Rua Dr. Professor Lima";
    QTest::newRow("the next title after one") << "Rua Dr. Professor Lima" << "Rua Dr. Prof. Lima";
    QTest::newRow("the type last") << "Rua Dr. Prof. Lima" << "R. Dr. Prof. Lima";
    QTest::newRow("nothing left") << "R. Dr. Prof. Lima" << "";
    QTest::newRow("a title as first word") << "Presidente Vargas" << "Pres. Vargas";
    QTest::newRow("the type only as first word") << "Beco da Rua Velha" << "";
    // "Santana" begins with "Santa", a title in the table above; it must stay whole, which leaves
    // the type to shorten.
    QTest::newRow("whole words only") << "Rua Santana" << "R. Santana";
    QTest::newRow("no plural of a type") << "Ruas Unidas" << "";
    QTest::newRow("two words together") << "Rua Nossa Senhora da Paz" << "Rua N. Sra. da Paz";
    QTest::newRow("one of the two alone") << "Rua Nossa Terra" << "R. Nossa Terra";
    // Matching ignores case, and the abbreviation takes the case of the word it replaces: "são"
    // gives "s.", "SÃO" gives "S.".
    QTest::newRow("lower case") << "avenida são joão" << "avenida s. joão";
    QTest::newRow("upper case") << "AVENIDA SÃO JOÃO" << "AVENIDA S. JOÃO";
    QTest::newRow("without accents") << "Avenida Sao Joao" << "Avenida S. Joao";
    QTest::newRow("blanks kept") << "Rua  Marechal   Deodoro" << "Rua  Mal.   Deodoro";
}

void TestStreetNames::wordsAndCase()
{
    QFETCH(QString, name);
    QFETCH(QString, once);
    const std::optional<QString> got = hostlib::abbreviateStreetOnce(name);
    QCOMPARE(got.value_or(QString()), once);
}

void TestStreetNames::fit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shortened");

    // 51 characters, one over the size of 50 used below. With "Pres." it has 46, with "Av." as
    // well 42.
    const QString jk = QStringLiteral("Avenida Presidente Juscelino Kubitschek de Oliveira");
    QTest::newRow("fits as it is") << "Avenida Paulista" << ", 1000" << 50 << "Avenida Paulista, 1000" << false;
    // 44 and 6 make 50: the limit itself still fits.
    QTest::newRow("exactly the size") << QString(44, u'a') << ", 1000" << 50 << QString(44, u'a') + ", 1000" << false;
    QTest::newRow("one title is enough") << jk << "" << 50 << "Avenida Pres. Juscelino Kubitschek de Oliveira"
                                         << true;
    QTest::newRow("title, then type") << jk << ", 1830" << 50 << "Av. Pres. Juscelino Kubitschek de Oliveira, 1830"
                                      << true;
    // Both abbreviations leave 42 characters and the rest takes 13, 55 in all, so the name is cut
    // to 50 - 13 = 37, ending in "Oli".
    QTest::newRow("number and what follows kept")
        << jk << ", 1830 fundos" << 50 << "Av. Pres. Juscelino Kubitschek de Oli, 1830 fundos" << true;
    QTest::newRow("cut after the abbreviations")
        << "Rua Almeida Prado Bittencourt Vasconcelos Albuquerque" << ", 1500" << 40
        << "R. Almeida Prado Bittencourt Vasco, 1500" << true;
    // The rest takes 3 of 14, leaving 11 for the name; the eleventh is the blank after "Joaquim",
    // which is dropped, so the text has 13 characters.
    QTest::newRow("no blank left at the cut") << "Rua Joaquim Almeida Prado" << " 15" << 14 << "R. Joaquim 15"
                                               << true;
    // The rest has 10 characters for 8 places: the name goes entirely and the rest loses its end.
    QTest::newRow("what follows alone too long") << "Rua A" << ", 12345678" << 8 << ", 123456" << true;
}

void TestStreetNames::fit()
{
    QFETCH(QString, name);
    QFETCH(QString, rest);
    QFETCH(int, max);
    QFETCH(QString, text);
    QFETCH(bool, shortened);
    const hostlib::FittedStreet fitted = hostlib::fitStreet(name, rest, max);
    QCOMPARE(fitted.text, text);
    QCOMPARE(fitted.shortened, shortened);
    QVERIFY(fitted.text.size() <= max);
    // The name given back has to be the one used in the text, after abbreviating and cutting, not
    // the one passed in.
    QVERIFY(fitted.text.startsWith(fitted.name));
}

QTEST_MAIN(TestStreetNames)
#include "tst_streetnames.moc"
