#pragma once
// The six exported query functions. Result receives a data packet (QByteArray)
// or a failure text (QString); the status is 0 in both cases and non-zero
// only for an error outside the std::exception hierarchy.
#include <QString>
#include <QVariant>
#include <cstdint>

#define ZEB_EXPORT __attribute__((visibility("default")))

extern "C" {
ZEB_EXPORT int32_t getPais(const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result);
ZEB_EXPORT int32_t getEstado(const QString &P_SGESTADO, const QString &P_CDPAIS, const QString &P_TODOS,
                             QVariant &Result);
ZEB_EXPORT int32_t getMunicipio(const QString &P_CDMUNICIPIO, const QString &P_SGESTADO, const QString &P_CDPAIS,
                                const QString &P_TODOS, QVariant &Result);
ZEB_EXPORT int32_t getBairro(const QString &P_CDBAIRRO, const QString &P_CDMUNICIPIO, const QString &P_SGESTADO,
                             const QString &P_CDPAIS, const QString &P_TODOS, QVariant &Result);
ZEB_EXPORT int32_t getEndCons(const QString &P_CDCLI, const QString &P_CDCONS, QVariant &Result);
ZEB_EXPORT int32_t getInfCEP(const QString &P_CEP, QVariant &Result);
}

// The signatures, for hosts that resolve them at run time.
using GetPaisFn = int32_t (*)(const QString &, const QString &, QVariant &);
using GetEstadoFn = int32_t (*)(const QString &, const QString &, const QString &, QVariant &);
using GetMunicipioFn = int32_t (*)(const QString &, const QString &, const QString &, const QString &, QVariant &);
using GetBairroFn = int32_t (*)(const QString &, const QString &, const QString &, const QString &, const QString &,
                                QVariant &);
using GetEndConsFn = int32_t (*)(const QString &, const QString &, QVariant &);
using GetInfCEPFn = int32_t (*)(const QString &, QVariant &);
