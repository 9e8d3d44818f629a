#include "support/SanitizerReports.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace signwall::test {

namespace {

// The file names start with this; each sanitizer adds ".<pid>" and writes one file a process.
constexpr const char* kPrefix = "report";

} // namespace

void SanitizerReports::directInto(QProcessEnvironment& env) const
{
    const QString logPath = QStringLiteral("log_path=") + folder_.path() + QLatin1String(kPrefix);
    for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"),
                                QStringLiteral("UBSAN_OPTIONS")}) {
        const QString options = env.value(name);
        env.insert(name, options.isEmpty() ? logPath : options + QLatin1Char(':') + logPath);
    }
}

QString SanitizerReports::found() const
{
    QString text;
    const QDir folder(folder_.path());
    for (const QString& name :
         folder.entryList({QLatin1String(kPrefix) + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        const QByteArray report = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        text += QStringLiteral("== %1\n").arg(name) + QString::fromUtf8(report);
    }
    return text;
}

void SanitizerReports::expectNone(const QString& program) const
{
    const QString text = found();
    if (!text.isEmpty())
        ADD_FAILURE() << program.toStdString() << " wrote sanitizer reports:\n"
                      << text.toStdString();
}

} // namespace signwall::test
