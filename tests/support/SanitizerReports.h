#pragma once

#include "support/TempFolder.h"

#include <QProcessEnvironment>
#include <QString>

namespace signwall::test {

// Where a program started by a test writes its sanitizers' reports. The wall, and signwall-check
// once its usage check is done, point standard error at /dev/null, where a report of
// AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer would be lost in a sanitizer
// build: log_path= sends each report to a file of a folder of this object's own instead, and
// expectNone() fails the test when one is there. In a build without sanitizers nothing reads the
// options and no file ever appears.
class SanitizerReports {
public:
    // Adds log_path= to ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS in `env`, after the options
    // already there (the suite's own, such as halt_on_error and the leak suppressions).
    void directInto(QProcessEnvironment& env) const;

    // Every report written so far, each after the name of its file; empty when there is none.
    QString found() const;

    // Fails the running test with the reports `program` wrote, when there are any.
    void expectNone(const QString& program) const;

private:
    TempFolder folder_;
};

} // namespace signwall::test
