#include "hux00002.h"

namespace hux00002 {

bool defaultPesquisa(platform::ClientDataSet &, const QVariant &, const QString &, int, int, int, int,
                     const QVariant &)
{
    return false;
}

void defaultRelFiscais() {}

PesquisaFunc Pesquisa = defaultPesquisa;
RelFiscaisProc RelFiscais = defaultRelFiscais;

} // namespace hux00002
