/*
 * Collects the check's findings in the order they are added and answers questions about them by
 * walking the whole list each time, so no separate totals can fall out of step.
 */
#include "check/CheckReport.h"

#include <algorithm>

namespace signwall {

CheckReport::CheckReport(QString eventId, QString settingsFile)
    : eventId_(std::move(eventId)), settingsFile_(std::move(settingsFile))
{
}

void CheckReport::add(CheckFinding finding)
{
    findings_.push_back(std::move(finding));
}

std::vector<CheckFinding> CheckReport::section(const QString& name) const
{
    // Returns copies, which stay valid when add() later makes the vector move its elements.
    std::vector<CheckFinding> found;
    std::copy_if(findings_.begin(), findings_.end(), std::back_inserter(found),
                 [&](const CheckFinding& f) { return f.section == name; });
    return found;
}

int CheckReport::count(CheckFinding::Verdict verdict) const
{
    return int(std::count_if(findings_.begin(), findings_.end(),
                             [&](const CheckFinding& f) { return f.verdict == verdict; }));
}

} // namespace signwall
