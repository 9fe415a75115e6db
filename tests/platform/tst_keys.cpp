/*
 * Checks how a QKeyEvent becomes a numeric key code with shift flags, how it becomes a single
 * character byte, and how text converts to and from Windows-1252. The two event translations are
 * table driven: a data function lists the inputs and expected numbers, and its partner builds the
 * event and compares. The conversion tests then cover the character table itself, which the
 * non-ASCII key press rows also depend on.
 */
#include "platform/keys.h"

#include <QKeyEvent>
#include <QTest>

using namespace platform;

class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void keyDown_data();
    void keyDown();
    void keyPress_data();
    void keyPress();
    void cp1252EveryByteRoundTrips();
    void cp1252Texts();
};

void TestKeys::keyDown_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("vk");
    QTest::addColumn<int>("shift");
    const int none = Qt::NoModifier, sh = Qt::ShiftModifier, ctl = Qt::ControlModifier, alt = Qt::AltModifier;
    struct Row { const char *name; int key, mods, vk, shift; };
    // Letters and digits expect their ASCII codes, with letters in upper case, and F1 to F12 run
    // from 112 to 123. A key without a code gives 0 but keeps its shift flags, as the at sign row
    // shows. Shift+Tab arrives from Qt as Key_Backtab and must still give 9. The Shift key counts
    // as held even when the event carries no modifier, and the keypad modifier adds no flag.
    const Row rows[] = {
        {"Return", Qt::Key_Return, none, 13, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 13, 0},
        {"Ctrl+Return", Qt::Key_Return, ctl, 13, ssCtrl},
        {"Escape", Qt::Key_Escape, none, 27, 0},
        {"Shift key itself", Qt::Key_Shift, none, 16, ssShift},
        {"Shift key with its flag", Qt::Key_Shift, sh, 16, ssShift},
        {"Control", Qt::Key_Control, ctl, 17, ssCtrl},
        {"Alt", Qt::Key_Alt, alt, 18, ssAlt},
        {"Caps Lock", Qt::Key_CapsLock, none, 20, 0},
        {"Backspace", Qt::Key_Backspace, none, 8, 0},
        {"Tab", Qt::Key_Tab, none, 9, 0},
        {"Shift+Tab", Qt::Key_Backtab, sh, 9, ssShift},
        {"Space", Qt::Key_Space, none, 32, 0},
        {"F1", Qt::Key_F1, none, 112, 0},
        {"F2", Qt::Key_F2, none, 113, 0},
        {"F9", Qt::Key_F9, none, 120, 0},
        {"Alt+F4", Qt::Key_F4, alt, 115, ssAlt},
        {"F12", Qt::Key_F12, none, 123, 0},
        {"F13 has no code", Qt::Key_F13, none, 0, 0},
        {"digit 0", Qt::Key_0, none, 48, 0},
        {"digit 9", Qt::Key_9, none, 57, 0},
        {"letter A", Qt::Key_A, none, 65, 0},
        {"Shift+Z", Qt::Key_Z, sh, 90, ssShift},
        {"Ctrl+Alt+Shift+C", Qt::Key_C, sh | ctl | alt, 67, ssShift | ssCtrl | ssAlt},
        {"minus", Qt::Key_Minus, none, 189, 0},
        {"Shift+minus gives underscore", Qt::Key_Underscore, sh, 189, ssShift},
        {"comma", Qt::Key_Comma, none, 188, 0},
        {"period", Qt::Key_Period, none, 190, 0},
        {"slash", Qt::Key_Slash, none, 191, 0},
        {"backslash", Qt::Key_Backslash, none, 220, 0},
        {"at sign", Qt::Key_At, sh, 0, ssShift},
        {"Ccedilla", Qt::Key_Ccedilla, none, 0, 0},
        {"Delete", Qt::Key_Delete, none, 0, 0},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.key << r.mods << r.vk << r.shift;
}

void TestKeys::keyDown()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, vk);
    QFETCH(int, shift);
    const QKeyEvent ev(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    const KeyDown d = translateKeyDown(ev);
    QCOMPARE(int(d.key), vk);
    QCOMPARE(int(d.shift), shift);
}

void TestKeys::keyPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << int('a');
    QTest::newRow("capital") << int(Qt::Key_A) << "A" << int('A');
    QTest::newRow("digit") << int(Qt::Key_5) << "5" << int('5');
    QTest::newRow("space") << int(Qt::Key_Space) << " " << 32;
    QTest::newRow("backslash") << int(Qt::Key_Backslash) << "\\" << int('\\');
    QTest::newRow("c cedilla") << int(Qt::Key_Ccedilla) << QStringLiteral("ç") << 0xE7;
    QTest::newRow("C cedilla") << int(Qt::Key_Ccedilla) << QStringLiteral("Ç") << 0xC7;
    // U+20AC lies outside Latin-1, so cutting the code down to its low byte would give 0xAC
    // instead of 0x80.
    QTest::newRow("euro differs from Latin-1") << 0 << QStringLiteral("€") << 0x80;
    QTest::newRow("left quote") << 0 << QStringLiteral("\u201C") << 0x93;
    QTest::newRow("not in Windows-1252") << 0 << QStringLiteral("\u0100") << 0;
    // Byte 0x80 belongs to the euro sign, so U+0080 must not pass through unchanged.
    QTest::newRow("C1 control from Latin-1 does not fit") << 0 << QStringLiteral("\u0080") << 0;
    QTest::newRow("two characters") << 0 << "ab" << 0;
    // One visible character, but two UTF-16 units in the QString.
    QTest::newRow("emoji") << 0 << QString::fromUtf8("\xF0\x9F\x98\x80") << 0;
    QTest::newRow("no text") << int(Qt::Key_F2) << "" << 0;
    // With no text in the event, the byte has to come from the key code.
    QTest::newRow("Backspace without text") << int(Qt::Key_Backspace) << "" << 8;
    QTest::newRow("Return") << int(Qt::Key_Return) << "\r" << 13;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << "" << 13;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << "" << 27;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << "\t" << 9;
}

void TestKeys::keyPress()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, byte);
    const QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Where char is signed, 0xE7 would widen to -25 rather than 231, hence the step through
    // unsigned char.
    QCOMPARE(int(static_cast<unsigned char>(translateKeyPress(ev))), byte);
}

void TestKeys::cp1252EveryByteRoundTrips()
{
    QSet<char16_t> seen;
    // Byte 0 stays out, being the value the key press rows expect for "no character". Bytes that
    // Windows-1252 leaves unassigned, such as 0x81, are in the loop and must come back too.
    for (int b = 1; b < 256; ++b) {
        const char c = char(b);
        const QChar u = fromCp1252(c);
        QCOMPARE(int(static_cast<unsigned char>(toCp1252(u))), b);
        QVERIFY2(!seen.contains(u.unicode()), "two bytes map to one character");
        seen.insert(u.unicode());
    }
    // A wrong table that is still one-to-one would pass the loop, so a few known pairs are pinned
    // here.
    QCOMPARE(fromCp1252(char(0x80)), QChar(0x20AC));
    QCOMPARE(fromCp1252(char(0x9F)), QChar(0x0178));
    QCOMPARE(fromCp1252(char(0xE3)), QChar(u'ã'));
    QCOMPARE(fromCp1252(char(0x8A)), QChar(0x0160));
}

void TestKeys::cp1252Texts()
{
    const QString text = QStringLiteral("Endereço – “Av. São João” €5");
    const QByteArray bytes = toCp1252(text);
    // The dash, curly quotes and euro sign each take one byte here, where UTF-8 would need three.
    QCOMPARE(bytes.size(), text.size());
    QCOMPARE(fromCp1252(bytes), text);
    QCOMPARE(toCp1252(QStringLiteral("a\u0100b") + QString::fromUtf8("\xF0\x9F\x98\x80"), '?'), QByteArray("a?b?"));
}

QTEST_GUILESS_MAIN(TestKeys)
#include "tst_keys.moc"
