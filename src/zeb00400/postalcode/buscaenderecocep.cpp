// Postal-code lookup: the CEP table first, then the web service.
#include "shell/frmendentrega.h"

#include <QDomDocument>

void TfrmEndEntrega::BuscaEnderecoCEP()
{
}

std::unique_ptr<QDomDocument> TfrmEndEntrega::BuscaRespostaCEP(const QString &cep)
{
    Q_UNUSED(cep);
    return nullptr;
}
