#pragma once

#include "check/JoinStoreCheck.h"
#include "intake/SqliteDatabase.h"

namespace signwall {

class SignInStoreError;

// signwall-join's side of the embedded store (File=): the file is there (the page makes it when
// it starts), it is a sign-in store, and this user may write to it and to its folder (SQLite keeps
// its log beside the file), as the page must. The check's test sign-in is read and removed on a
// connection of its own.
class JoinFileCheck final : public JoinStoreCheck {
public:
    explicit JoinFileCheck(const SettingsCheck& settings);

    bool run(CheckReport& report) override;
    bool mayDelete() const override { return true; }
    std::optional<QString> picOf(const QString& eventId, const QString& openid) override;
    void remove(const QString& eventId, const QString& openid) override;
    QString where() const override;
    QString removalAdvice(const QString& eventId) override;

private:
    const SettingsCheck& settings_;
    SqliteDatabase database_;
};

} // namespace signwall
