#pragma once

#include <QString>

namespace signwall {

class JoinConnection;

// `signwall-join init-db`: makes the sign-in database ready for the service, as the service's own
// user. Creates the avatar table, and qd_detail where no sign-in service made one before, both
// InnoDB (a sign-in is one transaction over the two) in utf8mb4; then tries every kind of
// statement the service sends, on the tables as they are, without changing a row; then adds the
// index of a phone's look-up to a qd_detail made without it, when the user may. Throws
// JoinStoreError: for a grant the user lacks, the message names it and gives the GRANT that
// fixes it; for a table that cannot take part in a transaction, the ALTER TABLE.
namespace DatabaseSetup {

struct Done {
    bool createdAvatarTable = false;
    bool createdSignInTable = false;
    bool addedPhoneIndex = false;
    // When qd_detail lacks that index and the user may not add it: one line that says how, for
    // the operator. Not a failure: sign-ins work without it, only slower on a large table.
    QString phoneIndexAdvice;
};

Done run(JoinConnection& connection);

} // namespace DatabaseSetup
} // namespace signwall
