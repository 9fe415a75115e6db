// The range of house numbers of a CEP: every form the services write, the
// sides, the open end, texts of no known form; and the house number after
// the street's name.
#include "postalcode/numberrange.h"

#include <QTest>

using cep::NumberRange;
using Side = NumberRange::Side;

// The number column in houseNumber_data() holds this type, and Qt Test stores table cells by
// metatype. The macro has to stand outside any namespace and before that use.
Q_DECLARE_METATYPE(std::optional<int>)

class TestNumberRange : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: parseRange_data() runs first, then parseRange()
    // once per row. Renaming one without the other leaves QFETCH with no data.
    void parseRange_data();
    void parseRange();
    void houseNumber_data();
    void houseNumber();
    void keepHouseNumber_data();
    void keepHouseNumber();
};

void TestNumberRange::parseRange_data()
{
    // QFETCH finds a column by this name and type, while the cells of a row are matched by
    // position, so a new column needs a change in each row and in parseRange().
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QList<int>>("inside");
    QTest::addColumn<QList<int>>("outside");

    using L = QList<int>;
    // 611 is odd and 612 lies past the end, so the two outside numbers fail for different reasons:
    // side and interval.
    QTest::newRow("até, even") << "até 610 - lado par" << true << L{2, 610} << L{1, 612, 611};
    QTest::newRow("até, no side") << "até 999" << true << L{1, 2, 999} << L{1000};
    QTest::newRow("de a, even") << "de 612 a 1510 - lado par" << true << L{612, 1000, 1510} << L{610, 1000 + 1, 1512};
    QTest::newRow("de a, odd") << "de 1 a 99 - lado ímpar" << true << L{1, 51, 99} << L{2, 98, 101};
    QTest::newRow("ao fim, odd") << "de 1511 ao fim - lado ímpar" << true << L{1511, 99999} << L{1509, 1512};
    QTest::newRow("ao fim, no side") << "de 1001 ao fim" << true << L{1001, 5000} << L{1000};
    QTest::newRow("side alone, odd") << "lado ímpar" << true << L{1, 1001} << L{2, 1000};
    QTest::newRow("side alone, even") << "lado par" << true << L{2, 1000} << L{1, 1001};
    // A pair gives the odd and the even number of one end. With no side named, both 1 and 2 are
    // inside, and so are 99 and 100.
    QTest::newRow("pairs: both sides") << "de 1/2 a 99/100" << true << L{1, 2, 99, 100} << L{101, 0};
    // The larger number of a closing pair is the end: 1000 is still inside, 1001 is not.
    QTest::newRow("pair at the end") << "até 999/1000" << true << L{1, 1000} << L{1001};
    // In an opening pair the smaller number counts, so 1001 is inside.
    QTest::newRow("pair from, open end") << "de 1001/1002 ao fim" << true << L{1001, 1002, 3000} << L{1000};
    QTest::newRow("without accents, capitals") << "DE 612 A 1510 - LADO PAR" << true << L{700} << L{701};
    QTest::newRow("side without dash") << "de 2 a 98 lado par" << true << L{50} << L{51};
    QTest::newRow("blanks") << "  de  612 a 1510  -  lado par " << true << L{612} << L{611};

    // No known form: no check.
    QTest::newRow("empty") << "" << false << L{} << L{};
    QTest::newRow("other text") << "apto 101" << false << L{} << L{};
    QTest::newRow("single number") << "1510" << false << L{} << L{};
    QTest::newRow("backwards") << "de 1510 a 612" << false << L{} << L{};
    // An interval with no number of its side is no range to check against.
    QTest::newRow("one number, the other side") << "de 10 a 10 - lado ímpar" << false << L{} << L{};
    // 9 and 13 have the right side but miss the interval; 10 and 12 fail on both.
    QTest::newRow("one number, its side") << "de 11 a 11 - lado ímpar" << true << L{11} << L{9, 10, 12, 13};
    QTest::newRow("unknown side") << "de 1 a 99 - lado esquerdo" << false << L{} << L{};
    // The whole text must fit a form; a good beginning is not enough.
    QTest::newRow("trailing words") << "de 1 a 99 - lado par (fundos)" << false << L{} << L{};
    // The value does not fit a 32-bit int, and the expected result is no range, not a clipped or
    // wrapped end.
    QTest::newRow("number too long") << "até 99999999999" << false << L{} << L{};
    QTest::newRow("other digits") << "até ٦١٠" << false << L{} << L{};
}

void TestNumberRange::parseRange()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(QList<int>, inside);
    QFETCH(QList<int>, outside);

    const std::optional<NumberRange> range = cep::parseRange(text);
    // A failed QCOMPARE leaves the function, so a missing range is not dereferenced below. Rows
    // with known false must keep both lists empty for the same reason.
    QCOMPARE(range.has_value(), known);
    for (int n : inside)
        QVERIFY2(range->contains(n), qPrintable(QString::number(n)));
    for (int n : outside)
        QVERIFY2(!range->contains(n), qPrintable(QString::number(n)));
}

void TestNumberRange::houseNumber_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("knownStreet");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<int>>("number");

    // Cells must have exactly the column's type, so a bare std::nullopt or a plain int would not
    // do.
    const std::optional<int> none;
    QTest::newRow("comma") << "Avenida Paulista, 1000" << "" << "Avenida Paulista" << std::optional<int>(1000);
    QTest::newRow("blank") << "Avenida Paulista 1000 apto 12" << "" << "Avenida Paulista" << std::optional<int>(1000);
    QTest::newRow("no number") << "Avenida Paulista" << "" << "Avenida Paulista" << none;
    QTest::newRow("comma, no number") << "Avenida Paulista, s/n" << "" << "Avenida Paulista" << none;
    // The known street matches despite the cedilla, so 25 counts as part of the name and the
    // search goes on to 100. streetName() gets no known street and still stops at "Rua".
    QTest::newRow("digit in the name, known street")
        << "Rua 25 de Março, 100" << "Rua 25 de Marco" << "Rua" << std::optional<int>(100);
    QTest::newRow("digit in the name, unknown street") << "Rua 25 de Março, 100" << "" << "Rua" << std::optional<int>(25);
    QTest::newRow("known street is another") << "Rua Augusta, 200" << "Avenida Paulista" << "Rua Augusta"
                                             << std::optional<int>(200);
    QTest::newRow("known street is a prefix of a word")
        << "Rua Augustal 5" << "Rua Augusta" << "Rua Augustal" << std::optional<int>(5);
    QTest::newRow("empty") << "" << "" << "" << none;
    // The digits overflow an int, so there is no number, yet the name still ends before the comma.
    QTest::newRow("too long") << "Rua X, 12345678901" << "" << "Rua X" << none;
}

void TestNumberRange::houseNumber()
{
    QFETCH(QString, field);
    QFETCH(QString, knownStreet);
    QFETCH(QString, name);
    QFETCH(std::optional<int>, number);
    QCOMPARE(cep::streetName(field), name);
    QCOMPARE(cep::houseNumber(field, knownStreet), number);
}

void TestNumberRange::keepHouseNumber_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("street");
    QTest::addColumn<QString>("after");

    QTest::newRow("same street") << "Avenida Paulista, 1000" << "Avenida Paulista" << "Avenida Paulista, 1000";
    // The street's own spelling replaces the typed name, and what follows the name stays as typed,
    // here " 100 fundos" without a comma.
    QTest::newRow("written without accents")
        << "rua conego eugenio leite 100 fundos" << "Rua Cônego Eugênio Leite" << "Rua Cônego Eugênio Leite 100 fundos";
    QTest::newRow("short form") << "Av Paulista, 1000" << "Avenida Paulista" << "Avenida Paulista, 1000";
    QTest::newRow("digit in the name") << "Rua 25 de Março, 10" << "Rua 25 de Março" << "Rua 25 de Março, 10";
    // The number belonged to the old street, so it is dropped with it.
    QTest::newRow("another street") << "Rua Augusta, 200" << "Avenida Paulista" << "Avenida Paulista";
    QTest::newRow("no number") << "Avenida Paulista" << "Avenida Paulista" << "Avenida Paulista";
    QTest::newRow("empty field") << "" << "Avenida Paulista" << "Avenida Paulista";
}

void TestNumberRange::keepHouseNumber()
{
    QFETCH(QString, field);
    QFETCH(QString, street);
    QFETCH(QString, after);
    QCOMPARE(cep::keepHouseNumber(field, street), after);
}

// No application object is created: these tests only work on strings. A test that needs an event
// loop would need another main macro.
QTEST_APPLESS_MAIN(TestNumberRange)
#include "tst_numberrange.moc"
