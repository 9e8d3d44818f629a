#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QObject;

namespace signwall {

// Decodes and checks pictures away from the display thread, so that the display thread never
// spends a large decode away from its event loop. Work is handed over by value and its result
// comes back by value on the display thread; the display thread never waits for the worker.
//
// Every piece of work names a context object that lives on the display thread: its result is
// delivered only while that object lives, so whoever hands work over simply owns a QObject and
// goes away when it likes.
//
// The wall runs thread(), one process-wide background thread. Tests and benchmarks hand the same
// work to a worker of their own that runs it when they say (tests/support/HeldWorker.h), which
// lets them hold an answer back.
class PictureWorker {
public:
    // Work for tiles about to be shown goes before checks of newly taken-in pictures.
    enum class Priority { Show, Check };

    virtual ~PictureWorker() = default;

    // Runs `job` on the worker, then `done` on the display thread while `context` lives.
    void run(QObject* context, Priority priority, std::function<void()> job,
             std::function<void()> done);

    // Decodes `file` stretched to `size`, whole pictures only (a null image for anything else,
    // see PictureDecoder::decodeWholeStretched), then calls `done` with it.
    void decode(QObject* context, const QString& file, QSize size,
                std::function<void(QImage)> done);

    // Checks whether `file` holds a whole picture (PictureDecoder::decodes), then calls `done`
    // with the answer.
    void check(QObject* context, const QString& file, std::function<void(bool)> done);

    // The wall's worker: one background thread, never stopped. The wall ends its process without
    // waiting for anything (Quit stays instant in the middle of a 100-megapixel decode), and a
    // decode that nobody wants any more is simply dropped when it is done.
    static PictureWorker& thread();

protected:
    // Takes a piece of work: `job` runs away from the display thread, then `deliver` on it.
    virtual void add(Priority priority, std::function<void()> job,
                     std::function<void()> deliver) = 0;
};

} // namespace signwall
