#include "base/SilentMessages.h"
#include "wall/NameLabel.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

// The main of the wall's rendering benchmarks: fonts and painting need a QGuiApplication (on the
// offscreen platform unless another is given), the fonts are warmed up as the wall does at start,
// and the decoder's complaints about broken avatars are kept out of the report.
int main(int argc, char** argv)
{
    signwall::installSilentMessageHandler();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    signwall::NameLabel::warmUpFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
