#pragma once

#include "check/CheckFinding.h"

#include <vector>

namespace signwall {

// The installation check's findings in the order they were made, with what was checked. Data only:
// the printer decides how it reads, tests look at the findings themselves.
class CheckReport {
public:
    CheckReport(QString eventId, QString settingsFile);

    const QString& eventId() const { return eventId_; }
    const QString& settingsFile() const { return settingsFile_; }

    void add(CheckFinding finding);
    const std::vector<CheckFinding>& findings() const { return findings_; }
    // The findings of one section, in order.
    std::vector<CheckFinding> section(const QString& name) const;

    int count(CheckFinding::Verdict verdict) const;
    bool passed() const { return count(CheckFinding::Verdict::Failed) == 0; }

private:
    QString eventId_;
    QString settingsFile_;
    std::vector<CheckFinding> findings_;
};

} // namespace signwall
