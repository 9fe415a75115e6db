// Initialisation of the form for one run: parameters, placement, settings
// file, footer and the consumer's pre-filled location.
#include "fieldtag.h"
#include "shell/frmendentrega.h"
#include "shell/settingsfile.h"

#include "dataservice/rdmendentrega.h"
#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "hostlib/mensagem.h"
#include "platform/exceptions.h"
#include "platform/packet.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

using hostlib::TBlendedButton;

namespace {

std::optional<QSize> g_screenOverride;

const QString kSettingsFile = QStringLiteral("PARAMETROSQEL.CDS");

// Parameters 0 to 3 hold scalars; a list, a map or a packet is no text.
QString paramText(const QVariantList &arParams, int index)
{
    const QVariant &v = arParams.at(index);
    if (v.isNull() && !v.isValid())
        return {};
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return v.toString();
    default:
        if (v.isNull())
            return {};
        throw platform::Exception(QStringLiteral("Parâmetro %1 não pode ser convertido em texto (%2).")
                                      .arg(index)
                                      .arg(QString::fromLatin1(v.typeName())));
    }
}

} // namespace

QSize TfrmEndEntrega::screenSize()
{
    if (g_screenOverride)
        return *g_screenOverride;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->geometry().size();
    return QSize(800, 600);
}

void TfrmEndEntrega::setScreenSizeOverride(std::optional<QSize> size)
{
    g_screenOverride = size;
}

void TfrmEndEntrega::checkParamCount(const QVariantList &arParams)
{
    if (arParams.size() < 5)
        throw platform::Exception(
            QStringLiteral("Parâmetros incompletos: esperados 5 elementos, recebidos %1.").arg(arParams.size()));
}

void TfrmEndEntrega::InicializaForm(const QVariantList &arParams)
{
    // 1. The data module lives for the process; its connection opens once.
    connectDataModule();

    // 2.
    stlblCep.clear();
    stStatusCep.clear();
    stStatusLookup.clear();

    // 3.
    checkParamCount(arParams);
    stCdCli = paramText(arParams, 0);
    stCdCons = paramText(arParams, 1);
    stConsumidor = paramText(arParams, 2);
    stNrPed = paramText(arParams, 3);
    if (!platform::isPacket(arParams.at(4)))
        throw platform::Exception(QStringLiteral("Parâmetro 4 não é um pacote de dados."));
    cdsPesqConsumidor->setData(arParams.at(4));

    // 4. Centred; a small screen gets the form overhanging equally on both
    // sides (the C++ division truncates toward zero like the original rule).
    setFixedSize(800, 600);
    const QSize screen = screenSize();
    QPoint origin;
    if (!g_screenOverride) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            origin = s->geometry().topLeft();
    }
    move(origin.x() + (screen.width() - 800) / 2, origin.y() + (screen.height() - 600) / 2);

    // 5, 6.
    lblEndEnt->setText(msgPadrao->Msg(QStringLiteral("endEtr")));
    stResult = QStringLiteral("SAIR");

    // 7. Read on every run, so a changed file applies at the next call.
    ScreenSettings settings;
    if (readScreenSettings(*cdsParametrosQel, hostlib::hostPath(kSettingsFile), settings)) {
        int *const colours[] = {&incor1, &incor2, &incor3, &incor4, &incor5, &incor6};
        for (int i = 0; i < 6; ++i)
            *colours[i] = settings.incor[size_t(i)];
        boUtilizaImpFis = settings.utilizaImpFis;
        stIdEsquema = settings.idEsquema;
    }

    // 8.
    // The sample data on a real counter would go unnoticed: the footer says so.
    const QString screenCode = rdmEndEntrega && rdmEndEntrega->usesSampleDatabase()
                                   ? QStringLiteral("ZEB00400 · base de exemplo")
                                   : QStringLiteral("ZEB00400");
    lblCodTela->setText(hostlib::MontaRodapeGeral(boUtilizaImpFis, screenCode, QStringLiteral("S")));

    // 9.
    if (cdsNewEnde->active())
        cdsNewEnde->emptyDataSet();

    // 10.
    if (!hostlib::Consiste::EmptyString(stConsumidor)) {
        struct Prefill {
            TBlendedButton *field;
            const char *column;
        };
        const Prefill prefill[] = {
            {edtCodPais, "CDPAIS"},      {bldNmPais, "NMPAIS"},      {edtEstado, "SGESTADO"},
            {edtCodMuni, "CDMUNICIPIO"}, {bldNmMuni, "NMMUNICIPIO"},
        };
        // Read all five first: a packet lacking one leaves no half-filled row.
        QStringList values;
        for (const Prefill &p : prefill) {
            const platform::Field *f = cdsPesqConsumidor->findField(QString::fromLatin1(p.column));
            if (!f)
                throw platform::Exception(
                    QStringLiteral("O pacote de localização do consumidor (parâmetro 4) não tem o campo %1.")
                        .arg(QString::fromLatin1(p.column)));
            values << f->asString();
        }
        edtNmConsumidor->setCaption(stConsumidor);
        for (int i = 0; i < int(std::size(prefill)); ++i)
            prefill[i].field->setCaption(values.at(i));
        edtNrPed->setCaption(stNrPed);
    } else {
        sbtConfirmar->setEnabled(false);
    }

    // 11.
    inLblAtiv = tag::Cep;
    mudaCor();
}
