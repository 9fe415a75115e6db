#pragma once
// A query function's answer as a value: its data packet, or why there is
// none. The failure travels up to the one place of the command that reports
// it (the result check's message, or the standard error report).
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace dataservice {

struct QueryFailure {
    QString function;   // the query function called
    int32_t status = 0; // non-zero: the call failed outright
    QVariant answer;    // status 0: the failure text (or another value that is no packet)
    QString method;     // what the result check names: method and argument text
    QString args;
};

struct QueryAnswer {
    QVariant packet; // a data packet when there is no failure
    std::optional<QueryFailure> failure;
};

// The answer of one call: a packet with status 0, else the failure.
QueryAnswer answerOf(const QString &function, int32_t status, const QVariant &answer, const QString &method,
                     const QString &args);

} // namespace dataservice
