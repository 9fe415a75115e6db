// String helpers, the message catalogue and the footer text.
#include "hostlib/consiste.h"
#include "hostlib/mensagem.h"
#include "hostlib/tmessages.h"
#include "platform/exceptions.h"

#include <QTemporaryDir>
#include <QTest>

using namespace hostlib;

// Pins down the text helpers of the host library: the blank test, zero padding of codes, accent
// removal, catalogue lookup and loading, and the footer line. Qt Test runs the private slots in
// the order they are declared; a slot with a twin ending in _data runs once for each row the twin
// adds, and QFETCH picks the row's cells by column name. No state passes between cases, as those
// that need a catalogue build their own TMessages.
class TstHostStrings : public QObject {
    Q_OBJECT
private slots:
    void emptyString_data();
    void emptyString();
    void ajusta_data();
    void ajusta();
    void removeAcentos_data();
    void removeAcentos();
    void removeAcentosEveryLatin1Letter();

    void msg_data();
    void msg();
    void loadFromFile();
    void loadFromResource();
    void loadMissingFileThrows();

    void rodape_data();
    void rodape();
};

void TstHostStrings::emptyString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("spaces") << QStringLiteral("   ") << true;
    QTest::newRow("tab and spaces") << QStringLiteral(" \t ") << true;
    QTest::newRow("letter") << QStringLiteral("a") << false;
    QTest::newRow("padded name") << QStringLiteral("  Maria ") << false;
    // A zero is text: judging by the numeric value would call it empty.
    QTest::newRow("zero") << QStringLiteral("0") << false;
}

void TstHostStrings::emptyString()
{
    QFETCH(QString, text);
    QFETCH(bool, empty);
    QCOMPARE(Consiste::EmptyString(text), empty);
}

// Padding applies just to codes made of ASCII digits and shorter than the width: "55" at width 4
// gets two zeros and becomes "0055". Other input comes back unchanged.
void TstHostStrings::ajusta_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::newRow("country") << "55" << 4 << "0055";
    QTest::newRow("one digit") << "7" << 4 << "0007";
    QTest::newRow("exact width") << "5030" << 4 << "5030";
    QTest::newRow("longer kept") << "123456" << 4 << "123456";
    QTest::newRow("neighbourhood") << "12" << 10 << "0000000012";
    // Four zeros here would make a code out of a missing one.
    QTest::newRow("empty stays empty") << "" << 4 << "";
    QTest::newRow("letters") << "SP" << 4 << "SP";
    QTest::newRow("digits with letter") << "5a" << 4 << "5a";
    QTest::newRow("blank inside") << "5 5" << 4 << "5 5";
    QTest::newRow("sign") << "-5" << 4 << "-5";
    // Arabic-Indic digits count as digits for QChar::isDigit, so the check has to be for '0' to
    // '9'.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("٥٥") << 4 << QString::fromUtf8("٥٥");
    QTest::newRow("zero width") << "55" << 0 << "55";
}

void TstHostStrings::ajusta()
{
    QFETCH(QString, code);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(Consiste::Ajusta(code, width), expected);
}

void TstHostStrings::removeAcentos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("city") << QStringLiteral("São João") << QStringLiteral("Sao Joao");
    QTest::newRow("cedilla upper") << QStringLiteral("Ç") << QStringLiteral("C");
    QTest::newRow("Portuguese") << QStringLiteral("Ação Município Óbidos Piauí")
                                << QStringLiteral("Acao Municipio Obidos Piaui");
    // Eleven of the twelve letters split into a base letter and a mark; Ł has no such
    // decomposition in Unicode and stays.
    QTest::newRow("Latin Extended-A") << QStringLiteral("ĀčĕĞŁŃőŘšŤůŽ") << QStringLiteral("AceGŁNoRsTuZ");
    QTest::newRow("y forms") << QStringLiteral("ýÿÝŸ") << QStringLiteral("yyYY");
    QTest::newRow("decomposed mark") << QStringLiteral("Jose\u0301") << QStringLiteral("Jose");
    QTest::newRow("no decomposition kept") << QStringLiteral("ØøßÆæÐþ") << QStringLiteral("ØøßÆæÐþ");
    // º and ª have a compatibility decomposition to plain o and a, so normalizing with that form
    // instead of the canonical one would spoil "nº 10".
    QTest::newRow("symbols kept") << QStringLiteral("R$ 5,00 º ª ° € @ \\ | ~^`´")
                                  << QStringLiteral("R$ 5,00 º ª ° € @ \\ | ~^`´");
    // This letter does split into alpha and a mark, so dropping marks after any base letter would
    // change it.
    QTest::newRow("Greek kept") << QStringLiteral("ά") << QStringLiteral("ά");
    QTest::newRow("plain") << QStringLiteral("Rua 7, nº 10") << QStringLiteral("Rua 7, nº 10");
    QTest::newRow("empty") << QString() << QString();
}

void TstHostStrings::removeAcentos()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Consiste::RemoveAcentos(text), expected);
}

// Every letter of the Latin-1 supplement that carries an accent, both cases.
void TstHostStrings::removeAcentosEveryLatin1Letter()
{
    // The two strings pair up by position, 53 letters each. Lower case has one more than upper, ÿ,
    // whose capital lies outside Latin-1 and is tested among the y forms.
    const QString accented = QStringLiteral("ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝàáâãäåçèéêëìíîïñòóôõöùúûüýÿ");
    const QString plain = QStringLiteral("AAAAAACEEEEIIIINOOOOOUUUUYaaaaaaceeeeiiiinooooouuuuyy");
    QCOMPARE(Consiste::RemoveAcentos(accented), plain);
}

void TstHostStrings::msg_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("simple") << "PAIS_NCAD" << "País não cadastrado.";
    QTest::newRow("first of two") << "DUP" << "primeiro";
    // The line for PAIS_NCAD stands earlier and begins with the same letters, so a match that
    // leaves out the bar would return the wrong text.
    QTest::newRow("key that is a prefix of another") << "PAIS_NCA" << "outro";
    QTest::newRow("bar in text") << "BARRA" << "a|b|c";
    QTest::newRow("quotes and placeholder")
        << "CPF_CAD" << QStringLiteral("Número de Cpf já cadastrado para o consumidor \" %s \".");
    QTest::newRow("case-sensitive lower") << "endEtr" << "Endereço de Entrega";
    QTest::newRow("case-sensitive upper") << "ENDETR" << "";
    QTest::newRow("missing") << "NAOHA" << "";
    QTest::newRow("empty text") << "VAZIO" << "";
    QTest::newRow("line without bar is no key") << "SEMBARRA" << "";
}

void TstHostStrings::msg()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TMessages m;
    m.Lines = {QStringLiteral("PAIS_NCAD|País não cadastrado."),
               QStringLiteral("DUP|primeiro"),
               QStringLiteral("DUP|segundo"),
               QStringLiteral("PAIS_NCA|outro"),
               QStringLiteral("BARRA|a|b|c"),
               QStringLiteral("CPF_CAD|Número de Cpf já cadastrado para o consumidor \" %s \"."),
               QStringLiteral("endEtr|Endereço de Entrega"),
               QStringLiteral("VAZIO|"),
               QStringLiteral("SEMBARRA")};
    QCOMPARE(m.Msg(key), expected);
}

void TstHostStrings::loadFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("msg.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A byte-order mark and Windows line ends, as a file edited on the host may have.
    f.write("\xEF\xBB\xBF" "ESTADO_NCAD2|Estado n\xC3\xA3o cadastrado.\r\nMUNI_NCAD2|Municipio n\xC3\xA3o cadastrado.\r\n");
    // Closing flushes QFile's buffer, so the load below finds both lines on disk.
    f.close();

    TMessages m;
    m.Lines = {QStringLiteral("OLD|replaced")};
    m.loadFromFile(path);
    QCOMPARE(m.Lines.size(), 2);
    // Were the mark kept, it would be part of the first key and this lookup would find nothing.
    QCOMPARE(m.Msg(QStringLiteral("ESTADO_NCAD2")), QStringLiteral("Estado não cadastrado."));
    QCOMPARE(m.Msg(QStringLiteral("MUNI_NCAD2")), QStringLiteral("Municipio não cadastrado."));
    QCOMPARE(m.Msg(QStringLiteral("OLD")), QString());
}

void TstHostStrings::loadFromResource()
{
    TMessages m;
    // A path starting with :/ names a Qt resource compiled into the program, not a file on disk.
    m.loadFromFile(QStringLiteral(":/tst/catalogue.txt"));
    QCOMPARE(m.Lines.size(), 2);
    QCOMPARE(m.Msg(QStringLiteral("ENDINF")), QStringLiteral("Endereço deve ser informado."));
}

void TstHostStrings::loadMissingFileThrows()
{
    TMessages m;
    m.Lines = {QStringLiteral("A|b")};
    QVERIFY_THROWS_EXCEPTION(platform::FileError, m.loadFromFile(QStringLiteral("/nonexistent/msg.txt")));
    // The old catalogue outlives a failed load, so Lines may be replaced only after the file has
    // been opened.
    QCOMPARE(m.Msg(QStringLiteral("A")), QStringLiteral("b"));
}

void TstHostStrings::rodape_data()
{
    QTest::addColumn<bool>("fiscal");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no fiscal printer") << false << "ZEB00400";
    QTest::newRow("fiscal printer") << true << "F1 Menu Fiscal  |  ZEB00400";
}

void TstHostStrings::rodape()
{
    QFETCH(bool, fiscal);
    QFETCH(QString, expected);
    // The third argument is "S" for both rows, so the fiscal flag alone decides whether the menu
    // hint comes before ZEB00400.
    QCOMPARE(MontaRodapeGeral(fiscal, QStringLiteral("ZEB00400"), QStringLiteral("S")), expected);
}

QTEST_GUILESS_MAIN(TstHostStrings)
#include "tst_hoststrings.moc"
