// Keys typed while the web lookup waits are not handled during the wait and
// reach the form afterwards, in order: real key events from xdotool on an X
// server (tests/support/on-display.sh).
#include "cepserver.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>

class TestCepTypeAhead : public QObject {
    Q_OBJECT

private slots:
    void keysDuringTheWaitComeAfterIt();
};

void TestCepTypeAhead::keysDuringTheWaitComeAfterIt()
{
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    CepTestServer server;
    // No street in the answer, so the street field holds only what is typed.
    server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", ""), 800);

    FormFixture fixture;
    QFile ini(QDir(fixture.hostDir()).filePath("zebhost.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Zeb00400]\nCepServices=viacep:%1\nCepTimeoutMs=5000\n")
                  .arg(server.baseUrl())
                  .toUtf8());
    ini.close();
    TfrmEndEntrega &f = fixture.open();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.bldCep->setCaption("01311000");
    f.inLblAtiv = 9;

    // Seen from inside the wait (timers run there), last after the keys.
    QString streetDuring, activeDuring;
    QTimer probe;
    probe.setInterval(50);
    connect(&probe, &QTimer::timeout, &f, [&] {
        if (f.lblStatusCep->text() != QStringLiteral("Buscando CEP..."))
            return;
        streetDuring = f.edtEndereco->Caption();
        activeDuring = QString::number(f.inLblAtiv);
    });
    probe.start();

    // Without a window manager the key focus follows the pointer.
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", "--window", QString::number(f.winId()), "400", "300", "sleep", "0.3",
                              "key", "Return", "sleep", "0.1", "key", "--delay", "40", "r", "u", "a"});
    QVERIFY(xdotool.waitForStarted());
    // The Enter starts the lookup, whose wait runs the probe.
    QVERIFY(xdotool.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(f.edtEndereco->Caption(), QStringLiteral("rua"), 5000);
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(streetDuring, QString());
    QCOMPARE(activeDuring, QStringLiteral("9"));
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("5030"));
    QCOMPARE(f.edtBairro->Caption(), QStringLiteral("0000000002"));
    QCOMPARE(f.lblStatusCep->text(), QStringLiteral("CEP encontrado"));
    QCOMPARE(f.inLblAtiv, 10);
}

QTEST_MAIN(TestCepTypeAhead)
#include "tst_ceptypeahead.moc"
