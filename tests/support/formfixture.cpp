/*
 * Lets a test stand up the real delivery form in a throwaway host folder and work it through its
 * on-screen buttons. FormFixture redirects the environment and the process-wide presenters to
 * itself, owns at most one form at a time, and lends that form to the global frmEndEntrega.
 * Because the destructor resets those shared hooks, two fixtures must not overlap. driveModalForm
 * and runEntry take the other route: the code under test opens the form itself, and a timer acts
 * on it from inside the modal loop.
 */
#include "support/formfixture.h"

#include "dataservice/queryfunctions.h"

#include "hostlib/mensagem.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"
#include "platform/packet.h"
#include "shell/entry.h"
#include "shell/frmendentrega.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>

using platform::FieldDef;
using platform::FieldType;

FormFixture::FormFixture()
{
    // Read before it is overwritten below, since the destructor puts this value back.
    m_oldHostDir = qgetenv("ZEB_HOST_DIR");
    QDir(m_dir.path()).mkpath(QStringLiteral("Dados/Cadastros"));
    qputenv("ZEB_HOST_DIR", QFile::encodeName(m_dir.path()));
    // The three presenters capture this, so the destructor has to replace them before the lists
    // they append to are gone.
    hostlib::setMessagePresenter([this](const QString &text, int type) { messages.append({text, type}); });
    hostlib::setQuestionPresenter([this](const QString &text) {
        questions.append(text);
        return answer;
    });
    platform::setErrorPresenter([this](const QString &message) { errors.append(message); });
}

FormFixture::~FormFixture()
{
    // The global only borrows the pointer. It is cleared before the form is deleted, and only when
    // it names this form, so another form's pointer survives.
    if (frmEndEntrega == m_form.get())
        frmEndEntrega = nullptr;
    // The form goes first, while the recording presenters and the host folder still exist.
    m_form.reset();
    hostlib::setMessagePresenter({});
    hostlib::setQuestionPresenter({});
    platform::setErrorPresenter({});
    // The override is static, so a size set by one test would carry over into the next.
    TfrmEndEntrega::setScreenSizeOverride(std::nullopt);
    // qgetenv returns an empty array for an unset variable, so empty is restored as unset.
    if (m_oldHostDir.isEmpty())
        qunsetenv("ZEB_HOST_DIR");
    else
        qputenv("ZEB_HOST_DIR", m_oldHostDir);
}

QString FormFixture::hostDir() const
{
    return m_dir.path();
}

QString FormFixture::supportLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("zeb00400.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray FormFixture::locationPacket(const QString &cdPais, const QString &nmPais, const QString &sgEstado,
                                       const QString &cdMunicipio, const QString &nmMunicipio)
{
    const QList<FieldDef> fields = {
        {QStringLiteral("CDPAIS"), FieldType::String, 4},
        {QStringLiteral("NMPAIS"), FieldType::String, dataservice::kNmPaisSize},
        {QStringLiteral("SGESTADO"), FieldType::String, 2},
        {QStringLiteral("CDMUNICIPIO"), FieldType::String, 4},
        {QStringLiteral("NMMUNICIPIO"), FieldType::String, 50},
    };
    return platform::encodePacket(fields, {{cdPais, nmPais, sgEstado, cdMunicipio, nmMunicipio}});
}

QVariantList FormFixture::params(const QString &consumerName)
{
    return {QStringLiteral("1"), QStringLiteral("1"), consumerName, QStringLiteral("1234"),
            QVariant(locationPacket())};
}

void FormFixture::writeSettings(int cor, bool utilizaImpFis, const QString &idEsquema, const QStringList &omit)
{
    platform::ClientDataSet ds(QStringLiteral("cdsSettings"));
    // Grows in step with the fields: leaving out INCOR3 puts INCOR4 at index 2 in both, which the
    // index loop below relies on.
    QVariantList row;
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("INCOR%1").arg(i);
        if (omit.contains(name))
            continue;
        ds.addField(name, FieldType::Integer);
        row << QVariant(qint64(cor));
    }
    if (!omit.contains(QStringLiteral("UTILIZAIMPFIS"))) {
        ds.addField(QStringLiteral("UTILIZAIMPFIS"), FieldType::Boolean);
        row << QVariant(utilizaImpFis);
    }
    if (!omit.contains(QStringLiteral("IDESQUEMA"))) {
        ds.addField(QStringLiteral("IDESQUEMA"), FieldType::String, 30);
        row << QVariant(idEsquema);
    }
    ds.createDataSet();
    ds.append();
    for (int i = 0; i < row.size(); ++i)
        ds.field(i).setValue(row.at(i));
    ds.post();
    ds.saveToFile(QDir(m_dir.path()).filePath(QStringLiteral("PARAMETROSQEL.CDS")));
}

TfrmEndEntrega &FormFixture::open(const QVariantList &arParams)
{
    // The previous form is destroyed before the next is built, so open may be called repeatedly;
    // references from earlier calls then dangle.
    if (frmEndEntrega == m_form.get())
        frmEndEntrega = nullptr;
    m_form.reset();
    m_form = std::make_unique<TfrmEndEntrega>();
    frmEndEntrega = m_form.get();
    m_form->InicializaForm(arParams);
    // Shown without a modal run so the test drives it directly.
    m_form->setWindowModality(Qt::NonModal);
    m_form->show();
    return *m_form;
}

TfrmEndEntrega &FormFixture::form()
{
    Q_ASSERT(m_form);
    return *m_form;
}

QString FormFixture::caption(const QString &objectName) const
{
    if (!m_form)
        return {};
    if (auto *button = m_form->findChild<hostlib::TBlendedButton *>(objectName))
        return button->Caption();
    if (auto *label = m_form->findChild<QLabel *>(objectName))
        return label->text();
    // An unknown name reads the same as an empty caption.
    return {};
}

void FormFixture::click(const QString &objectName)
{
    Q_ASSERT(m_form);
    auto *button = m_form->findChild<hostlib::TBlendedButton *>(objectName);
    if (!button) {
        // qFail records the failure but does not leave the test function, so the caller carries on
        // after this return.
        QTest::qFail(qPrintable(QStringLiteral("no button named %1").arg(objectName)), __FILE__, __LINE__);
        return;
    }
    // Press and release inside the button, as a touch on the screen.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

bool driveModalForm(const std::function<void()> &call, const std::function<void(TfrmEndEntrega &)> &whileShown)
{
    bool shown = false;
    QTimer timer;
    timer.setInterval(5);
    // call() blocks in the modal loop, and these ticks are what run meanwhile. Ticks before the
    // form appears do nothing.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *form = qobject_cast<TfrmEndEntrega *>(QApplication::activeModalWidget());
        if (!form || shown)
            return;
        // Set before whileShown runs, so later ticks cannot run it a second time.
        shown = true;
        if (whileShown)
            whileShown(*form);
        if (form->isVisible())
            QTest::mouseClick(form->sbtSair, Qt::LeftButton, {}, form->sbtSair->rect().center());
    });
    timer.start();
    call();
    timer.stop();
    return shown;
}

EntryRun runEntry(const QVariantList &params, QVariant &oleRetorno,
                  const std::function<void(TfrmEndEntrega &)> &whileShown)
{
    EntryRun run;
    // run.shown stays false when the entry returns without showing the form; run.result is filled
    // either way.
    run.shown = driveModalForm([&] { run.result = CriaTelaZeb00400(params, oleRetorno); }, whileShown);
    return run;
}
