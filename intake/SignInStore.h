#pragma once

#include "intake/SignInSettings.h"
#include "intake/SignInSource.h"

#include <functional>
#include <memory>

struct st_mysql;
struct st_mysql_stmt;

namespace signwall {

class StopSignal;

// The poller's own connection to the sign-in database (MariaDB Connector/C). Opened on demand by
// the first read and kept open from one pass to the next; closed when the connection breaks or a
// request is abandoned, and opened again by the next read. Every request is bounded by
// CmdExecTimeout (see QueryWatchdog); the stop request abandons any wait at once. Used by one
// thread only.
class SignInStore final : public SignInSource {
public:
    // The one statement the wall sends. The event id is always a bound parameter.
    static constexpr const char* query =
        "SELECT openid, name, pic FROM qd_detail WHERE qdid = ? ORDER BY qdrq";

    SignInStore(SignInSettings settings, std::shared_ptr<const StopSignal> stop);
    ~SignInStore() override;
    SignInStore(const SignInStore&) = delete;
    SignInStore& operator=(const SignInStore&) = delete;

    // Throws SignInStoreError.
    std::vector<SignInRow> readSignIns(const QString& eventId) override;

    bool isOpen() const noexcept { return mysql_ != nullptr; }
    // The server's id of the open connection (0 when closed): shows whether a failure kept it.
    unsigned long connectionId() const noexcept;

private:
    void open();
    void prepare();
    void execute(const QByteArray& eventId);
    std::vector<SignInRow> fetchRows();
    void request(const std::function<int()>& start, const std::function<int(int)>& resume,
                 const std::function<bool()>& failed);
    void drop() noexcept;
    void closeStatement() noexcept;
    QString decode(const QByteArray& bytes) const;

    SignInSettings settings_;
    std::shared_ptr<const StopSignal> stop_;
    st_mysql* mysql_ = nullptr;
    st_mysql_stmt* statement_ = nullptr;
    bool utf8_ = true; // whether text comes as UTF-8 (else as Latin-1)
};

} // namespace signwall
