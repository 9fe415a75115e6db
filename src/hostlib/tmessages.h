#pragma once
// Message catalogue component: lines "KEY|text", read by key.
#include <QObject>
#include <QStringList>
#include "hostlib/hostlib_export.h"

namespace hostlib {

class HOSTLIB_API TMessages : public QObject {
    Q_OBJECT
public:
    explicit TMessages(QObject *parent = nullptr) : QObject(parent) {}
    QStringList Lines;
    // Loads the lines of a UTF-8 text file (a Qt resource path works too).
    void loadFromFile(const QString &path);
    // Text after the bar of the first line whose key matches; empty when none does.
    QString Msg(const QString &key) const;
};

} // namespace hostlib
