#pragma once
// The host's sibling package: the generic touch lookup dialog and the fiscal
// reports menu, held in variables so a host or a test can replace them.
#include <QVariant>
#include <functional>
#include "hux00002/hux00002_export.h"

class QWidget;
namespace platform { class ClientDataSet; }

namespace hux00002 {

// Lists the dataset's visible fields and lets the operator choose a row.
// Returns true with the dataset on the chosen row, false when nothing was chosen.
// Arguments: the dataset (on its first row), an unused value, "S" or "N"
// (see docs/hux00002.md), four colour settings (0: default colour) and an
// unused value.
using PesquisaFunc = std::function<bool(platform::ClientDataSet &ds, const QVariant &a2, const QString &sn,
                                        int cor1, int cor2, int cor3, int cor5, const QVariant &a8)>;
using RelFiscaisProc = std::function<void()>;

extern HUX00002_API PesquisaFunc Pesquisa;
extern HUX00002_API RelFiscaisProc RelFiscais;

// The defaults installed at load.
HUX00002_API bool defaultPesquisa(platform::ClientDataSet &ds, const QVariant &a2, const QString &sn, int cor1,
                                  int cor2, int cor3, int cor5, const QVariant &a8);
HUX00002_API void defaultRelFiscais();

// The open lookup dialog or fiscal reports menu, null when none is open: lets
// a test drive the real dialogs from inside their modal loop.
HUX00002_API QWidget *activeLookupDialog();
HUX00002_API QWidget *activeFiscalMenu();

} // namespace hux00002
