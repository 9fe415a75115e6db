// Text entry: posting into the active field, the on-screen keyboard and the
// physical key-press translation.
#include "shell/frmendentrega.h"

void TfrmEndEntrega::postaTexto(int, const QString &, bool) {}
void TfrmEndEntrega::sbtCharClick(QObject *) {}
void TfrmEndEntrega::sbt_Click(QObject *) {}
void TfrmEndEntrega::spdBackSpaceClick(QObject *) {}
void TfrmEndEntrega::sbtLimparClick(QObject *) {}
void TfrmEndEntrega::sbtShiftClick(QObject *) {}
void TfrmEndEntrega::sbtCapsLockClick(QObject *) {}
void TfrmEndEntrega::sbtOutrosClick(QObject *) {}
void TfrmEndEntrega::FormKeyPress(QObject *, char &) {}
void TfrmEndEntrega::buildKeyboard() {}
