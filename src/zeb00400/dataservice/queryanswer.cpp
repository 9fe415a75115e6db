/*
 * Turns a query call's status and value into either a packet or a failure.
 */
#include "dataservice/queryanswer.h"

#include "platform/packet.h"

namespace dataservice {

QueryAnswer answerOf(const QString &function, int32_t status, const QVariant &answer, const QString &method,
                     const QString &args)
{
    // Status 0 alone proves nothing: runQuery also returns 0 with an error text as the value.
    if (status == 0 && platform::isPacket(answer))
        return {answer, std::nullopt};
    return {QVariant(), QueryFailure{function, status, answer, method, args}};
}

} // namespace dataservice
