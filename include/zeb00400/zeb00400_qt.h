// Delivery-address screen module: the exports for C++ hosts built on Qt 6.
// The host owns a QApplication and calls everything from its thread; the
// entry must not be re-entered while a call runs.
#pragma once

#include "zeb00400/zeb00400.h"

#include <QString>
#include <QVariant>
#include <cstdint>

extern "C" {
// arParams: customer code, consumer code, consumer name, order number and a
// data packet with the consumer's location. oleRetorno must hold a
// QVariantList with an element 0, which receives the result packet.
// Returns the order number after a confirmation, "SAIR" after the exit
// command, and an empty text after an error (already shown to the operator).
ZEB00400_API QString CriaTelaZeb00400(const QVariantList &arParams, QVariant &oleRetorno);

// Creates the data module and opens its connection, as the first run of the
// screen does, so a host can call the query functions without the screen.
// Returns 0, or 1 with the reason in erro.
ZEB00400_API int32_t ConectaZeb00400(QString &erro);

// The six query functions. Result receives a data packet (QByteArray) or a
// failure text (QString); the status is 0 in both cases and non-zero only
// for an error outside the std::exception hierarchy.
ZEB00400_API int32_t getPais(const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result);
ZEB00400_API int32_t getEstado(const QString &P_SGESTADO, const QString &P_CDPAIS, const QString &P_TODOS,
                               QVariant &Result);
ZEB00400_API int32_t getMunicipio(const QString &P_CDMUNICIPIO, const QString &P_SGESTADO, const QString &P_CDPAIS,
                                  const QString &P_TODOS, QVariant &Result);
ZEB00400_API int32_t getBairro(const QString &P_CDBAIRRO, const QString &P_CDMUNICIPIO, const QString &P_SGESTADO,
                               const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result);
ZEB00400_API int32_t getEndCons(const QString &P_CDCLI, const QString &P_CDCONS, QVariant &Result);
ZEB00400_API int32_t getInfCEP(const QString &P_CEP, QVariant &Result);
}

// The signatures, for hosts that resolve them at run time.
using CriaTelaZeb00400Fn = QString (*)(const QVariantList &, QVariant &);
using ConectaZeb00400Fn = int32_t (*)(QString &);
using GetPaisFn = int32_t (*)(const QString &, const QString &, QVariant &);
using GetEstadoFn = int32_t (*)(const QString &, const QString &, const QString &, QVariant &);
using GetMunicipioFn = int32_t (*)(const QString &, const QString &, const QString &, const QString &, QVariant &);
using GetBairroFn = int32_t (*)(const QString &, const QString &, const QString &, const QString &, const QString &,
                                QVariant &);
using GetEndConsFn = int32_t (*)(const QString &, const QString &, QVariant &);
using GetInfCEPFn = int32_t (*)(const QString &, QVariant &);
