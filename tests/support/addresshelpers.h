#pragma once
// Helpers of the address tests: a scripted lookup dialog and fiscal menu,
// and short ways to fill the location fields.
#include "hux00002/hux00002.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"
#include "shell/frmendentrega.h"

#include <QList>
#include <QString>
#include <functional>

// Replaces the lookup dialog for the life of the object. It records each
// call, moves to the row whose `column` equals `value` (when set) and
// returns `answer`; `failure` makes it throw instead.
struct ScriptedPesquisa {
    struct Call {
        QString dataSet;
        QString sn;
        QList<int> colours;
        int rows = 0;
        int recNo = 0;
    };
    QList<Call> calls;
    QString column, value;
    bool answer = true;
    std::function<void()> failure;

    ScriptedPesquisa()
        : m_saved(hux00002::Pesquisa)
    {
        hux00002::Pesquisa = [this](platform::ClientDataSet &ds, const QVariant &, const QString &sn, int c1, int c2,
                                    int c3, int c5, const QVariant &) {
            calls.append({ds.objectName(), sn, {c1, c2, c3, c5}, ds.recordCount(), ds.recNo()});
            if (failure)
                failure();
            if (!column.isEmpty())
                for (ds.first(); !ds.eof(); ds.next())
                    if (ds.fieldByName(column).asString() == value)
                        break;
            return answer;
        };
    }
    ~ScriptedPesquisa() { hux00002::Pesquisa = m_saved; }

private:
    hux00002::PesquisaFunc m_saved;
};

// Replaces the fiscal reports menu by a counter for the life of the object.
struct ScriptedRelFiscais {
    int calls = 0;
    ScriptedRelFiscais()
        : m_saved(hux00002::RelFiscais)
    {
        hux00002::RelFiscais = [this] { ++calls; };
    }
    ~ScriptedRelFiscais() { hux00002::RelFiscais = m_saved; }

private:
    hux00002::RelFiscaisProc m_saved;
};

// Sets the four code fields (and clears nothing else).
inline void setLocation(TfrmEndEntrega &f, const QString &pais, const QString &estado, const QString &muni,
                        const QString &bairro)
{
    f.edtCodPais->setCaption(pais);
    f.edtEstado->setCaption(estado);
    f.edtCodMuni->setCaption(muni);
    f.edtBairro->setCaption(bairro);
}

// Runs a handler as the event loop would: errors go to the standard report.
inline bool guarded(const std::function<void()> &fn)
{
    return platform::runGuarded(fn);
}
