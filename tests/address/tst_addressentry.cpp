// One whole run of the screen through the module's entry: the operator types
// on the physical and the on-screen keyboard and confirms; the host receives
// the packet and the order number.
#include "support/addresshelpers.h"
#include "support/formfixture.h"

#include "shell/entry.h"

#include <QFile>
#include <QTest>
#include <QTimer>
#include <memory>

using hostlib::TBlendedButton;
using platform::ClientDataSet;

// Both runs have the same shape: the operator's steps are queued on a zero timer, then the entry
// function is called and blocks while the form is modal. The steps therefore run inside that call,
// and the checks after it see only what the host got back.
class TestAddressEntry : public QObject {
    Q_OBJECT
private slots:
    void confirmedRun();
    void escapeRun();
};

namespace {

// Closes a form that a failed step left open, so the modal run always ends;
// it lives as long as the returned object.
std::unique_ptr<QObject> watchdog()
{
    // The object is the timer's context. Qt drops a pending single shot when its context dies, so
    // a run that ends within the 60000 ms leaves no late closeForm for a form opened by the next
    // test.
    auto scope = std::make_unique<QObject>();
    QTimer::singleShot(60000, scope.get(), [] {
        if (frmEndEntrega)
            frmEndEntrega->closeForm();
    });
    return scope;
}

} // namespace

void TestAddressEntry::confirmedRun()
{
    FormFixture fx;
    QVariant oleRetorno = QVariant(QVariantList{QVariant()});
    // A failed check inside the lambda returns from the lambda alone, so the outer function needs
    // this flag to know that the steps ran through.
    bool drove = false;

    QTimer::singleShot(0, [&] {
        TfrmEndEntrega *f = frmEndEntrega;
        QVERIFY(f);
        QVERIFY(f->isModal());
        QCOMPARE(f->inLblAtiv, 9);

        QTest::mouseClick(f->edtEndereco, Qt::LeftButton);
        QCOMPARE(f->inLblAtiv, 10);
        QTest::keyClicks(f, QStringLiteral("Rua Teste 10"));
        QCOMPARE(f->edtEndereco->Caption().toUpper(), QStringLiteral("RUA TESTE 10"));

        // The neighbourhood code on the on-screen keyboard.
        QTest::mouseClick(f->edtBairro, Qt::LeftButton);
        auto *key1 = f->findChild<TBlendedButton *>(QStringLiteral("sbt1"));
        QVERIFY(key1);
        QTest::mouseClick(key1, Qt::LeftButton);
        QCOMPARE(f->edtBairro->Caption(), QStringLiteral("1"));
        // The on-screen Enter resolves the neighbourhood and moves on.
        QTest::mouseClick(f->sbtEnter, Qt::LeftButton);
        QCOMPARE(f->edtBairro->Caption(), QStringLiteral("0000000001"));
        QCOMPARE(f->bldNmBairro->Caption(), QStringLiteral("Sé"));
        QCOMPARE(f->inLblAtiv, 16);

        drove = true;
        QTest::keyClick(f, Qt::Key_F2);
    });
    const auto guard = watchdog();

    const QString result = CriaTelaZeb00400(FormFixture::params(), oleRetorno);

    QVERIFY(drove);
    QVERIFY(fx.errors.isEmpty());
    QCOMPARE(result, QStringLiteral("1234"));
    QVERIFY(!frmEndEntrega);
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].type, 0);

    // The form is gone by now, so the packet is loaded into a fresh dataset and judged on its own.
    const QVariant packet = oleRetorno.toList().value(0);
    ClientDataSet handed;
    handed.setData(packet);
    QCOMPARE(handed.recordCount(), 1);
    QCOMPARE(handed.fieldByName("DSENDECONS").asString().toUpper(), QStringLiteral("RUA TESTE 10"));
    QCOMPARE(handed.fieldByName("CDPAIS").asString(), QStringLiteral("0055"));
    QCOMPARE(handed.fieldByName("NMPAIS").asString(), QStringLiteral("Brasil"));
    QCOMPARE(handed.fieldByName("SGESTADO").asString(), QStringLiteral("SP"));
    QCOMPARE(handed.fieldByName("CDMUNICIPIO").asString(), QStringLiteral("5030"));
    QCOMPARE(handed.fieldByName("NMMUNICIPIO").asString(), QStringLiteral("São Paulo"));
    QCOMPARE(handed.fieldByName("CDBAIRRO").asString(), QStringLiteral("0000000001"));
    QCOMPARE(handed.fieldByName("NMBAIRRO").asString(), QStringLiteral("Sé"));
    // Fee and time were not typed: they come from the row of neighbourhood 0000000001, which the
    // on-screen Enter resolved from the typed "1".
    QCOMPARE(handed.fieldByName("VRTXENTREGA").asFloat(), 5.0);
    QCOMPARE(handed.fieldByName("QTHORAENTREGA").asString(), QStringLiteral("0030"));
    QVERIFY(QFile::exists(fx.hostDir() + QStringLiteral("/Dados/Cadastros/Zeb_PaisEstado.cds")));
}

void TestAddressEntry::escapeRun()
{
    FormFixture fx;
    QVariant oleRetorno = QVariant(QVariantList{QVariant()});
    QTimer::singleShot(0, [&] {
        QVERIFY(frmEndEntrega);
        // The caption is changed first, so the run shows that Escape discards an edit: the result
        // is SAIR and element 0 of the list stays null.
        frmEndEntrega->edtEndereco->setCaption(QStringLiteral("Rua digitada"));
        QTest::keyClick(frmEndEntrega, Qt::Key_Escape);
    });
    const auto guard = watchdog();

    QCOMPARE(CriaTelaZeb00400(FormFixture::params(), oleRetorno), QStringLiteral("SAIR"));
    QVERIFY(oleRetorno.toList().value(0).isNull());
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

QTEST_MAIN(TestAddressEntry)
#include "tst_addressentry.moc"
