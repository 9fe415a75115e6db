#pragma once
// The module's entry for the host: runs the delivery-address screen once.
#include <QString>
#include <QVariant>
#include <cstdint>

extern "C" {
// arParams: customer code, consumer code, consumer name, order number and a
// data packet with the consumer's location. oleRetorno must hold a
// QVariantList with an element 0, which receives the result packet.
// Returns the order number after a confirmation, "SAIR" after the exit
// command, and an empty text after an error (already shown to the operator).
__attribute__((visibility("default"))) QString CriaTelaZeb00400(const QVariantList &arParams, QVariant &oleRetorno);

// Creates the data module and opens its connection, as the first run of the
// screen does, so a host can call the query functions without the screen.
// Returns 0, or 1 with the reason in erro.
__attribute__((visibility("default"))) int32_t ConectaZeb00400(QString &erro);
}

using CriaTelaZeb00400Fn = QString (*)(const QVariantList &, QVariant &);
using ConectaZeb00400Fn = int32_t (*)(QString &);
