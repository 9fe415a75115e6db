// A host without a QApplication gets an empty text and no form.
#include "shell/entry.h"
#include "support/formfixture.h"

#include <QTest>

class TestEntryNoApp : public QObject {
    Q_OBJECT
private slots:
    void emptyResultWithoutQApplication()
    {
        FormFixture fx;
        QVariant ole = QVariantList{QStringLiteral("untouched")};
        QCOMPARE(CriaTelaZeb00400(FormFixture::params(), ole), QString());
        QCOMPARE(ole, QVariant(QVariantList{QStringLiteral("untouched")}));
        QVERIFY(fx.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEntryNoApp)
#include "tst_entrynoapp.moc"
