#pragma once

namespace signwall {

class JoinConnection;

// `signwall-join init-db`: makes the sign-in database ready for the service, as the service's own
// user. Creates the avatar table, and qd_detail where no sign-in service made one before, both
// InnoDB (a sign-in is one transaction over the two) in utf8mb4; then tries every kind of
// statement the service sends, on the tables as they are, without changing a row. Throws
// JoinStoreError: for a grant the user lacks, the message names it and gives the GRANT that
// fixes it; for a table that cannot take part in a transaction, the ALTER TABLE.
namespace DatabaseSetup {

struct Done {
    bool createdAvatarTable = false;
    bool createdSignInTable = false;
};

Done run(JoinConnection& connection);

} // namespace DatabaseSetup
} // namespace signwall
