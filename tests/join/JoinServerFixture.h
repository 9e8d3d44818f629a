#pragma once

#include "JoinHttp.h"

#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "join/DatabaseSetup.h"
#include "join/JoinConnection.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "support/PrivateMariaDb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace signwall::test {

inline const QString joinEvent = QStringLiteral("活动1");
inline const QString otherEvent = QStringLiteral("活动2");
inline const QString joinPublicUrl = QStringLiteral("http://join.example.org:8080");

// signwall-join in the test's process, as an installation runs it: a private MariaDB with the
// wall's table, the service's user wall_join with the grants the README asks for and init-db
// run; the service and its HTTP server on 127.0.0.1 and a port of the system's choosing; a
// libcurl client. What a test changes of [join] it sets in settings() before start().
class JoinServerFixture : public ::testing::Test {
protected:
    JoinServerFixture()
    {
        db_.createJoinUser();
        settings_ = db_.settings();
        settings_.join.userName = QLatin1String(PrivateMariaDb::joinUser);
        settings_.join.password = QLatin1String(PrivateMariaDb::joinPassword);
        settings_.join.publicUrl = joinPublicUrl;
        settings_.join.events = QStringList{joinEvent, otherEvent};
        settings_.join.listen = QStringLiteral("127.0.0.1:0");
        // Every test's traffic comes from 127.0.0.1: the rate limit is the test's to set.
        settings_.join.perAddressPerMinute = 10'000;
        JoinConnection setup(settings_, stop_);
        DatabaseSetup::run(setup);
    }

    ~JoinServerFixture() override { stopServer(); }

    SignInSettings& settings() { return settings_; }

    void start()
    {
        service_ = std::make_unique<JoinService>(settings_, stop_);
        server_ = std::make_unique<JoinServer>(*service_, settings_);
        ASSERT_NE(server_->port(), 0);
        client_ = std::make_unique<JoinClient>(server_->port(), caFile_);
    }

    // As the program ends: the stop request, then the server, then the service.
    void stopServer()
    {
        stop_->request();
        server_.reset();
        service_.reset();
    }

    quint16 port() const { return server_->port(); }
    const JoinClient& client() const { return *client_; }

    // The event's sign-ins as the wall's poller reads them, with the wall's own user and query.
    std::vector<SignInRow> wallReads(const QString& eventId = joinEvent)
    {
        SignInStore wall(db_.settings(), std::make_shared<StopSignal>());
        return wall.readSignIns(eventId);
    }

    int rows(const char* table = "qd_detail")
    {
        return db_
            .value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.%1").arg(QLatin1String(table)))
            .toInt();
    }

    static QByteArray path(const QString& event)
    {
        return "/e/" + event.toUtf8().toPercentEncoding();
    }

    PrivateMariaDb db_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    SignInSettings settings_;
    QString caFile_; // set before start() for HTTPS
    std::unique_ptr<JoinService> service_;
    std::unique_ptr<JoinServer> server_;
    std::unique_ptr<JoinClient> client_;
};

} // namespace signwall::test
