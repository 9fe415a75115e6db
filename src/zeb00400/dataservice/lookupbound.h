#pragma once
// For the time of one postal-code lookup: every statement on the data
// module's connection is bounded by what is left of the lookup's deadline,
// and a closed connection is opened only when that cannot make the lookup
// wait for a login (platform::Connection::mayOpenWithoutWaiting); otherwise
// the lookup goes on without the database.
#include <QDeadlineTimer>

namespace platform {
class Connection;
}

namespace dataservice {

class LookupBound {
public:
    // Within a lookup already bounded, the earlier deadline holds.
    explicit LookupBound(const QDeadlineTimer &deadline);
    ~LookupBound();
    LookupBound(const LookupBound &) = delete;
    LookupBound &operator=(const LookupBound &) = delete;

    // The deadline of the lookup running now; nullptr outside one.
    static const QDeadlineTimer *current();

private:
    QDeadlineTimer m_deadline;
    const QDeadlineTimer *m_outer;
};

// Opens the connection when it is closed; within a lookup, only when that
// cannot wait, else throws DatabaseError (ConnectionLost) saying so.
void openConnection(platform::Connection &connection);

} // namespace dataservice
